// What the front panel and the compact view both read from the page state,
// and how both draw a channel's readings.

import { setData, setHidden, setText, setTitle } from './dom';
import { ageText, formatValue } from './format';
import { type StaleReason, staleReason } from './front_logic';
import { t } from './i18n';
import type { ChannelState, DeviceInfo, PageState } from './state';

export function isConnected(state: PageState): boolean {
  return state.conn.state === 'connected';
}

export function channelState(state: PageState, channel: number): ChannelState | undefined {
  return state.inst.channels.find((c) => c.channel === channel);
}

/** The name of the loaded setup (its file when it has none); empty when none is loaded. */
export function setupTitle(device: DeviceInfo): string {
  return device.setupFile === '' ? '' : device.setupName || device.setupFile;
}

/** Why the readings are outdated now, or null. */
export function currentStaleReason(state: PageState, nowMs: number): StaleReason | null {
  return staleReason({
    connected: isConnected(state),
    monitoring: state.inst.monitoring,
    timeMs: state.inst.timeMs,
    intervalMs: state.device.intervalMs,
    nowMs,
  });
}

export function staleText(state: PageState, reason: StaleReason | null, nowMs: number): string {
  if (reason === null) return '';
  if (reason === 'age') return t('ui.stale.age', ageText(nowMs - state.inst.timeMs));
  return t(`ui.stale.${reason}`);
}

/** Draws a reading into its digits and unit: "—" when not read, the raw reply as tooltip. */
export function drawReading(
  state: PageState,
  digits: HTMLElement,
  unit: HTMLElement,
  st: ChannelState | undefined,
  quantity: 'voltage' | 'current',
): void {
  const read = (quantity === 'voltage' ? st?.vOk : st?.cOk) ?? false;
  const shown = formatValue(read ? st?.[quantity] : null, quantity, state.prefs, state.lang);
  setText(digits, shown.text);
  setText(unit, shown.unit);
  const raw = quantity === 'voltage' ? st?.vRaw : st?.cRaw;
  setTitle(digits, st && !read ? (raw ?? '') : '');
}

/** The CC/CV/UR mark; hidden when the channel has no mode. */
export function drawModeMark(mark: HTMLElement, mode: string): void {
  setHidden(mark, mode === '');
  setText(mark, mode);
  setData(mark, 'mode', mode);
  setTitle(mark, mode ? t(`ui.mode.${mode.toLowerCase()}`) : '');
}
