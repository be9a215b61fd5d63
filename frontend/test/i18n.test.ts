import { afterEach, describe, expect, it } from 'vitest';

import { fillMarkers, hasText, setCatalogue, t } from '../src/i18n';

describe('fillMarkers', () => {
  it.each([
    ['Retry in %s s', [3], 'Retry in 3 s'],
    ['%s of %d', ['a', 2], 'a of 2'],
    ['%s and %s', ['x'], 'x and %s'], // a marker without an argument stays
    ['only %s', ['a', 'b'], 'only a'], // surplus arguments are ignored
    ['%.3f V, %s', ['x'], '%.3f V, x'], // other markers are left alone
    ['100%% %s', ['x'], '100%% x'],
    ['%s|%s', ['%s', 'y'], '%s|y'], // an argument's own text is not filled again
    ['none', [], 'none'],
  ] as const)('%j with %j → %j', (text, args, out) => expect(fillMarkers(text, args)).toBe(out));
});

describe('t', () => {
  afterEach(() => setCatalogue({}));

  it('looks keys up, falls back to the key, and fills markers', () => {
    setCatalogue({ 'ui.conn.retryin': 'Retry in %s s', bad: 7 });
    expect(t('ui.conn.retryin', 4)).toBe('Retry in 4 s');
    expect(t('ui.conn.retryin')).toBe('Retry in %s s');
    expect(t('ui.mode.xx')).toBe('ui.mode.xx');
    expect(hasText('bad')).toBe(false); // not a text: ignored
  });

  it('treats a catalogue that is not a map as empty', () => {
    setCatalogue(['a']);
    expect(t('a')).toBe('a');
    setCatalogue(undefined);
    expect(t('btn.ok')).toBe('btn.ok');
  });
});
