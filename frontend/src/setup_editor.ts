// The editor dialog of one setup file: its YAML text with check, save, save
// as and save-and-load, the check's banner and the setup's summary beside it.
// Tab inserts two blanks, Ctrl+S saves, and closing with unsaved changes
// asks first.

import type { SetupCheck, SetupSummary } from '../gen/contract';
import { fetchSetpoints } from './backend';
import type { Call } from './bridge';
import type { QuestionDialog } from './dialogs';
import { button, el, setFlag, setHidden, setText } from './dom';
import type { Dispose } from './emitter';
import { t } from './i18n';
import { type Modal, openModal } from './modal';
import { type Level, bullets, checkLevel, lineSpan, loadResultText, saveAsName } from './setup_logic';
import type { Store } from './state';

export interface SetupDeps {
  store: Store;
  call: Call;
  ask: Pick<QuestionDialog, 'confirm' | 'input'>;
}

/** What the editor tells the setups menu. */
export interface EditorHooks {
  /** A file was written (under this name). */
  saved(file: string): void;
  /** A setup was loaded from the editor. */
  loaded(): void;
}

/** Lines of text above a syntax error's line once it is scrolled to. */
const LINES_ABOVE = 5;

/** A message line: its text (line breaks kept) and its colour. */
function showMessage(node: HTMLElement, text: string, level: Level | null): void {
  setText(node, text);
  if (level) node.dataset.level = level;
  else delete node.dataset.level;
  setHidden(node, text === '');
}

/** A heading line and the list under it. */
function section(heading: string, items: readonly string[]): HTMLElement[] {
  return [el('p', 'setup-check-head', heading), el('p', 'setup-check-list', bullets(items))];
}

function summaryView(summary: SetupSummary): HTMLElement {
  const box = el('div', 'setup-summary');
  const table = el('table', 'setup-summary-table');
  const head = table.createTHead().insertRow();
  for (const cell of [t('setup.ed.ch'), t('setup.ed.label'), 'U', 'I', 'OVP', 'OCP', t('setup.ed.max')]) {
    head.append(el('th', undefined, cell));
  }
  const body = table.createTBody();
  for (const c of summary.channels) {
    const row = body.insertRow();
    for (const cell of [`CH${c.channel}`, c.label, c.voltage, c.current, c.ovp, c.ocp, c.maxV]) {
      row.append(el('td', undefined, cell));
    }
  }
  const facts = el('dl', 'setup-facts');
  const fact = (term: string, value: string) => facts.append(el('dt', undefined, term), el('dd', undefined, value));
  fact(t('setup.ed.on'), summary.powerOn || t('setup.ed.allon'));
  fact(t('setup.ed.off'), summary.powerOff || t('setup.ed.allon'));
  if (summary.recipients.length) fact(t('setup.ed.mail'), summary.recipients.join(', '));
  if (summary.hours > 0) fact(t('setup.ed.hours'), `${summary.hours} h`);
  box.append(table, facts);
  return box;
}

export class SetupEditor {
  private open_: {
    modal: Modal;
    text: HTMLTextAreaElement;
    loadedChip: HTMLElement;
    dirtyChip: HTMLElement;
    message: HTMLElement;
    check: HTMLElement;
    summary: HTMLElement;
  } | null = null;
  private file = '';
  private dirty = false;
  private busy = false;

  constructor(
    private readonly deps: SetupDeps,
    private readonly hooks: EditorHooks,
  ) {}

  /** The file in the editor; empty while it is closed. */
  get openFile(): string {
    return this.open_ ? this.file : '';
  }

  /** Opens the file; an editor already open with unsaved changes asks first. */
  async open(file: string): Promise<void> {
    if (this.open_ && !(await this.mayDiscard())) return;
    this.open_?.modal.close();
    const info = await this.deps.call('GetSetupText', file);
    if (!info) return;
    this.build(file);
    const view = this.open_!;
    view.text.value = info.text;
    view.text.setSelectionRange(0, 0);
    view.text.scrollTop = 0;
    setHidden(view.loadedChip, !info.active);
    this.setDirty(false);
    if (info.error) showMessage(view.message, info.error, 'error');
    else this.showCheck(info.check);
    view.text.focus();
  }

  private build(file: string): void {
    this.file = file;
    let offDevice: Dispose = () => {};
    const modal = openModal({
      title: this.title(),
      className: 'setup-editor',
      onCloseRequest: () => void this.close(),
      onClose: () => {
        offDevice();
        if (this.open_?.modal === modal) this.open_ = null;
      },
    });
    const loadedChip = el('span', 'chip setup-loaded', t('setup.menu.active'));
    const dirtyChip = el('span', 'chip setup-dirty', t('dev.dirty'));
    modal.heading.after(loadedChip, dirtyChip);

    const text = el('textarea', 'setup-text');
    text.spellcheck = false;
    text.wrap = 'off';
    text.setAttribute('aria-labelledby', modal.heading.id);
    const hint = el('p', 'setup-hint', t('setup.ed.hint'));
    const main = el('div', 'setup-ed-main');
    main.append(text, hint);
    const message = el('p', 'setup-msg');
    message.setAttribute('role', 'status');
    message.hidden = true;
    const check = el('div', 'setup-check');
    check.setAttribute('role', 'status');
    const summary = el('div', 'setup-summary-slot');
    const side = el('div', 'setup-ed-side');
    side.append(message, check, summary);
    const body = el('div', 'setup-ed-body');
    body.append(main, side);
    modal.body.append(body);

    const checkButton = button(undefined, t('setup.ed.check'), 'setup-ed-check');
    const saveAsButton = button(undefined, t('setup.ed.saveas'), 'setup-ed-saveas');
    const saveButton = button('primary', t('setup.ed.save'), 'setup-ed-save');
    const saveLoadButton = button(undefined, t('setup.ed.saveload'), 'setup-ed-saveload');
    modal.foot.append(checkButton, saveAsButton, saveButton, saveLoadButton);

    this.open_ = { modal, text, loadedChip, dirtyChip, message, check, summary };

    text.addEventListener('input', () => this.setDirty(true));
    text.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Tab' || ev.shiftKey || ev.ctrlKey || ev.altKey || ev.metaKey) return;
      // Indentation, not a move to the next control.
      ev.preventDefault();
      ev.stopPropagation();
      text.setRangeText('  ', text.selectionStart, text.selectionEnd, 'end');
      this.setDirty(true);
    });
    modal.panel.addEventListener('keydown', (ev) => {
      if (!(ev.ctrlKey || ev.metaKey) || ev.altKey || ev.key.toLowerCase() !== 's') return;
      ev.preventDefault();
      ev.stopPropagation();
      void this.guarded(() => this.save(''));
    });
    checkButton.addEventListener('click', () => void this.guarded(() => this.check()));
    saveButton.addEventListener('click', () => void this.guarded(() => this.save('')));
    saveAsButton.addEventListener('click', () => void this.guarded(() => this.saveAs()));
    saveLoadButton.addEventListener('click', () => void this.guarded(() => this.saveAndLoad()));
    // The chip follows the setup in force, however it was loaded or unloaded.
    offDevice = this.deps.store.subscribe('device', () => {
      if (this.open_) setHidden(this.open_.loadedChip, this.deps.store.state.device.setupFile !== this.file);
    });
  }

  /** One action at a time: a second press while one runs is ignored. */
  private async guarded(action: () => Promise<unknown>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await action();
    } finally {
      this.busy = false;
    }
  }

  private title(): string {
    return `${t('setup.ed.title')} ${this.file}`;
  }

  private setTitle(): void {
    if (this.open_) setText(this.open_.modal.heading, this.title());
  }

  private setDirty(dirty: boolean): void {
    this.dirty = dirty;
    if (this.open_) setHidden(this.open_.dirtyChip, !dirty);
  }

  private showCheck(check: SetupCheck): void {
    const view = this.open_;
    if (!view) return;
    setFlag(view.text, 'syntax-error', check.error !== '');
    const parts: HTMLElement[] = [];
    if (check.error) {
      const line = el('p', 'setup-check-syntax');
      line.append(el('b', undefined, t('dev.check.syntax')), ` ${check.error}`);
      parts.push(line);
    }
    if (check.errors.length) parts.push(...section(t('setup.ed.errors'), check.errors));
    if (check.unknown.length) parts.push(...section(t('setup.ed.unknown'), check.unknown));
    if (check.warnings.length) parts.push(...section(t('setup.ed.warnings'), check.warnings));
    if (parts.length === 0) parts.push(el('p', undefined, t('setup.ed.ok', check.name)));
    view.check.replaceChildren(...parts);
    view.check.dataset.level = checkLevel(check);
    view.summary.replaceChildren(...(check.error ? [] : [summaryView(check.summary)]));
    if (check.error && check.line > 0) this.selectLine(check.line);
  }

  /** Selects the line and scrolls it to a few lines below the top. */
  private selectLine(line: number): void {
    const text = this.open_?.text;
    if (!text) return;
    const [from, to] = lineSpan(text.value, line);
    text.focus();
    text.setSelectionRange(from, to);
    const lineHeight = parseFloat(getComputedStyle(text).lineHeight) || 18;
    text.scrollTop = Math.max(0, line - 1 - LINES_ABOVE) * lineHeight;
  }

  private async check(): Promise<void> {
    const view = this.open_;
    if (!view) return;
    const check = await this.deps.call('CheckSetupText', view.text.value);
    if (check && this.open_ === view) this.showCheck(check);
  }

  /** Saves the text (under saveAs when given); the answer, or undefined when the call failed. */
  private async save(saveAs: string) {
    const view = this.open_;
    if (!view) return undefined;
    const result = await this.deps.call('SaveSetupText', { file: this.file, saveAs, text: view.text.value });
    if (!result || this.open_ !== view) return undefined;
    this.showCheck(result.check);
    showMessage(view.message, result.message, result.ok ? 'ok' : 'error');
    if (result.ok) {
      this.file = result.file;
      this.setTitle();
      this.setDirty(false);
      this.hooks.saved(result.file);
    }
    return result;
  }

  private async saveAs(): Promise<void> {
    const answer = await this.deps.ask.input({
      text: t('dev.saveas.ask'),
      value: saveAsName(this.file),
      okCaption: t('setup.ed.save'),
    });
    if (answer !== undefined) await this.save(answer.trim());
  }

  private async saveAndLoad(): Promise<void> {
    const saved = await this.save('');
    const view = this.open_;
    if (!saved?.ok || !saved.check.ok || !view) return;
    const result = await this.deps.call('LoadSetup', saved.file);
    if (!result) return;
    showMessage(view.message, loadResultText({ ...result, warnings: [] }), result.ok ? 'ok' : 'error');
    if (result.ok || result.sent) setHidden(view.loadedChip, false);
    await fetchSetpoints(this.deps.store, this.deps.call);
    this.hooks.loaded();
  }

  /** True when there is nothing unsaved, or the user lets it go. */
  private async mayDiscard(): Promise<boolean> {
    if (!this.dirty) return true;
    return this.deps.ask.confirm({ text: t('setup.ed.discard'), okStyle: 'danger', focusCancel: true });
  }

  /** Close button, Escape, a click on the background: asks first when there are unsaved changes. */
  private async close(): Promise<void> {
    if (!(await this.mayDiscard())) return;
    this.setDirty(false);
    this.open_?.modal.close();
  }
}
