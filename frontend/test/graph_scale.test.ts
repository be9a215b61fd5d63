import { describe, expect, it } from 'vitest';

import { clockTime, dateTime } from '../src/format';
import { type YScale, extentOf, linearScale, logScale, scaleFraction, siLabel, timeLabels } from '../src/graph_scale';

const plain = (v: number) => v.toFixed(2);

/** Each line as "value" (major, labelled "label") or "~value" (minor). */
function lines(scale: YScale): string[] {
  return scale.ticks.map((t) => `${t.minor ? '~' : ''}${t.value}${t.label !== null ? `=${t.label}` : ''}`);
}

describe('linear scale', () => {
  it.each([
    ['no values', [], [0, 1]],
    ['one value', [4, 4], [3.8, 4.2]],
    ['a zero', [0, 0], [-0.5, 0.5]],
    ['a negative value', [-2], [-2.1, -1.9]],
    ['values from 0 stay above 0', [0, 10], [0, 10.8]],
    ['values near 0 are not widened below it', [1, 11], [0.2, 11.8]],
    ['positive values far from 0', [10, 20], [9.2, 20.8]],
    ['negative values widen both ways', [-10, 10], [-11.6, 11.6]],
    ['gaps are skipped', [NaN, 5, Infinity, 15], [4.2, 15.8]],
  ])('%s', (_name, values, [lo, hi]) => {
    const scale = linearScale(extentOf(values), plain);
    expect(scale.log).toBe(false);
    expect(scale.lo).toBeCloseTo(lo!, 9);
    expect(scale.hi).toBeCloseTo(hi!, 9);
    // Four labelled lines at 0, 1/3, 2/3 and 1 of the range.
    expect(scale.ticks.map((t) => t.value)).toEqual([0, 1, 2, 3].map((k) => scale.lo + ((scale.hi - scale.lo) * k) / 3));
    expect(scale.ticks.map((t) => t.label)).toEqual(scale.ticks.map((t) => plain(t.value)));
    expect(scale.ticks.every((t) => !t.minor)).toBe(true);
  });
});

describe('logarithmic scale', () => {
  it('0.002 to 5 gives 1 m to 10, a label at each decade and at 2 and 5 only within two decades', () => {
    const scale = logScale(extentOf([0.002, 0.4, 5]), 'en')!;
    expect([scale.lo, scale.hi]).toEqual([0.001, 10]);
    // Four decades: no minor lines.
    expect(lines(scale)).toEqual(['0.001=1 m', '0.01=10 m', '0.1=100 m', '1=1', '10=10']);
  });

  it('1 kΩ and 1 MΩ give 1 k to 1 M: minor lines, but only the decades labelled', () => {
    const scale = logScale(extentOf([1000, 1e6]), 'en')!;
    expect([scale.lo, scale.hi]).toEqual([1000, 1e6]);
    const major = scale.ticks.filter((t) => !t.minor);
    expect(major.map((t) => t.label)).toEqual(['1 k', '10 k', '100 k', '1 M']);
    const minor = scale.ticks.filter((t) => t.minor);
    expect(minor).toHaveLength(3 * 8);
    expect(minor.every((t) => t.label === null)).toBe(true);
    expect(minor.slice(0, 8).map((t) => t.value)).toEqual([2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000]);
  });

  it.each([
    // values, [lo, hi], labelled lines (major and minor, ascending), minor lines
    ['one decade with 2 and 5 labelled', [0.3, 0.9], [0.1, 1], ['100 m', '200 m', '500 m', '1'], 8],
    ['a single value still spans a decade', [1, 1], [1, 10], ['1', '2', '5', '10'], 8],
    ['an exact power of ten is its own top', [0.05, 100], [0.01, 100], ['10 m', '100 m', '1', '10', '100'], 0],
    ['two decades label 2 and 5 of each', [3, 90], [1, 100], ['1', '2', '5', '10', '20', '50', '100'], 16],
    ['three decades label only the decades', [3, 300], [1, 1000], ['1', '10', '100', '1 k'], 24],
    ['below max / 10⁶ the scale is cut', [1e-12, 0.5, 2], [1e-6, 10], ['1 µ', '10 µ', '100 µ', '1 m', '10 m', '100 m', '1', '10'], 0],
    ['values ≤ 0 do not move the bottom', [-5, 0, 0.02, 0.08], [0.01, 0.1], ['10 m', '20 m', '50 m', '100 m'], 8],
  ])('%s', (_name, values, [lo, hi], labelled, minorCount) => {
    const scale = logScale(extentOf(values), 'en')!;
    expect(scale.log).toBe(true);
    expect([scale.lo, scale.hi]).toEqual([lo, hi]);
    const byValue = [...scale.ticks].sort((a, b) => a.value - b.value);
    expect(byValue.filter((t) => t.label !== null).map((t) => t.label)).toEqual(labelled);
    expect(scale.ticks.filter((t) => t.minor)).toHaveLength(minorCount);
  });

  it('spans at most seven decades, however small the smallest value', () => {
    const scale = logScale(extentOf([1e-9, 1.5e6]), 'en')!;
    expect([scale.lo, scale.hi]).toEqual([1, 1e7]);
    expect(scale.ticks.map((t) => t.label)).toEqual(['1', '10', '100', '1 k', '10 k', '100 k', '1 M', '10 M']);
  });

  it('falls back to linear when no value is above 0', () => {
    expect(logScale(extentOf([0, 0, 0]), 'en')).toBeNull();
    expect(logScale(extentOf([-1, -2]), 'en')).toBeNull();
    expect(logScale(null, 'en')).toBeNull();
  });

  it('puts values ≤ 0 on the bottom edge and decades evenly apart', () => {
    const scale = logScale(extentOf([0.002, 5]), 'en')!;
    expect(scale.ticks.filter((t) => !t.minor).map((t) => scaleFraction(scale, t.value))).toEqual([0, 0.25, 0.5, 0.75, 1]);
    expect(scaleFraction(scale, 0)).toBe(0);
    expect(scaleFraction(scale, -3)).toBe(0);
  });
});

describe('SI labels', () => {
  it.each([
    [2.5e6, 'en', '2.5 M'],
    [999.9, 'en', '1 k'],
    [1000, 'en', '1 k'],
    [12345, 'en', '12.3 k'],
    [1, 'en', '1'],
    [0.9996, 'en', '1'],
    [0.25, 'en', '250 m'],
    [0.0015, 'de', '1,5 m'],
    [2e-6, 'en', '2 µ'],
    [3.3e-9, 'en', '3.3 n'],
    [1e-12, 'en', '1 p'],
    [4.56e-14, 'en', '4.56e-14'],
    [1e-13, 'de', '1e-13'],
    [5e9, 'en', '5000 M'],
  ])('%s (%s) → %s', (value, lang, text) => {
    expect(siLabel(value, lang)).toBe(text);
  });
});

describe('time labels', () => {
  const noon = new Date(2025, 2, 14, 12, 0, 0).getTime();
  const hour = 3600_000;

  it.each([
    // plot width → intervals: width / 150, kept within 2 to 6
    [200, 2],
    [299, 2],
    [450, 3],
    [750, 5],
    [1200, 6],
  ])('a plot %s pixels wide gets %s intervals', (width, intervals) => {
    const labels = timeLabels(noon, noon + 6 * hour, width);
    expect(labels).toHaveLength(intervals + 1);
    expect(labels.map((l) => l.align)).toEqual(['left', ...Array(intervals - 1).fill('center'), 'right']);
    expect(labels[0]!.t).toBe(noon);
    expect(labels.at(-1)!.t).toBe(noon + 6 * hour);
  });

  it.each([
    ['up to 36 hours: the time of day', 36 * hour, false],
    ['beyond 36 hours: date and time', 36 * hour + 1000, true],
  ])('%s', (_name, span, withDate) => {
    const labels = timeLabels(noon, noon + span, 300);
    const format = withDate ? dateTime : clockTime;
    expect(labels.map((l) => l.text)).toEqual([noon, noon + span / 2, noon + span].map(format));
    expect(labels[0]!.text).toBe(withDate ? '2025-03-14 12:00:00' : '12:00:00');
  });
});
