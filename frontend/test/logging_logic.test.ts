import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { setCatalogue } from '../src/i18n';
import {
  defaultHoursText,
  defaultOptions,
  deviations,
  durationText,
  enabling,
  plannedEndLine,
  progressLine,
  runHours,
  runningEndLine,
} from '../src/logging_logic';

const catalogue = {
  'ui.log.day': '1 day',
  'ui.log.days': '%d days',
  'ui.log.ends': 'Ends %s (duration %s)',
  'ui.log.ends.bad': 'Enter the duration in hours, e.g. 2 or 0.5.',
  'ui.log.ends.running': 'Ends %s',
  'label.time': 'Time: --:--:--',
  'label.timeremaining': 'Time remaining: %s',
};

beforeEach(() => setCatalogue(catalogue));
afterEach(() => setCatalogue({}));

describe('the typed duration', () => {
  it.each([
    ['1,5', 1.5],
    ['0.5', 0.5],
    [' 2 ', 2],
    ['0', null],
    ['-1', null],
    ['abc', null],
    ['', null],
    ['1,5,3', null],
  ] as const)('%j → %j', (typed, hours) => expect(runHours(typed)).toBe(hours));

  it.each([
    [0.5, '30 min'],
    [2, '2 h'],
    [24.5, '1 day 30 min'],
    [49.25, '2 days 1 h 15 min'],
    [0.001, '0 min'],
    [1 / 120, '1 min'], // 30 s round up
  ] as const)('%d h reads %j', (hours, text) => expect(durationText(hours)).toBe(text));
});

describe('the end-time line', () => {
  const now = new Date(2025, 2, 14, 9, 30).getTime();

  it('says when a run of the typed length would end, in amber beyond a day', () => {
    const half = plannedEndLine('0,5', now, 'en');
    expect(half.tone).toBe('plain');
    expect(half.text).toMatch(/^Ends .*03\/14\/2025.*10:00 \(duration 30 min\)$/);
    expect(plannedEndLine('24,5', now, 'en')).toMatchObject({ tone: 'long' });
    expect(plannedEndLine('24', now, 'en')).toMatchObject({ tone: 'plain' });
    expect(plannedEndLine('0', now, 'en')).toEqual({
      text: 'Enter the duration in hours, e.g. 2 or 0.5.',
      tone: 'bad',
    });
  });

  it('writes the date the way the language does', () => {
    expect(plannedEndLine('1', now, 'de').text).toMatch(/^Ends Fr\.?, 14\.03\.2025, 10:30 \(duration 1 h\)$/);
  });

  it('shows the planned end of a running run, nothing before its first progress', () => {
    expect(runningEndLine(null, 'en').text).toBe('');
    expect(runningEndLine({ progress: 5, remainingStr: '01:00:00', endMs: now }, 'en').text).toMatch(
      /^Ends .*09:30$/,
    );
  });
});

describe('the run options', () => {
  const device = { smtp: true, logEmailAtEnd: true, logOutputsOff: true, logDefaultHours: 0 };

  it('default to the settings; mail only with an account', () => {
    expect(defaultOptions(device)).toEqual({ outputsOff: true, sendMail: true });
    expect(defaultOptions({ ...device, logOutputsOff: false, logEmailAtEnd: false })).toEqual({
      outputsOff: false,
      sendMail: false,
    });
    expect(defaultOptions({ ...device, smtp: false })).toEqual({ outputsOff: true, sendMail: false });
  });

  it('report each option that differs from its default', () => {
    const defaults = { outputsOff: true, sendMail: false };
    expect(deviations(defaults, defaults)).toEqual([]);
    expect(deviations({ outputsOff: false, sendMail: false }, defaults)).toEqual(['ui.log.dev.off.off']);
    expect(deviations({ outputsOff: false, sendMail: true }, defaults)).toEqual([
      'ui.log.dev.off.off',
      'ui.log.dev.mail.on',
    ]);
  });

  it('take the configured duration when there is one', () => {
    expect(defaultHoursText({ logDefaultHours: 0 }, 'en')).toBeNull();
    expect(defaultHoursText({ logDefaultHours: 0.5 }, 'de')).toBe('0,5');
    expect(defaultHoursText({ logDefaultHours: 12 }, 'en')).toBe('12');
  });

  it('are locked during a run; start needs a connection, the mail option an account', () => {
    expect(enabling(false, true, true)).toEqual({
      start: true,
      stop: false,
      duration: true,
      outputsOff: true,
      sendMail: true,
    });
    expect(enabling(false, false, false)).toMatchObject({ start: false, sendMail: false });
    expect(enabling(true, true, true)).toEqual({
      start: false,
      stop: true,
      duration: false,
      outputsOff: false,
      sendMail: false,
    });
  });
});

describe('the progress line', () => {
  it('shows the time left during a run and dashes otherwise', () => {
    const progress = { progress: 42.5, remainingStr: '100:05:07', endMs: 1 };
    expect(progressLine(true, progress)).toEqual({ value: 42.5, text: 'Time remaining: 100:05:07' });
    expect(progressLine(false, progress)).toEqual({ value: 0, text: 'Time: --:--:--' });
    expect(progressLine(true, null)).toEqual({ value: 0, text: 'Time: --:--:--' });
  });
});
