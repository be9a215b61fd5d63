import { describe, expect, it } from 'vitest';

import { escapeAction, resolveTab } from '../src/tabs';

describe('tabs', () => {
  it('shows the panel for a tab that is not on the page', () => {
    const present = new Set(['panel', 'graph']);
    expect(resolveTab('graph', present)).toBe('graph');
    expect(resolveTab('device', present)).toBe('panel');
    expect(resolveTab('nonsense', present)).toBe('panel');
  });

  it.each([
    [true, 'graph', 'close-dialogs'], // a dialog open: only the dialog goes
    [true, 'panel', 'close-dialogs'],
    [false, 'graph', 'panel'],
    [false, 'panel', null],
  ] as const)('Escape with a dialog open %s on %s → %s', (open, tab, action) => {
    expect(escapeAction(open, tab)).toBe(action);
  });
});
