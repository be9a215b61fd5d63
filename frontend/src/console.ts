// The SCPI tab: a command line with its history on the arrow keys, the lock
// switch (a preference, sent to the backend, which enforces it), sequence
// files, and the communication log, refreshed every second while the tab is
// shown.

import type { SCPILogEntry } from '../gen/contract';
import type { QuestionDialog } from './dialogs';
import { button, el, setAttr, setDisabled, setText } from './dom';
import { Disposables, type Dispose } from './emitter';
import { t } from './i18n';
import type { ViewDeps } from './view';

export const SCPI_TAB = 'scpi';
export const LOG_REFRESH_MS = 1000;
/** The log follows new lines only when it was scrolled to within this of its end. */
export const FOLLOW_SLACK_PX = 24;
export const COPIED_MS = 1500;

/** The commands sent, kept until the page is reloaded. */
export class CommandHistory {
  private readonly items: string[] = [];
  // items.length means past the last: the empty line.
  private at = 0;

  add(command: string): void {
    this.items.push(command);
    this.at = this.items.length;
  }

  /** The previous command; stays on the first. Nothing while the history is empty. */
  up(): string | undefined {
    if (this.items.length === 0) return undefined;
    this.at = Math.max(0, this.at - 1);
    return this.items[this.at];
  }

  /** The next command; past the last an empty line. */
  down(): string {
    this.at = Math.min(this.items.length, this.at + 1);
    return this.items[this.at] ?? '';
  }
}

/** One line per entry: time, direction and content. */
export function logText(entries: readonly SCPILogEntry[]): string {
  return entries.map((e) => `${e.time} ${e.dir} ${e.content}`).join('\n');
}

/** A command that starts with the word *RST, in any case. */
export function isReset(command: string): boolean {
  return /^\*rst(?![\w:])/i.test(command);
}

/** True when the view shows its end (or nearly): new lines then keep it there. */
export function atEnd(view: Pick<HTMLElement, 'scrollTop' | 'scrollHeight' | 'clientHeight'>): boolean {
  return view.scrollHeight - view.scrollTop - view.clientHeight <= FOLLOW_SLACK_PX;
}

/** Copies text to the clipboard, falling back to a selected hidden text area. */
async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // no clipboard access (insecure context, permission): the old way
  }
  const area = el('textarea', 'visually-hidden');
  area.value = text;
  document.body.append(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}

export interface ConsoleDeps extends ViewDeps {
  /** The question dialog for the *RST confirmation. */
  ask: Pick<QuestionDialog, 'confirm'>;
}

export function mountConsole(root: HTMLElement, deps: ConsoleDeps): Dispose {
  const { store, call } = deps;
  const own = new Disposables();
  const history = new CommandHistory();

  const input = el('input', 'console-input');
  input.type = 'text';
  input.autocomplete = 'off';
  input.spellcheck = false;
  setAttr(input, 'aria-label', t('ui.console.input'));
  const send = button('primary console-send', t('ui.console.send'));
  const lockLabel = el('label', 'console-lock');
  lockLabel.title = t('ui.console.lock.title');
  const lock = el('input');
  lock.type = 'checkbox';
  lockLabel.append(lock, ` ${t('ui.console.lock')}`);
  const load = button('console-load', t('btn.loadscpiseq'));
  const copy = button('console-copy', t('btn.copy'));
  const clear = button('console-clear', t('btn.clear'));
  const bar = el('div', 'console-bar');
  bar.append(input, send, lockLabel, load, copy, clear);
  const log = el('pre', 'console-log');
  log.tabIndex = 0;
  setAttr(log, 'aria-label', t('ui.console.log'));
  const box = el('div', 'console');
  box.append(bar, log);
  root.append(box);
  own.add(() => box.remove());

  let loading = false;
  const drawControls = () => {
    const locked = store.state.prefs.consoleLocked;
    lock.checked = locked;
    setAttr(input, 'placeholder', t(locked ? 'ui.console.placeholder.locked' : 'ui.console.placeholder'));
    const connected = store.state.conn.state === 'connected';
    setDisabled(send, !connected);
    setDisabled(load, !connected || loading);
  };

  const refresh = async () => {
    const entries = await call('GetSCPILog');
    if (!entries) return;
    const follow = atEnd(log);
    setText(log, logText(entries));
    if (follow) log.scrollTop = log.scrollHeight;
  };

  // The backend starts locked: tell it the stored choice.
  void call('SetConsoleLocked', store.state.prefs.consoleLocked);
  lock.addEventListener('change', () => {
    store.setPref('consoleLocked', lock.checked);
    void call('SetConsoleLocked', lock.checked);
  });

  const sendLine = async () => {
    const command = input.value.trim();
    if (!command) return;
    if (!store.state.prefs.consoleLocked && isReset(command)) {
      const sure = await deps.ask.confirm({ text: t('ui.console.rst'), okStyle: 'danger', focusCancel: true });
      if (!sure) return;
    }
    history.add(command);
    input.value = '';
    await call('ConsoleSend', command);
    await refresh();
  };
  send.addEventListener('click', () => void sendLine());
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      if (!send.disabled) void sendLine();
    } else if (ev.key === 'ArrowUp') {
      ev.preventDefault();
      const previous = history.up();
      if (previous !== undefined) input.value = previous;
    } else if (ev.key === 'ArrowDown') {
      ev.preventDefault();
      input.value = history.down();
    }
  });

  load.addEventListener('click', async () => {
    loading = true;
    drawControls();
    try {
      const text = await call('LoadSCPISequence');
      if (text !== undefined) await call('ShowDialog', t('dialog.scpiseq.title'), text, 'OK');
    } finally {
      loading = false;
      drawControls();
    }
    await refresh();
  });

  let copiedTimer: ReturnType<typeof setTimeout> | null = null;
  copy.addEventListener('click', async () => {
    if (!log.textContent) return;
    await copyText(log.textContent);
    setText(copy, t('btn.copied'));
    if (copiedTimer) clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => {
      copiedTimer = null;
      setText(copy, t('btn.copy'));
    }, COPIED_MS);
  });
  own.add(() => {
    if (copiedTimer) clearTimeout(copiedTimer);
  });

  clear.addEventListener('click', async () => {
    await call('ClearSCPILog');
    setText(log, '');
  });

  // The log is read only while the tab is shown.
  let timer: ReturnType<typeof setInterval> | null = null;
  const follow = () => {
    const shown = store.state.prefs.tab === SCPI_TAB;
    if (shown && timer === null) {
      void refresh();
      timer = setInterval(() => void refresh(), LOG_REFRESH_MS);
    } else if (!shown && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  own.add(() => {
    if (timer !== null) clearInterval(timer);
  });

  own.add(
    store.subscribe('connection', drawControls),
    store.subscribe('prefs', (key) => {
      if (key === 'consoleLocked') drawControls();
      if (key === 'tab') follow();
    }),
  );
  drawControls();
  follow();
  return () => own.dispose();
}
