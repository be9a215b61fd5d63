import { describe, expect, it } from 'vitest';

import {
  channelLimit,
  checkField,
  compactHeight,
  compactRowHidden,
  compactTimer,
  compactWarning,
  currentBar,
  earlierChannelsOff,
  labelChoices,
  outputLook,
  parseSetpoint,
  readingSlots,
  resolveSelected,
  staleReason,
  stepSetpoint,
  thousandsReading,
  wantedOutput,
} from '../src/front_logic';

describe('setpoint parsing', () => {
  it.each([
    ['1.5', 1.5],
    ['1,5', 1.5],
    ['  2.25 ', 2.25],
    ['1.000', 1],
    ['1,000', 1],
    ['12', 12],
    ['3.', 3],
    ['.5', 0.5],
    [',5', 0.5],
    ['+4', 4],
    ['-1', -1],
    ['0', 0],
    ['1.000,5', null],
    ['1,000,5', null],
    ['1.2.3', null],
    ['', null],
    ['   ', null],
    ['.', null],
    ['-', null],
    ['1e3', null],
    ['0x10', null],
    ['1 000', null],
    ['5V', null],
    ['Infinity', null],
    ['NaN', null],
    ['9'.repeat(400), null],
  ])('%j → %s', (text, expected) => {
    expect(parseSetpoint(text)).toBe(expected);
  });

  it.each([
    ['1.000', '1000'],
    ['1,000', '1000'],
    [' 12.500 ', '12500'],
    ['+999,999', '+999999'],
    ['1.00', null],
    ['1.0000', null],
    ['1234.000', null],
    ['1.5', null],
    ['1000', null],
  ])('thousands shape of %j: %s', (text, expected) => {
    expect(thousandsReading(text)).toBe(expected);
  });
});

describe('field check', () => {
  it.each([
    // text, edited, limit → invalid, read-back value, rejected reading
    ['1.000', true, 30, false, 1, '1000'],
    ['1,5', true, 30, false, 1.5, null],
    ['1.5', false, 30, false, null, null],
    ['', true, 30, false, null, null],
    ['abc', true, 30, true, null, null],
    ['-0.1', true, 30, true, null, null],
    ['30', true, 30, false, 30, null],
    ['30.001', true, 30, true, null, null],
    ['500', true, 0, false, 500, null],
    ['1.000,5', true, 0, true, null, null],
  ] as const)('%j edited=%s limit=%s', (text, edited, limit, invalid, value, rejected) => {
    const check = checkField(text, edited, limit);
    expect(check.invalid).toBe(invalid);
    if (value === null) {
      expect(check.readBack).toBeNull();
    } else {
      expect(check.readBack).toEqual({ value, notReading: rejected });
    }
  });
});

describe('stepping', () => {
  it.each([
    // text, step, direction, limit → result
    ['11.995', 0.01, 1, 12, 12],
    ['12.000', 0.01, 1, 12, 12],
    ['5', 1, -1, 30, 4],
    ['0.005', 0.01, -1, 30, 0],
    ['', 0.1, 1, 30, 0.1],
    ['junk', 0.1, -1, 30, 0],
    ['1,5', 0.1, 1, 0, 1.6],
    ['0.1', 0.1, 1, 0, 0.2],
    ['0.3', 0.1, -1, 0, 0.2],
    ['2.9999', 0.001, 1, 0, 3.001],
    ['40', 1, -1, 30, 30],
    // A limit with more decimals than a field holds is not exceeded by rounding.
    ['12', 1, 1, 12.0006, 12],
  ] as const)('%j %s×%s limit %s → %s', (text, step, dir, limit, expected) => {
    expect(stepSetpoint(text, step, dir, limit)).toBe(expected);
  });
});

describe('limits', () => {
  it.each([
    [30, 60, 30],
    [0, 60, 60],
    [undefined, 60, 60],
    [0, 0, 0],
    [-1, 5, 5],
  ])('channel %s, device %s → %s', (ch, dev, expected) => {
    expect(channelLimit(ch, dev)).toBe(expected);
  });
});

describe('current bar', () => {
  it.each([
    // current, read, set, mode → fill, level, limiting, percent
    [0.5, true, 1, 'CV', 50, 'normal', false, '50 %'],
    [0.18, true, 0.2, 'CV', 90, 'near', false, '90 %'],
    [0.899, true, 1, 'CV', 89.9, 'normal', false, '90 %'],
    [0.199, true, 0.2, 'CV', 99.5, 'limit', true, '100 %'],
    [0.994, true, 1, 'CV', 99.4, 'near', false, '99 %'],
    [0.1, true, 1, 'CC', 10, 'limit', true, '10 %'],
    [1.5, true, 1, '', 100, 'limit', true, '150 %'],
    [-0.2, true, 1, 'CV', 0, 'normal', false, '0 %'],
    [0.9, false, 1, 'CV', 0, 'normal', false, '0 %'],
    [0.12345, true, 1, '', 12.3, 'normal', false, '12 %'],
  ] as const)('%s A of %s (read %s) %s', (cur, read, set, mode, fill, level, limiting, pct) => {
    expect(currentBar(cur, read, set, mode)).toEqual({
      fill,
      level,
      limiting,
      percentText: pct,
    });
  });
});

describe('outputs', () => {
  it.each([
    [true, true, 'on', false],
    [false, true, 'off', true],
    [true, false, 'unknown', false],
    [false, false, 'unknown', false],
  ] as const)('output %s known %s → %s, press wants %s', (output, known, look, wanted) => {
    expect(outputLook(output, known)).toBe(look);
    expect(wantedOutput(output, known)).toBe(wanted);
  });

  it.each([
    // order, channel, channels known on → channels to ask about
    [[1, 2, 3], 3, [], [1, 2]],
    [[1, 2, 3], 3, [2], [1]],
    [[1, 2, 3], 3, [1, 2], []],
    [[1, 2, 3], 1, [], []],
    [[1, 2], 3, [], []],
    [[], 1, [], []],
    [[2, 1, 2, 3], 3, [], [2, 1]],
    [[1, 1, 2], 2, [], [1]],
  ])('order %j, channel %s, on %j → %j', (order, ch, on, expected) => {
    expect(earlierChannelsOff(order, ch, (c) => on.includes(c))).toEqual(expected);
  });

  it.each([
    [2, [1, 2, 3], 2],
    [4, [1, 2, 3], 1],
    [1, [3, 4], 3],
    [2, [], 2],
  ])('selected %s among %j → %s', (sel, chans, expected) => {
    expect(resolveSelected(sel, chans)).toBe(expected);
  });
});

describe('label chooser', () => {
  const none = '– no label –';
  it('lists the configured labels, then none; frames the present one', () => {
    expect(labelChoices(['VDD1', 'VDDQ'], 'VDDQ', none)).toEqual([
      { label: 'VDD1', value: 'VDD1', muted: false, framed: false },
      { label: 'VDDQ', value: 'VDDQ', muted: false, framed: true },
      { label: none, value: '', muted: true, framed: false },
    ]);
  });
  it('adds a present label that is not configured, before none', () => {
    expect(labelChoices(['VDD1'], 'CORE', none).map((c) => [c.value, c.framed])).toEqual([
      ['VDD1', false],
      ['CORE', true],
      ['', false],
    ]);
  });
  it('frames none when the channel has no label, also with an empty list', () => {
    expect(labelChoices([], '', none)).toEqual([
      { label: none, value: '', muted: true, framed: true },
    ]);
  });
});

describe('reading slots', () => {
  const prefs = { decV: 3, decA: 3, decW: 2, decR: 2, autoPrefix: false };
  const device = (maxVoltage: number, maxCurrent: number, channels: [number, number][] = [[0, 0]]) => ({
    maxVoltage,
    maxCurrent,
    channels: channels.map(([v, i]) => ({ maxVoltage: v, maxCurrent: i })),
  });

  it.each([
    ['the device limits: 32.050 V is the widest', device(32.05, 10.01), prefs, [], 6],
    ['five voltage decimals: 32.05000', device(32.05, 10.01), { ...prefs, decV: 5 }, [], 8],
    ['a channel limit of its own counts', device(32, 3, [[0, 0], [150, 0]]), prefs, [], 7],
    ['an unknown limit counts as two whole digits', device(0, 0), prefs, [], 6],
    ['no decimals: at least four', device(32, 3), { ...prefs, decV: 0, decA: 0 }, [], 4],
    ['SI prefixes: 999.99 mV with five decimals', device(5, 1), { ...prefs, decV: 5, autoPrefix: true }, [], 8],
    ['a longer text shown now wins', device(32, 3), prefs, ['-32.000', '123456.789'], 10],
  ] as const)('%s', (_, dev, p, shown, slots) => {
    expect(readingSlots(dev, p, 'en', shown)).toBe(slots);
  });
});

describe('staleness', () => {
  const now = 1_700_000_000_000;
  const base = { connected: true, monitoring: true, timeMs: now - 1000, intervalMs: 5000, nowMs: now };
  it.each([
    [{}, null],
    [{ connected: false }, 'noconn'],
    [{ connected: false, monitoring: false, timeMs: 0 }, 'noconn'],
    [{ monitoring: false }, 'paused'],
    [{ monitoring: false, timeMs: 0 }, 'paused'],
    [{ timeMs: 0 }, 'waiting'],
    [{ timeMs: now - 17_000 }, null],
    [{ timeMs: now - 17_001 }, 'age'],
    [{ timeMs: now - 7_001, intervalMs: 1000 }, 'age'],
    [{ timeMs: now - 17_001, intervalMs: 0 }, 'age'],
    [{ timeMs: now + 5000 }, null],
  ] as const)('%j → %s', (change, expected) => {
    expect(staleReason({ ...base, ...change })).toBe(expected);
  });
});

describe('compact view', () => {
  it.each([
    [0, false, 122],
    [1, false, 122],
    [3, false, 222],
    [4, true, 298],
    [0, true, 148],
  ])('%s rows, timer %s → height %s', (rows, timer, height) => {
    expect(compactHeight(rows, timer)).toBe(height);
  });

  it('with only-on and every output off, counts one row', () => {
    const states = [1, 2, 3].map((channel) => ({ channel, output: false, outputKnown: true }));
    const visible = states.filter((s) => !compactRowHidden(s, true));
    expect(visible).toHaveLength(0);
    expect(compactHeight(visible.length, false)).toBe(122);
  });

  it.each([
    [{ output: false, outputKnown: true }, true, true],
    [{ output: false, outputKnown: true }, false, false],
    [{ output: true, outputKnown: true }, true, false],
    [{ output: false, outputKnown: false }, true, false],
    [undefined, true, false],
  ])('row %j only-on %s hidden %s', (state, onlyOn, hidden) => {
    expect(compactRowHidden(state, onlyOn)).toBe(hidden);
  });

  it.each([
    // now, end → end text, time left
    [[2026, 0, 5, 14, 0, 0], [2026, 0, 5, 16, 5, 30], '16:05', '2:05:30'],
    [[2026, 0, 5, 23, 30, 0], [2026, 0, 6, 1, 2, 0], '06.01. 01:02', '1:32:00'],
    [[2026, 0, 5, 9, 0, 0], [2026, 0, 7, 9, 0, 0], '07.01. 09:00', '48:00:00'],
    [[2026, 0, 5, 9, 0, 0], [2026, 0, 5, 8, 0, 0], '08:00', '0:00:00'],
    [[2026, 11, 31, 22, 0, 0], [2027, 0, 1, 0, 0, 1], '01.01. 00:00', '2:00:01'],
  ] as const)('now %j end %j → %s, %s left', (nowParts, endParts, endText, left) => {
    const ms = (p: readonly number[]) =>
      new Date(p[0]!, p[1]!, p[2]!, p[3]!, p[4]!, p[5]!).getTime();
    expect(compactTimer(ms(endParts), ms(nowParts))).toEqual([endText, left]);
  });

  it.each([
    // warnings, collected notices, banner → count, tooltip
    [0, [], '', 0, 'fallback'],
    [2, [], '', 2, 'fallback'],
    [0, ['disk full', 'db error'], '', 2, 'db error'],
    [1, ['db error'], 'Connection lost – outputs on: CH1', 3, 'Connection lost – outputs on: CH1'],
    [0, [], 'Connection lost – outputs on: CH2', 1, 'Connection lost – outputs on: CH2'],
  ])('warnings %s, notices %j, banner %j → %s', (warnings, texts, banner, count, tooltip) => {
    const notices = texts.map((text) => ({ text }));
    expect(compactWarning(warnings, notices, banner, 'fallback')).toEqual({ count, tooltip });
  });
});
