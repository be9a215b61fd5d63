import { describe, expect, it } from 'vitest';

import { nextTabIndex } from '../src/modal';

describe('nextTabIndex', () => {
  it.each([
    [3, 0, false, 1],
    [3, 2, false, 0], // Tab on the last control: round to the first
    [3, 0, true, 2], // Shift+Tab on the first: round to the last
    [3, 1, true, 0],
    [3, -1, false, 0], // focus outside the dialog: into it
    [3, -1, true, 2],
    [1, 0, false, 0],
    [1, 0, true, 0],
    [0, -1, false, -1], // nothing to focus
  ] as const)('%d controls, from %d, back %s → %d', (count, index, back, next) => {
    expect(nextTabIndex(count, index, back)).toBe(next);
  });
});
