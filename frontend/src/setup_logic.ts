// The decisions of the setups menu and editor that need no page: the table
// that confirms a load, which file the menu selects, the names it suggests,
// how a check reads, and where a line of the editor's text lies.

import type { ChannelSetValue, ChannelState, SetupCheck, SetupEntry, SetupLoadResult } from '../gen/contract';
import { formatNumber } from './format';
import { t } from './i18n';

/** A present voltage this much below the new one counts as rising. */
const RISE_V = 0.0005;

export interface LoadTable {
  head: string[];
  rows: string[][];
  /** Rows of outputs that are on and whose voltage rises at once. */
  marked: Set<number>;
}

/**
 * "1.200 → 1.500 V": present (or "?") and new value with three decimals; "–"
 * without a new value. A narrow table breaks the line only after the arrow.
 */
function change(present: number | undefined, next: number, unit: string, lang: string): string {
  if (next < 0) return '–';
  const before = present === undefined ? '?' : formatNumber(present, 3, lang);
  return `${before}\u00a0→ ${formatNumber(next, 3, lang)}\u00a0${unit}`;
}

/**
 * The confirmation table of loading a setup: per channel of its summary the
 * present and new setpoints, OVP, limit and output. A row is marked when the
 * output is known on, the setup sets a voltage, the present voltage setpoint
 * is known and the new one is higher.
 */
export function loadTable(
  check: SetupCheck,
  setpoints: ReadonlyMap<number, ChannelSetValue>,
  outputs: readonly ChannelState[],
  lang: string,
): LoadTable {
  const marked = new Set<number>();
  const rows = check.summary.channels.map((c, index) => {
    const sp = setpoints.get(c.channel);
    const known = sp && !sp.error ? sp : undefined;
    const out = outputs.find((o) => o.channel === c.channel);
    const on = !!out && out.outputKnown && out.output;
    if (on && c.voltageNum >= 0 && known && c.voltageNum > known.voltage + RISE_V) marked.add(index);
    const state = !out?.outputKnown ? 'ui.out.state.unknown' : out.output ? 'ui.out.state.on' : 'ui.out.state.off';
    return [
      c.label ? `CH${c.channel} · ${c.label}` : `CH${c.channel}`,
      change(known?.voltage, c.voltageNum, 'V', lang),
      change(known?.current, c.currentNum, 'A', lang),
      c.ovp || '–',
      c.maxV || '–',
      t(state),
    ];
  });
  return { head: [t('setup.ed.ch'), 'U', 'I', 'OVP', t('setup.ed.max'), t('setup.ed.output')], rows, marked };
}

/** The file the menu selects: the one selected before when still listed, else the active one, else the first. */
export function menuSelection(items: readonly SetupEntry[], previous: string, active: string): string {
  const listed = (file: string) => file !== '' && items.some((i) => i.file === file);
  if (listed(previous)) return previous;
  if (listed(active)) return active;
  return items[0]?.file ?? '';
}

/** The file name without ".yaml" or ".yml" (any case). */
export function withoutExtension(file: string): string {
  return file.replace(/\.ya?ml$/i, '');
}

/** The name line of the menu's detail: only when it says more than the file name. */
export function shownName(entry: Pick<SetupEntry, 'file' | 'name'>): string {
  return entry.name && entry.name !== withoutExtension(entry.file) ? entry.name : '';
}

/** The name offered for a setup made from the present state: Profil_ and today as YYYY-MM-DD. */
export function newSetupName(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `Profil_${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.yaml`;
}

/** The name offered by "save as": the file's base name and "_copy.yaml". */
export function saveAsName(file: string): string {
  return `${withoutExtension(file)}_copy.yaml`;
}

export type Level = 'ok' | 'warn' | 'error';

/** Red for a syntax error or errors, amber for unknown keys or warnings, green otherwise. */
export function checkLevel(check: SetupCheck): Level {
  if (check.error || check.errors.length > 0) return 'error';
  if (check.unknown.length > 0 || check.warnings.length > 0) return 'warn';
  return 'ok';
}

/** The items of a list, each on a line of its own starting with "• ". */
export function bullets(items: readonly string[]): string {
  return items.map((item) => `• ${item}`).join('\n');
}

/** What a load says: its message, its errors, then its warnings under their heading. */
export function loadResultText(result: SetupLoadResult): string {
  const parts = [result.message];
  if (result.errors.length) parts.push(bullets(result.errors));
  if (result.warnings.length) parts.push(t('setup.ed.warnings'), bullets(result.warnings));
  return parts.filter((p) => p !== '').join('\n');
}

/** Where line n (1-based) of text starts and ends (without its line feed); the last line for one past it. */
export function lineSpan(text: string, line: number): [number, number] {
  let start = 0;
  for (let n = 1; n < line; n++) {
    const next = text.indexOf('\n', start);
    if (next < 0) break;
    start = next + 1;
  }
  const end = text.indexOf('\n', start);
  return [start, end < 0 ? text.length : end];
}
