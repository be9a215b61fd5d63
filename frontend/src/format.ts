// The one formatter of numbers, derived values, times and durations for all
// views. Pure: the language and preferences come in as arguments.

import { type Prefs, decimals } from './prefs';
import type { ChannelState } from './state';

export type Quantity = 'voltage' | 'current' | 'power' | 'resistance';

/** A displayed number: its digits and its unit, kept apart for the views. */
export interface Shown {
  text: string;
  unit: string;
}

export const NO_VALUE = '—';

const BASE_UNIT: Record<Quantity, string> = {
  voltage: 'V',
  current: 'A',
  power: 'W',
  resistance: 'Ω',
};

type DisplayPrefs = Pick<Prefs, 'decV' | 'decA' | 'decW' | 'decR' | 'autoPrefix'>;

function decimalsFor(quantity: Quantity, prefs: DisplayPrefs): number {
  const stored = { voltage: prefs.decV, current: prefs.decA, power: prefs.decW, resistance: prefs.decR }[
    quantity
  ];
  return decimals(stored);
}

/** The decimal separator of a language: a comma for German, else a point. */
export function decimalSeparator(lang: string): string {
  return lang === 'de' ? ',' : '.';
}

/** A number with fixed decimals, the language's separator and no grouping. */
export function formatNumber(value: number, places: number, lang: string): string {
  let text = value.toFixed(places);
  // A tiny negative reading rounds to "-0.000", which reads as a sign error.
  if (/^-0(\.0*)?$/.test(text)) text = text.slice(1);
  return text.replace('.', decimalSeparator(lang));
}

/**
 * A value as the views show it. No value or not finite → "—" with the base
 * unit. With SI prefixes a voltage, current or power below 1 in magnitude is
 * shown in milli with two decimals fewer; a resistance from 1 k (1 M) on in k (M).
 */
export function formatValue(
  value: number | null | undefined,
  quantity: Quantity,
  prefs: DisplayPrefs,
  lang: string,
): Shown {
  const unit = BASE_UNIT[quantity];
  if (value === null || value === undefined || !Number.isFinite(value)) {
    return { text: NO_VALUE, unit };
  }
  const places = decimalsFor(quantity, prefs);
  if (prefs.autoPrefix) {
    const magnitude = Math.abs(value);
    if (quantity === 'resistance') {
      if (magnitude >= 1_000_000) {
        return { text: formatNumber(value / 1_000_000, places, lang), unit: 'MΩ' };
      }
      if (magnitude >= 1000) return { text: formatNumber(value / 1000, places, lang), unit: 'kΩ' };
    } else if (magnitude > 0 && magnitude < 1) {
      return { text: formatNumber(value * 1000, Math.max(0, places - 2), lang), unit: `m${unit}` };
    }
  }
  return { text: formatNumber(value, places, lang), unit };
}

/** Digits and unit in one text, separated by a blank. */
export function formatWithUnit(
  value: number | null | undefined,
  quantity: Quantity,
  prefs: DisplayPrefs,
  lang: string,
): string {
  const shown = formatValue(value, quantity, prefs, lang);
  return `${shown.text} ${shown.unit}`;
}

type Reading = Pick<ChannelState, 'voltage' | 'current' | 'vOk' | 'cOk'>;

/** P = U·I when both were read, else null. */
export function channelPower(ch: Reading): number | null {
  return ch.vOk && ch.cOk ? ch.voltage * ch.current : null;
}

/**
 * R = U/I when both were read and |I| exceeds the least current of the
 * preferences (mA; negative or not a number counts as 0), else null.
 */
export function channelResistance(ch: Reading, rMinCurrentmA: number): number | null {
  if (!ch.vOk || !ch.cOk || ch.current === 0) return null;
  const least = Number.isFinite(rMinCurrentmA) && rMinCurrentmA > 0 ? rMinCurrentmA / 1000 : 0;
  if (Math.abs(ch.current) <= least) return null;
  return ch.voltage / ch.current;
}

/** Sum of all channels' P; null when no channel has one. */
export function totalPower(channels: readonly Reading[]): number | null {
  let sum: number | null = null;
  for (const ch of channels) {
    const p = channelPower(ch);
    if (p !== null) sum = (sum ?? 0) + p;
  }
  return sum;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** Local time of day, hh:mm:ss. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Local date and time, YYYY-MM-DD hh:mm:ss. */
export function dateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${clockTime(ms)}`;
}

/** Whole seconds until a moment, rounded up; 0 when it has passed. */
export function secondsUntil(targetMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((targetMs - nowMs) / 1000));
}

/** An age: "42 s", "3 min 5 s", "2 h 7 min" (whole seconds, never negative). */
export function ageText(ms: number): string {
  const total = Math.max(0, Math.round(ms / 1000));
  if (total < 60) return `${total} s`;
  if (total < 3600) return `${Math.floor(total / 60)} min ${total % 60} s`;
  return `${Math.floor(total / 3600)} h ${Math.floor((total % 3600) / 60)} min`;
}

/** A duration as H:MM:SS (hours not padded; never negative). */
export function hms(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  return `${h}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
}

/** A size in bytes: GB with two decimals from 2^30, MB with one from 2^20, kB from 1024, else B. */
export function sizeText(bytes: number, lang: string): string {
  if (bytes >= 2 ** 30) return `${formatNumber(bytes / 2 ** 30, 2, lang)} GB`;
  if (bytes >= 2 ** 20) return `${formatNumber(bytes / 2 ** 20, 1, lang)} MB`;
  if (bytes >= 1024) return `${formatNumber(bytes / 1024, 0, lang)} kB`;
  return `${bytes} B`;
}
