import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  DECIMALS_BOUNDS,
  DEFAULT_PREFS,
  PrefsSaver,
  RMIN_BOUNDS,
  SAVE_DELAY_MS,
  correctNumber,
  readPrefs,
} from '../src/prefs';

describe('readPrefs', () => {
  it('takes stored values of the right kind and keeps the defaults for the rest', () => {
    const prefs = readPrefs(
      JSON.stringify({
        decV: '4', // text where a number belongs
        decA: 5,
        showPower: 1, // number where a boolean belongs
        showResistance: true,
        tab: 'graph',
        graphQuantities: ['power'],
        graphAnchor: ['auto'], // list where a text belongs
        step: null,
        unknownKey: 42,
      }),
    );
    expect(prefs).toEqual({
      ...DEFAULT_PREFS,
      decA: 5,
      showResistance: true,
      tab: 'graph',
      graphQuantities: ['power'],
    });
    expect('unknownKey' in prefs).toBe(false);
  });

  it.each(['', 'not json', '[1,2]', 'null', '"text"', '{"graphQuantities":[1,2]}'])(
    'falls back to the defaults for %j',
    (text) => expect(readPrefs(text)).toEqual(DEFAULT_PREFS),
  );

  it('gives every reader its own list', () => {
    const a = readPrefs('{}');
    a.graphQuantities.push('power');
    expect(readPrefs('{}').graphQuantities).toEqual(['voltage', 'current']);
  });
});

describe('correctNumber', () => {
  it.each([
    [2.6, DECIMALS_BOUNDS, 3],
    [9, DECIMALS_BOUNDS, 5],
    [-1, DECIMALS_BOUNDS, 0],
    [Number.NaN, DECIMALS_BOUNDS, 0],
    [0.25, RMIN_BOUNDS, 0.25],
    [-2, RMIN_BOUNDS, 0],
    [Number.POSITIVE_INFINITY, RMIN_BOUNDS, 0],
  ])('%s → %s', (raw, bounds, expected) => expect(correctNumber(raw, bounds)).toBe(expected));
});

describe('PrefsSaver', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends the whole object once, 400 ms after the last change', () => {
    const sent: string[] = [];
    let prefs = { ...DEFAULT_PREFS, decV: 1 };
    const saver = new PrefsSaver(
      {
        save: (json) => sent.push(json),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
      },
      () => prefs,
    );
    saver.changed();
    vi.advanceTimersByTime(SAVE_DELAY_MS - 1);
    prefs = { ...prefs, decV: 2 };
    saver.changed(); // restarts the wait
    vi.advanceTimersByTime(SAVE_DELAY_MS - 1);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent.map((s) => JSON.parse(s))).toEqual([{ ...DEFAULT_PREFS, decV: 2 }]);
  });

  it('flush sends a waiting change at once and only once; with nothing waiting it sends nothing', () => {
    const sent: string[] = [];
    const saver = new PrefsSaver(
      {
        save: (json) => sent.push(json),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
      },
      () => DEFAULT_PREFS,
    );
    saver.flush();
    expect(sent).toHaveLength(0);
    saver.changed();
    saver.flush();
    expect(sent).toHaveLength(1);
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    saver.flush();
    expect(sent).toHaveLength(1);
  });
});
