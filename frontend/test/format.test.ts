import { describe, expect, it } from 'vitest';

import {
  ageText,
  channelPower,
  channelResistance,
  formatValue,
  formatWithUnit,
  hms,
  secondsUntil,
  totalPower,
} from '../src/format';
import { defaultPrefs } from '../src/prefs';

const plain = defaultPrefs(); // decV 3, decA 3, decW 2, decR 2, no prefixes
const si = { ...plain, autoPrefix: true };

describe('formatValue', () => {
  it.each([
    // value, quantity, prefs, lang, text, unit
    [12.3456, 'voltage', plain, 'en', '12.346', 'V'],
    [12.3456, 'voltage', plain, 'de', '12,346', 'V'],
    [1234567.5, 'power', plain, 'en', '1234567.50', 'W'], // no digit grouping
    [0.0123, 'current', plain, 'en', '0.012', 'A'],
    [0.0123, 'current', si, 'en', '12.3', 'mA'],
    [0.0123, 'current', si, 'de', '12,3', 'mA'],
    [-0.5, 'voltage', si, 'en', '-500.0', 'mV'],
    [0.25, 'power', si, 'en', '250', 'mW'], // decW 2 → max(0, 2 − 2) decimals
    [1, 'current', si, 'en', '1.000', 'A'], // 1 itself is not below 1
    [0, 'voltage', si, 'en', '0.000', 'V'], // 0 keeps its base unit
    [1500, 'resistance', si, 'en', '1.50', 'kΩ'],
    [999.994, 'resistance', si, 'en', '999.99', 'Ω'],
    [2_500_000, 'resistance', si, 'de', '2,50', 'MΩ'],
    [1500, 'resistance', plain, 'en', '1500.00', 'Ω'],
    [-0.0001, 'voltage', plain, 'en', '0.000', 'V'], // no "-0.000"
  ] as const)('%s %s → %s', (value, quantity, prefs, lang, text, unit) => {
    expect(formatValue(value, quantity, prefs, lang)).toEqual({ text, unit });
  });

  it.each([null, undefined, Number.NaN, Number.POSITIVE_INFINITY])(
    'shows "—" with the base unit for %s',
    (value) => {
      expect(formatValue(value, 'current', si, 'en')).toEqual({ text: '—', unit: 'A' });
      expect(formatWithUnit(value, 'resistance', si, 'en')).toBe('— Ω');
    },
  );

  it('keeps stored decimals usable whatever the file held', () => {
    expect(formatValue(1.23456, 'voltage', { ...plain, decV: 9 }, 'en').text).toBe('1.23456');
    expect(formatValue(1.5, 'voltage', { ...plain, decV: -2 }, 'en').text).toBe('2');
    expect(formatValue(1.23456, 'voltage', { ...plain, decV: 1.6 }, 'en').text).toBe('1.23');
  });
});

describe('derived values', () => {
  const ch = (voltage: number, current: number, vOk = true, cOk = true) => ({ voltage, current, vOk, cOk });

  it('computes P only when both readings arrived', () => {
    expect(channelPower(ch(5, 0.2))).toBeCloseTo(1);
    expect(channelPower(ch(5, 0.2, false))).toBeNull();
    expect(channelPower(ch(5, 0.2, true, false))).toBeNull();
  });

  it.each([
    // current A, rMin mA, expected R
    [0.0005, 1, null], // 0.5 mA is not above the default 1 mA
    [0.001, 1, null], // exactly at the bound is not above it
    [0.002, 1, 2500],
    [-0.002, 1, -2500],
    [0, 0, null],
    [0.0005, 0, 10000],
    [0.0005, -3, 10000], // a negative bound counts as 0
    [0.0005, Number.NaN, 10000],
  ])('R for I=%s A with bound %s mA is %s', (current, rMin, expected) => {
    const r = channelResistance(ch(5, current), rMin);
    if (expected === null) expect(r).toBeNull();
    else expect(r).toBeCloseTo(expected);
  });

  it('leaves R out when a reading is missing', () => {
    expect(channelResistance(ch(5, 1, false), 1)).toBeNull();
  });

  it('sums P over the channels that have one, null when none has', () => {
    expect(totalPower([ch(5, 1), ch(3, 2, false), ch(2, 0.5)])).toBeCloseTo(6);
    expect(totalPower([ch(5, 1, false)])).toBeNull();
    expect(totalPower([])).toBeNull();
  });
});

describe('times', () => {
  it.each([
    [0, '0 s'],
    [-5000, '0 s'],
    [59_400, '59 s'],
    [59_600, '1 min 0 s'],
    [125_000, '2 min 5 s'],
    [3_599_000, '59 min 59 s'],
    [3_600_000 * 2 + 7 * 60_000 + 30_000, '2 h 7 min'],
  ])('age of %s ms is "%s"', (ms, text) => expect(ageText(ms)).toBe(text));

  it('counts seconds to a retry up, never below 0', () => {
    expect(secondsUntil(10_001, 0)).toBe(11);
    expect(secondsUntil(10_000, 0)).toBe(10);
    expect(secondsUntil(0, 5000)).toBe(0);
  });

  it('writes durations as H:MM:SS', () => {
    expect(hms(0)).toBe('0:00:00');
    expect(hms((26 * 3600 + 5 * 60 + 9) * 1000)).toBe('26:05:09');
  });
});
