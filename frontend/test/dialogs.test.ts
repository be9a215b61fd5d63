import { describe, expect, it } from 'vitest';

import {
  BackendDialogs,
  type Choice,
  type MessageDialogEvent,
  type QuestionBase,
  initialFocus,
  keyAction,
} from '../src/dialogs';

describe('initialFocus', () => {
  it.each([
    ['input', [], true, { kind: 'input' }],
    ['choice', [{}, { framed: true }, {}], true, { kind: 'choice', index: 1 }],
    ['choice', [{}, {}], false, { kind: 'choice', index: 0 }],
    ['confirm', [], true, { kind: 'cancel' }],
    ['confirm', [], false, { kind: 'ok' }],
    ['choice', [], true, { kind: 'cancel' }], // no choices to focus
  ] as const)('%s with %j, focusCancel %s → %j', (form, choices, focusCancel, focus) => {
    expect(initialFocus(form, choices, focusCancel)).toEqual(focus);
  });
});

describe('keyAction', () => {
  it.each([
    ['Escape', true, 'inside', 'cancel'],
    ['Escape', false, 'control', 'cancel'],
    ['Escape', true, 'outside', 'cancel'],
    ['Enter', true, 'inside', 'ok'], // the text field, the text, the panel
    ['Enter', false, 'inside', null], // OK hidden, or a risky question: only the OK button confirms
    ['Enter', true, 'control', null], // Cancel, ✕, a choice or OK itself: that button acts
    ['Enter', true, 'outside', null], // behind the dialog: never confirms
    ['a', true, 'inside', null],
  ] as const)('%s (Enter may press OK: %s, focus %s) → %s', (key, enterPressesOk, focus, action) => {
    expect(keyAction(key, enterPressesOk, focus)).toBe(action);
  });
});

/** A question dialog whose answers the test gives by hand. */
class FakeAsker {
  asked: { kind: 'choose' | 'input'; q: QuestionBase & { choices?: Choice<string>[]; value?: string } }[] = [];
  private pending: ((v: string | undefined) => void) | null = null;

  choose<T>(q: QuestionBase & { choices: Choice<T>[] }): Promise<T | undefined> {
    this.asked.push({ kind: 'choose', q: q as never });
    return new Promise((resolve) => (this.pending = resolve as never));
  }
  input(q: QuestionBase & { value: string }): Promise<string | undefined> {
    this.asked.push({ kind: 'input', q });
    return new Promise((resolve) => (this.pending = resolve));
  }
  cancel(): void {
    this.reply(undefined);
  }
  reply(v: string | undefined): void {
    const p = this.pending;
    this.pending = null;
    p?.(v);
  }
}

const question = (id: number): MessageDialogEvent => ({
  id,
  kind: 'question',
  title: 'Logging is running',
  message: 'Stop logging and exit?',
  buttons: ['Stop and exit', 'Keep running'],
  defaultButton: 'Keep running',
  cancelButton: 'Keep running',
});

const tick = () => new Promise((r) => setTimeout(r, 0));

function setup() {
  const asker = new FakeAsker();
  const answers: [number, string][] = [];
  const dialogs = new BackendDialogs(asker, (id, text) => answers.push([id, text]));
  return { asker, answers, dialogs };
}

describe('BackendDialogs', () => {
  it('shows the buttons as choices with the default framed and answers the pressed caption', async () => {
    const { asker, answers, dialogs } = setup();
    dialogs.show(question(7));
    const shown = asker.asked[0]!;
    expect(shown.q.text).toBe('Stop logging and exit?');
    expect(shown.q.choices!.map((c) => [c.label, c.framed])).toEqual([
      ['Stop and exit', false],
      ['Keep running', true],
    ]);
    expect(shown.q.hideCancel).toBe(true); // the cancel answer is a button already
    asker.reply('Stop and exit');
    await tick();
    expect(answers).toEqual([[7, 'Stop and exit']]);
  });

  it('answers a dismissed dialog with its cancel caption, a dismissed file choice with ""', async () => {
    const { asker, answers, dialogs } = setup();
    dialogs.show({ ...question(1), cancelButton: 'Abort' });
    dialogs.show({ id: 2, kind: 'open-file', title: 'Sequence', startFolder: '/seq', filters: [] });
    expect(asker.asked).toHaveLength(1); // one at a time
    expect(asker.asked[0]!.q.hideCancel).toBe(false);
    asker.reply(undefined);
    await tick();
    expect(asker.asked[1]!.kind).toBe('input');
    expect(asker.asked[1]!.q.value).toBe('/seq');
    asker.reply(undefined);
    await tick();
    expect(answers).toEqual([
      [1, 'Abort'],
      [2, ''],
    ]);
  });

  it('drops a dialog closed elsewhere without answering it and goes on with the next', async () => {
    const { asker, answers, dialogs } = setup();
    dialogs.show(question(1));
    dialogs.show(question(2));
    dialogs.show(question(3));
    dialogs.closed(3); // still queued
    dialogs.closed(1); // shown
    await tick();
    expect(asker.asked).toHaveLength(2);
    asker.reply('Keep running');
    await tick();
    expect(answers).toEqual([[2, 'Keep running']]);
    expect(asker.asked).toHaveLength(2);
  });
});
