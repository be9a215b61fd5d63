// The scales of the graph: the Y axis of a band (linear or logarithmic, with
// its grid lines and their labels) and the labels of the time axis. Pure:
// numbers in, numbers and texts out.

import { clockTime, dateTime, decimalSeparator } from './format';

/** One grid line of a Y scale; minor lines are drawn faint. */
export interface Tick {
  value: number;
  label: string | null;
  minor: boolean;
}

export interface YScale {
  log: boolean;
  lo: number;
  hi: number;
  ticks: Tick[];
}

/** The lowest and highest value, none when there are none. */
export interface Extent {
  min: number;
  max: number;
  /** The smallest value above 0, null when none is. */
  minPositive: number | null;
}

/** The values' extent in one pass; not finite values are skipped. */
export function extentOf(values: ArrayLike<number>): Extent | null {
  let min = Infinity;
  let max = -Infinity;
  let minPositive = Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i]!;
    if (!Number.isFinite(v)) continue;
    if (v < min) min = v;
    if (v > max) max = v;
    if (v > 0 && v < minPositive) minPositive = v;
  }
  if (min > max) return null;
  return { min, max, minPositive: minPositive === Infinity ? null : minPositive };
}

/**
 * The linear range of an extent: none → 0 to 1; one value → ± 5 % of it
 * (± 0.5 for 0); else 8 % of the span added on both sides, but never below 0
 * when no value is.
 */
export function linearRange(extent: Extent | null): [number, number] {
  if (!extent) return [0, 1];
  const { min, max } = extent;
  if (min === max) {
    const half = min === 0 ? 0.5 : Math.abs(min) * 0.05;
    return [min - half, max + half];
  }
  const pad = (max - min) * 0.08;
  const lo = min - pad;
  return [min >= 0 ? Math.max(0, lo) : lo, max + pad];
}

/** Four grid lines at 0, 1/3, 2/3 and 1 of the range, each labelled by label. */
export function linearScale(extent: Extent | null, label: (value: number) => string): YScale {
  const [lo, hi] = linearRange(extent);
  const ticks = [0, 1, 2, 3].map((k) => {
    const value = lo + ((hi - lo) * k) / 3;
    return { value, label: label(value), minor: false };
  });
  return { log: false, lo, hi, ticks };
}

// A power of ten as exact as a double holds it.
function decade(exponent: number): number {
  return Number(`1e${exponent}`);
}

// Guards the decade of exact powers of ten against rounding in log10.
const LOG_SLACK = 1e-9;

/**
 * The logarithmic scale of an extent, or null when no value is above 0 (the
 * band is then linear). From the decade at or below the smallest positive
 * value (but no more than six decades below the largest) to the decade at or
 * above the largest, at least one decade. A line at each decade; up to three
 * decades also faint lines at 2…9 times each decade below the top, of which
 * 2 and 5 are labelled up to two decades.
 */
export function logScale(extent: Extent | null, lang: string): YScale | null {
  if (!extent || extent.max <= 0) return null;
  const lower = Math.max(extent.minPositive ?? extent.max, extent.max / 1e6);
  const bottom = Math.floor(Math.log10(lower) + LOG_SLACK);
  let top = Math.ceil(Math.log10(extent.max) - LOG_SLACK);
  if (top <= bottom) top = bottom + 1;
  const decades = top - bottom;
  const ticks: Tick[] = [];
  // The bottom lies at most six decades below the top value, so the scale
  // spans seven decades at most and every decade gets its line.
  for (let e = bottom; e <= top; e++) {
    ticks.push({ value: decade(e), label: siLabel(decade(e), lang), minor: false });
  }
  if (decades <= 3) {
    for (let e = bottom; e < top; e++) {
      for (let m = 2; m <= 9; m++) {
        const value = m * decade(e);
        const labelled = decades <= 2 && (m === 2 || m === 5);
        ticks.push({ value, label: labelled ? siLabel(value, lang) : null, minor: true });
      }
    }
  }
  return { log: true, lo: decade(bottom), hi: decade(top), ticks };
}

/** Where a value lies on the scale: 0 at the bottom, 1 at the top. */
export function scaleFraction(scale: YScale, value: number): number {
  if (scale.log) {
    if (value <= 0) return 0;
    const f = (Math.log10(value) - Math.log10(scale.lo)) / (Math.log10(scale.hi) - Math.log10(scale.lo));
    return Math.min(1, Math.max(0, f));
  }
  return (value - scale.lo) / (scale.hi - scale.lo);
}

const PREFIXES: readonly (readonly [number, string])[] = [
  [1e6, 'M'],
  [1e3, 'k'],
  [1, ''],
  [1e-3, 'm'],
  [1e-6, 'µ'],
  [1e-9, 'n'],
  [1e-12, 'p'],
];

function trimZeros(digits: string): string {
  return digits.includes('.') ? digits.replace(/\.?0+$/, '') : digits;
}

/**
 * A positive value with an SI prefix (the first whose factor is at most the
 * value, give or take 0.05 %), three significant digits without trailing
 * zeros, the prefix after a blank; below 1 p in exponential form.
 */
export function siLabel(value: number, lang: string): string {
  const sep = decimalSeparator(lang);
  const prefix = PREFIXES.find(([factor]) => factor <= value * 1.0005);
  if (!prefix) {
    const [mantissa, exponent] = value.toExponential(2).split('e');
    return `${trimZeros(mantissa!)}e${exponent}`.replace('.', sep);
  }
  const scaled = value / prefix[0];
  const digits = scaled >= 999.5 ? String(Math.round(scaled)) : trimZeros(scaled.toPrecision(3));
  const text = digits.replace('.', sep);
  return prefix[1] ? `${text} ${prefix[1]}` : text;
}

export interface TimeLabel {
  t: number;
  text: string;
  align: 'left' | 'center' | 'right';
}

export const LONG_RANGE_MS = 36 * 3600 * 1000;

/**
 * Labels of the time axis: plot width / 150 intervals (2 to 6), a label at
 * each boundary, the first left-aligned, the last right-aligned; local
 * hh:mm:ss, or date and time when the range is longer than 36 hours.
 */
export function timeLabels(start: number, end: number, plotWidth: number): TimeLabel[] {
  const intervals = Math.min(6, Math.max(2, Math.floor(plotWidth / 150)));
  const long = end - start > LONG_RANGE_MS;
  const labels: TimeLabel[] = [];
  for (let i = 0; i <= intervals; i++) {
    const t = start + ((end - start) * i) / intervals;
    labels.push({
      t,
      text: long ? dateTime(t) : clockTime(t),
      align: i === 0 ? 'left' : i === intervals ? 'right' : 'center',
    });
  }
  return labels;
}
