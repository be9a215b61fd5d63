// Pure rules of the front panel, the setpoint editor and the compact view:
// no DOM, no bridge, so every rule can be checked on its own.

import { formatValue, hms } from './format';
import type { Prefs } from './prefs';

// ---------------------------------------------------------------------------
// Setpoint fields

// A sign and digits with an optional fraction, or a bare fraction.
const SETPOINT_RE = /^(?:[+-]?\d+(?:\.\d*)?|\.\d+)$/;
// One to three digits, a separator and exactly three digits: the shape of a
// number written with a thousands separator ("1.000" meaning 1000).
const THOUSANDS_RE = /^[+-]?\d{1,3}[.,]\d{3}$/;

/**
 * Parses a setpoint field. The first comma counts as the decimal point, so
 * "1,5" and "1.5" are both 1.5; there is no thousands separator. Yields null
 * when the text is not a number.
 */
export function parseSetpoint(text: string): number | null {
  const s = text.trim().replace(',', '.');
  if (!SETPOINT_RE.test(s)) return null;
  const value = Number(s);
  return Number.isFinite(value) ? value : null;
}

/**
 * For a text that looks like a number with a thousands separator, the number
 * the user may have meant (the text without that separator); else null.
 */
export function thousandsReading(text: string): string | null {
  const s = text.trim();
  return THOUSANDS_RE.test(s) ? s.replace(/[.,]/, '') : null;
}

/** A limit of 0 (or less) means none. */
export function setpointValid(value: number | null, limit: number): value is number {
  return value !== null && value >= 0 && !(limit > 0 && value > limit);
}

export interface FieldCheck {
  /** Non-empty and not acceptable: the field gets a red frame. */
  invalid: boolean;
  /** The read-back line under an edited, valid field; null for none. */
  readBack: { value: number; notReading: string | null } | null;
}

export function checkField(text: string, edited: boolean, limit: number): FieldCheck {
  const empty = text.trim() === '';
  const value = parseSetpoint(text);
  const valid = setpointValid(value, limit);
  return {
    invalid: !empty && !valid,
    readBack: edited && !empty && valid ? { value, notReading: thousandsReading(text) } : null,
  };
}

export const STEPS = [1, 0.1, 0.01, 0.001] as const;

function round3(v: number): number {
  return Math.round(v * 1000) / 1000;
}

/**
 * One step of a field: the parsed value (0 when the text is no number) plus or
 * minus the step, kept within 0 and the limit, rounded to three decimals.
 */
export function stepSetpoint(text: string, step: number, direction: 1 | -1, limit: number): number {
  let next = Math.max(0, (parseSetpoint(text) ?? 0) + direction * step);
  if (limit > 0 && next > limit) next = limit;
  const rounded = round3(next);
  // Rounding must not push a value back over a limit with more decimals.
  if (limit > 0 && rounded > limit) return Math.floor(limit * 1000) / 1000;
  return rounded === 0 ? 0 : rounded;
}

/** The limit of a channel: its own when set, else the device's; 0 is none. */
export function channelLimit(channelMax: number | undefined, deviceMax: number): number {
  return channelMax !== undefined && channelMax > 0 ? channelMax : Math.max(0, deviceMax);
}

// ---------------------------------------------------------------------------
// Strips

// Absorbs the rounding of the division, so 0.18 A of 0.2 A counts as 90 %.
const RATIO_SLACK = 1e-9;

export type BarLevel = 'limit' | 'near' | 'normal';

export interface CurrentBar {
  /** Fill of the bar in percent, 0…100 with one decimal. */
  fill: number;
  level: BarLevel;
  /** "Limiting" replaces the percentage at the limit. */
  limiting: boolean;
  /** Whole percent and " %". */
  percentText: string;
}

/** The current bar of a strip; setCurrent must be above 0. */
export function currentBar(
  current: number,
  currentRead: boolean,
  setCurrent: number,
  mode: string,
): CurrentBar {
  const measured = currentRead && Number.isFinite(current) && current > 0 ? current : 0;
  const k = measured / setCurrent;
  const limiting = mode === 'CC' || k >= 0.995 - RATIO_SLACK;
  const level: BarLevel = limiting ? 'limit' : k >= 0.9 - RATIO_SLACK ? 'near' : 'normal';
  return {
    fill: Math.min(100, Math.round(k * 1000) / 10),
    level,
    limiting,
    percentText: `${Math.round(k * 100)} %`,
  };
}

export type OutputLook = 'on' | 'off' | 'unknown';

export function outputLook(output: boolean, outputKnown: boolean): OutputLook {
  if (!outputKnown) return 'unknown';
  return output ? 'on' : 'off';
}

/** A press on an output button: the opposite of the known state, off when not known. */
export function wantedOutput(output: boolean, outputKnown: boolean): boolean {
  return outputKnown ? !output : false;
}

/**
 * The channels that a setup's power-on order switches on before this one and
 * that are not known to be on; empty when the channel is first or not listed.
 */
export function earlierChannelsOff(
  order: readonly number[],
  channel: number,
  knownOn: (channel: number) => boolean,
): number[] {
  const at = order.indexOf(channel);
  if (at <= 0) return [];
  const before: number[] = [];
  for (const ch of order.slice(0, at)) {
    if (ch !== channel && !before.includes(ch) && !knownOn(ch)) before.push(ch);
  }
  return before;
}

/** The selected channel, or the first one when it is no longer there. */
export function resolveSelected(selected: number, channels: readonly number[]): number {
  if (channels.includes(selected) || channels.length === 0) return selected;
  return channels[0] ?? selected;
}

export interface LabelChoice {
  label: string;
  /** The label to set; empty means none. */
  value: string;
  muted: boolean;
  framed: boolean;
}

/** The label chooser: the configured labels, the present one if not among them, then none. */
export function labelChoices(railLabels: readonly string[], present: string, noneLabel: string) {
  const choices: LabelChoice[] = railLabels.map((l) => ({
    label: l,
    value: l,
    muted: false,
    framed: l === present,
  }));
  if (present !== '' && !railLabels.includes(present)) {
    choices.push({ label: present, value: present, muted: false, framed: true });
  }
  choices.push({ label: noneLabel, value: '', muted: true, framed: present === '' });
  return choices;
}

/** The least number of characters the large digits make room for. */
const MIN_SLOTS = 4;
/** Stands in for a limit that is not known: two whole digits. */
const UNKNOWN_LIMIT = 99;

interface Limits {
  maxVoltage: number;
  maxCurrent: number;
  channels: readonly { maxVoltage: number; maxCurrent: number }[];
}

/**
 * How many characters the strips' large digits must make room for: the
 * longest text a voltage or current of any channel can show up to its limit
 * (the milli form too with SI prefixes), or a longer text shown now. All
 * strips share it, so their digits stay the same size.
 */
export function readingSlots(
  device: Limits,
  prefs: Pick<Prefs, 'decV' | 'decA' | 'decW' | 'decR' | 'autoPrefix'>,
  lang: string,
  shownNow: readonly string[],
): number {
  const samples: [number, 'voltage' | 'current'][] = [];
  const limits = device.channels.length ? device.channels : [{ maxVoltage: 0, maxCurrent: 0 }];
  for (const c of limits) {
    samples.push([channelLimit(c.maxVoltage, device.maxVoltage) || UNKNOWN_LIMIT, 'voltage']);
    samples.push([channelLimit(c.maxCurrent, device.maxCurrent) || UNKNOWN_LIMIT, 'current']);
  }
  // The widest milli text: just under 1, shown ×1000.
  if (prefs.autoPrefix) samples.push([0.99999999, 'voltage'], [0.99999999, 'current']);
  const widest = samples.map(([value, q]) => formatValue(value, q, prefs, lang).text.length);
  return Math.max(MIN_SLOTS, ...widest, ...shownNow.map((text) => text.length));
}

// ---------------------------------------------------------------------------
// Staleness

export type StaleReason = 'noconn' | 'paused' | 'waiting' | 'age';

export interface StaleInput {
  connected: boolean;
  monitoring: boolean;
  /** Start of the last answered cycle, Unix ms; 0 before the first. */
  timeMs: number;
  intervalMs: number;
  nowMs: number;
}

/** Why the readings are outdated, or null when they are fresh. */
export function staleReason(s: StaleInput): StaleReason | null {
  if (!s.connected) return 'noconn';
  if (!s.monitoring) return 'paused';
  if (s.timeMs <= 0) return 'waiting';
  // The cycle loop runs a non-positive interval as 5 s.
  const interval = s.intervalMs > 0 ? s.intervalMs : 5000;
  return s.nowMs - s.timeMs > 3 * interval + 2000 ? 'age' : null;
}

// ---------------------------------------------------------------------------
// Compact view

export const COMPACT_WIDTH = 330;
const COMPACT_FRAME = 64 + 8;
const COMPACT_ROW = 50;
const COMPACT_TIMER = 26;

export function compactHeight(visibleRows: number, timerShown: boolean): number {
  return COMPACT_FRAME + COMPACT_ROW * Math.max(1, visibleRows) + (timerShown ? COMPACT_TIMER : 0);
}

export interface OutputState {
  output: boolean;
  outputKnown: boolean;
}

/** A compact row is hidden (onlyOn) or dimmed when its output is known off. */
export function compactRowHidden(state: OutputState | undefined, onlyOn: boolean): boolean {
  return onlyOn && isKnownOff(state);
}

export function isKnownOff(state: OutputState | undefined): boolean {
  return state !== undefined && state.outputKnown && !state.output;
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** End of a run and the time left: [end, left] with end "hh:mm" today, else "DD.MM. hh:mm". */
export function compactTimer(endMs: number, nowMs: number): [string, string] {
  const end = new Date(endMs);
  const now = new Date(nowMs);
  const clock = `${pad2(end.getHours())}:${pad2(end.getMinutes())}`;
  const sameDay =
    end.getFullYear() === now.getFullYear() &&
    end.getMonth() === now.getMonth() &&
    end.getDate() === now.getDate();
  const endText = sameDay ? clock : `${pad2(end.getDate())}.${pad2(end.getMonth() + 1)}. ${clock}`;
  return [endText, hms(endMs - nowMs)];
}

export interface CompactWarning {
  /** Hidden at 0. */
  count: number;
  tooltip: string;
}

/**
 * The compact view's warning button: triggered warnings, notices collected
 * while compact, and one for the connection-lost banner (banner text, empty
 * when the banner would not show).
 */
export function compactWarning(
  warnings: number,
  collected: readonly { text: string }[],
  banner: string,
  fallback: string,
): CompactWarning {
  const count = Math.max(0, warnings) + collected.length + (banner ? 1 : 0);
  const tooltip = banner || collected[collected.length - 1]?.text || fallback;
  return { count, tooltip };
}
