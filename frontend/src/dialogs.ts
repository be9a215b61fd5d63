// The generic question dialog (confirm, input, choice) used by every view,
// and the page side of backend dialogs: the event "dialog" shows a question,
// the answer goes back with AnswerDialog.

import type { DialogEvent } from '../gen/contract';
import { call, on } from './bridge';
import { button, el } from './dom';
import type { Dispose } from './emitter';
import { t } from './i18n';
import { type Modal, openModal, uniqueId } from './modal';

export type OkStyle = 'primary' | 'danger' | 'go';

export interface QuestionTable {
  head: string[];
  rows: string[][];
  /** Indexes of rows drawn red and bold. */
  marked?: ReadonlySet<number>;
}

export interface QuestionBase {
  title?: string;
  /** Line breaks are kept. */
  text: string;
  table?: QuestionTable;
  okCaption?: string;
  okStyle?: OkStyle;
  /** Start on Cancel: every risky question asks for it. */
  focusCancel?: boolean;
  /** Hide Cancel (Escape and the background still cancel). */
  hideCancel?: boolean;
}

export interface Choice<T> {
  label: string;
  value: T;
  muted?: boolean;
  /** The present value: framed, and focused first. */
  framed?: boolean;
}

export type Form = 'confirm' | 'input' | 'choice';

export type Focus =
  | { kind: 'input' }
  | { kind: 'choice'; index: number }
  | { kind: 'cancel' }
  | { kind: 'ok' };

/** Where the focus starts: the text field; else the framed (or first) choice; else Cancel when asked; else OK. */
export function initialFocus(
  form: Form,
  choices: readonly { framed?: boolean }[],
  focusCancel: boolean,
): Focus {
  if (form === 'input') return { kind: 'input' };
  if (form === 'choice' && choices.length > 0) {
    return { kind: 'choice', index: Math.max(0, choices.findIndex((c) => c.framed)) };
  }
  return focusCancel ? { kind: 'cancel' } : { kind: 'ok' };
}

/** Where the focus is when a key arrives at an open question. */
export type FocusPlace =
  /** Not in the dialog (behind it, or nowhere). */
  | 'outside'
  /** On a button, link or other control in the dialog that acts on Enter itself. */
  | 'control'
  /** Elsewhere in the dialog: its text field, its text, the panel. */
  | 'inside';

/**
 * What a key does in the open dialog: Escape cancels; Enter presses OK only
 * when the focus is in the dialog and not on a control of its own (Enter on
 * a focused button presses that button). Enter never presses a hidden OK,
 * nor the OK of a risky question (one that starts on Cancel): that takes
 * the OK button itself.
 */
export function keyAction(
  key: string,
  enterPressesOk: boolean,
  focus: FocusPlace,
): 'ok' | 'cancel' | null {
  if (key === 'Escape') return 'cancel';
  if (key === 'Enter' && enterPressesOk && focus === 'inside') return 'ok';
  return null;
}

/** Where the focused element lies relative to the dialog's panel. */
export function focusPlace(panel: HTMLElement, focused: Element | null): FocusPlace {
  if (!focused || !panel.contains(focused)) return 'outside';
  if (focused.matches('button, a[href], select, textarea, [role="button"], input[type="checkbox"], input[type="radio"]')) {
    return 'control';
  }
  return 'inside';
}

type Outcome<T> = { ok: true; value: T } | { ok: false };

interface Spec<T> extends QuestionBase {
  form: Form;
  input?: string;
  choices?: Choice<T>[];
}

/** One modal question at a time; opening another cancels the one shown. */
export class QuestionDialog {
  private shown: { modal: Modal; pressOk: () => void; enterPressesOk: boolean } | null = null;

  constructor(private readonly top = false) {}

  get isOpen(): boolean {
    return this.shown !== null;
  }

  confirm(q: QuestionBase): Promise<boolean> {
    return this.ask<null>({ ...q, form: 'confirm' }).then((o) => o.ok);
  }

  input(q: QuestionBase & { value: string }): Promise<string | undefined> {
    return this.ask<string>({ ...q, form: 'input', input: q.value }).then((o) => (o.ok ? o.value : undefined));
  }

  choose<T>(q: QuestionBase & { choices: Choice<T>[] }): Promise<T | undefined> {
    return this.ask<T>({ ...q, form: 'choice' }).then((o) => (o.ok ? o.value : undefined));
  }

  /** Cancels the question shown, if any. */
  cancel(): void {
    this.shown?.modal.close();
  }

  /**
   * Handles a key while open; true when the key was the dialog's. Enter on a
   * control is left to that control; Enter that does not reach the dialog is
   * not the dialog's.
   */
  handleKey(ev: KeyboardEvent): boolean {
    const shown = this.shown;
    if (!shown) return false;
    const place = focusPlace(shown.modal.panel, document.activeElement);
    const action = keyAction(ev.key, shown.enterPressesOk, place);
    if (action === 'cancel') shown.modal.close();
    else if (action === 'ok') shown.pressOk();
    else return ev.key === 'Enter' && place === 'control';
    ev.preventDefault();
    return true;
  }

  private ask<T>(spec: Spec<T>): Promise<Outcome<T>> {
    this.cancel();
    return new Promise((resolve) => {
      let done = false;
      const modal = openModal({
        title: spec.title ?? '',
        className: 'question',
        top: this.top,
        onClose: () => finish({ ok: false }),
      });
      const finish = (o: Outcome<T>) => {
        if (done) return;
        done = true;
        if (this.shown?.modal === modal) this.shown = null;
        modal.close();
        resolve(o);
      };

      const text = el('p', 'question-text', spec.text);
      text.id = uniqueId('question-text');
      // Untitled questions are named by their text, titled ones described by it.
      modal.panel.setAttribute(spec.title ? 'aria-describedby' : 'aria-labelledby', text.id);
      modal.body.append(text);
      if (spec.table) modal.body.append(questionTable(spec.table));

      let field: HTMLInputElement | null = null;
      if (spec.form === 'input') {
        field = el('input', 'question-input');
        field.type = 'text';
        field.value = spec.input ?? '';
        field.setAttribute('aria-labelledby', text.id);
        modal.body.append(field);
      }

      const choiceButtons = (spec.choices ?? []).map((choice) => {
        const b = button(classes('choice', choice.muted && 'muted', choice.framed && 'framed'), choice.label);
        if (choice.framed) b.setAttribute('aria-current', 'true');
        b.addEventListener('click', () => finish({ ok: true, value: choice.value }));
        return b;
      });
      if (choiceButtons.length) {
        const row = el('div', 'choices');
        row.append(...choiceButtons);
        modal.body.append(row);
      }

      const cancel = button('cancel', t('btn.cancel'));
      cancel.hidden = spec.hideCancel ?? false;
      cancel.addEventListener('click', () => finish({ ok: false }));
      const ok = button(classes('ok', spec.okStyle ?? 'primary'), spec.okCaption ?? t('btn.ok'));
      const okHidden = spec.form === 'choice';
      ok.hidden = okHidden;
      const pressOk = () => finish({ ok: true, value: (field ? field.value : null) as T });
      ok.addEventListener('click', pressOk);
      modal.foot.append(cancel, ok);

      this.shown = { modal, enterPressesOk: !okHidden && !spec.focusCancel, pressOk };

      const focus = initialFocus(spec.form, spec.choices ?? [], spec.focusCancel ?? false);
      if (focus.kind === 'input' && field) {
        field.focus();
        field.select();
      } else if (focus.kind === 'choice') choiceButtons[focus.index]?.focus();
      else if (focus.kind === 'cancel' && !cancel.hidden) cancel.focus();
      else ok.focus();
    });
  }
}

function classes(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

function questionTable(table: QuestionTable): HTMLTableElement {
  const node = el('table', 'question-table');
  const head = node.createTHead().insertRow();
  for (const cell of table.head) head.append(el('th', undefined, cell));
  const body = node.createTBody();
  table.rows.forEach((cells, index) => {
    const row = body.insertRow();
    if (table.marked?.has(index)) row.className = 'marked';
    for (const cell of cells) row.append(el('td', undefined, cell));
  });
  return node;
}

/** The page's question dialog for all views. */
export const questions = new QuestionDialog();

// ---- Backend dialogs ------------------------------------------------------

export type { DialogEvent, MessageDialogEvent, OpenFileDialogEvent } from '../gen/contract';

/** The answer sent for a dismissed dialog: the cancel caption, or an empty path. */
export function dismissedAnswer(d: DialogEvent): string {
  return d.kind === 'open-file' ? '' : d.cancelButton;
}

/** The backend's questions, one after the other, above the page's own dialogs. */
export class BackendDialogs {
  private readonly queue: DialogEvent[] = [];
  private current: DialogEvent | null = null;

  constructor(
    private readonly dialog: Pick<QuestionDialog, 'choose' | 'input' | 'cancel'>,
    private readonly answer: (id: number, text: string) => unknown,
  ) {}

  show(d: DialogEvent): void {
    this.queue.push(d);
    if (!this.current) this.next();
  }

  /** Another page answered, or the wait ended: drop it without answering. */
  closed(id: number): void {
    const at = this.queue.findIndex((d) => d.id === id);
    if (at >= 0) this.queue.splice(at, 1);
    if (this.current?.id === id) {
      this.current = null;
      this.dialog.cancel();
      this.next();
    }
  }

  private next(): void {
    const d = this.queue.shift();
    if (!d) return;
    this.current = d;
    void this.ask(d).then((answer) => {
      if (this.current !== d) return; // dropped meanwhile
      this.current = null;
      this.answer(d.id, answer ?? dismissedAnswer(d));
      this.next();
    });
  }

  private ask(d: DialogEvent): Promise<string | undefined> {
    if (d.kind === 'open-file') {
      const patterns = d.filters.map((f) => `${f.name} (${f.pattern})`).join(', ');
      return this.dialog.input({ title: d.title, text: patterns, value: d.startFolder });
    }
    const buttons = d.buttons.length ? d.buttons : ['OK'];
    return this.dialog.choose({
      title: d.title,
      text: d.message,
      hideCancel: buttons.includes(d.cancelButton),
      choices: buttons.map((label) => ({ label, value: label, framed: label === d.defaultButton })),
    });
  }
}

/** The backend's question dialog; main routes keys to it before the page's own. */
export const backendQuestions = new QuestionDialog(true);

/** Subscribes the page to backend dialogs; returns the disposer. */
export function listenForBackendDialogs(): Dispose {
  const dialogs = new BackendDialogs(backendQuestions, (id, text) => call('AnswerDialog', id, text));
  const offShow = on('dialog', (d) => dialogs.show(d));
  const offClosed = on('dialog-closed', (c) => dialogs.closed(c.id));
  return () => {
    offShow();
    offClosed();
  };
}
