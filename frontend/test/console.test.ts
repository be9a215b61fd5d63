import { describe, expect, it } from 'vitest';

import { CommandHistory, FOLLOW_SLACK_PX, atEnd, isReset, logText } from '../src/console';

describe('CommandHistory', () => {
  it('walks back to the first, forward past the last to an empty line', () => {
    const h = new CommandHistory();
    expect(h.up()).toBeUndefined();
    expect(h.down()).toBe('');
    for (const c of ['*IDN?', 'VOLT 5', 'OUTP ON']) h.add(c);
    expect([h.up(), h.up(), h.up(), h.up()]).toEqual(['OUTP ON', 'VOLT 5', '*IDN?', '*IDN?']);
    expect([h.down(), h.down(), h.down(), h.down()]).toEqual(['VOLT 5', 'OUTP ON', '', '']);
    expect(h.up()).toBe('OUTP ON');
  });

  it('starts from the newest again after a command was sent', () => {
    const h = new CommandHistory();
    h.add('a');
    h.add('b');
    expect(h.up()).toBe('b');
    expect(h.up()).toBe('a');
    h.add('a');
    expect(h.up()).toBe('a');
    expect(h.up()).toBe('b');
  });
});

describe('logText', () => {
  it('writes time, direction and content, one entry a line', () => {
    expect(
      logText([
        { time: '12:00:00.001', dir: '>>', content: '*IDN?' },
        { time: '12:00:00.020', dir: '<<', content: 'ACME,PSU' },
      ]),
    ).toBe('12:00:00.001 >> *IDN?\n12:00:00.020 << ACME,PSU');
    expect(logText([])).toBe('');
  });
});

describe('isReset', () => {
  it.each([
    ['*RST', true],
    ['*rst', true],
    ['*Rst;*CLS', true],
    ['*RST ', true],
    ['*RSTX', false],
    ['*RST:FOO', false],
    ['SYST:*RST', false],
    ['*IDN?', false],
  ])('%s → %s', (command, expected) => expect(isReset(command)).toBe(expected));
});

describe('atEnd', () => {
  const view = (scrollTop: number) => ({ scrollTop, scrollHeight: 1000, clientHeight: 200 });
  it('follows only within the slack of the bottom', () => {
    expect(atEnd(view(800))).toBe(true);
    expect(atEnd(view(800 - FOLLOW_SLACK_PX))).toBe(true);
    expect(atEnd(view(800 - FOLLOW_SLACK_PX - 1))).toBe(false);
    expect(atEnd({ scrollTop: 0, scrollHeight: 100, clientHeight: 200 })).toBe(true);
  });
});
