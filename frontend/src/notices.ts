// Notices on the page: the status line with the latest one, the message
// history, and toasts for warnings and errors.

import { button, el, part, setText, setTitle } from './dom';
import { Disposables } from './emitter';
import { clockTime, dateTime } from './format';
import { FrameBatch } from './frame';
import { t } from './i18n';
import { openModal } from './modal';
import type { Notice, Store } from './state';
import type { Mount } from './view';

export const MAX_TOASTS = 4;
export const TOAST_MS = { error: 12_000, other: 6_000 } as const;

export interface Toast {
  notice: Notice;
  timer: unknown;
}

export interface ToastDeps {
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
  /** Told whenever the list of shown toasts changed. */
  changed: (shown: readonly Toast[]) => void;
}

/** The toasts shown: at most four, each for its own time. */
export class ToastQueue {
  private readonly shown: Toast[] = [];

  constructor(private readonly deps: ToastDeps) {}

  get toasts(): readonly Toast[] {
    return this.shown;
  }

  add(notice: Notice): void {
    const toast: Toast = { notice, timer: null };
    toast.timer = this.deps.setTimer(
      () => this.remove(toast),
      notice.level === 'error' ? TOAST_MS.error : TOAST_MS.other,
    );
    this.shown.push(toast);
    while (this.shown.length > MAX_TOASTS) {
      const oldest = this.shown.shift()!;
      this.deps.clearTimer(oldest.timer);
    }
    this.deps.changed(this.shown);
  }

  /** Removes every toast and its timer. */
  clear(): void {
    for (const toast of this.shown.splice(0)) this.deps.clearTimer(toast.timer);
    this.deps.changed(this.shown);
  }

  remove(toast: Toast): void {
    const at = this.shown.indexOf(toast);
    if (at < 0) return;
    this.shown.splice(at, 1);
    this.deps.clearTimer(toast.timer);
    this.deps.changed(this.shown);
  }
}

/**
 * Takes a new notice: stores it; one that is not "info" becomes a toast, or,
 * while the compact view is shown, is collected for its warning button.
 */
export function noticeArrived(store: Store, toasts: Pick<ToastQueue, 'add'>, notice: Notice): void {
  if (notice.level !== 'info') {
    if (store.state.prefs.compact) store.state.compactNotices.push(notice);
    else toasts.add(notice);
  }
  store.addNotice(notice);
}

/**
 * Entering the compact view: the toasts shown go to the notices collected for
 * its warning button, as new ones do while it is shown.
 */
export function collectToasts(store: Store, toasts: Pick<ToastQueue, 'toasts' | 'clear'>): void {
  if (toasts.toasts.length === 0) return;
  store.state.compactNotices.push(...toasts.toasts.map((toast) => toast.notice));
  toasts.clear();
  store.notify('notice');
}

/** Draws the toasts into their corner. */
export function pageToasts(corner: HTMLElement): ToastQueue {
  const queue: ToastQueue = new ToastQueue({
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    changed: (shown) => {
      corner.replaceChildren(
        ...shown.map((toast) => {
          const box = el('div', `toast ${toast.notice.level}`);
          const closer = button('toast-close', t('btn.close'));
          closer.setAttribute('aria-label', t('btn.close.label'));
          closer.title = t('btn.close.label');
          closer.addEventListener('click', () => queue.remove(toast));
          box.append(el('span', 'toast-text', toast.notice.text), closer);
          return box;
        }),
      );
    },
  });
  return queue;
}

/** The latest notice as "hh:mm:ss  text". */
export function statusText(notice: Notice | undefined): string {
  return notice ? `${clockTime(notice.timeMs)}  ${notice.text}` : '';
}

/** "cycle … ms · last value …", each part only when known. */
export function cycleText(cycleMs: number, lastMs: number): string {
  const parts: string[] = [];
  if (cycleMs > 0) parts.push(t('ui.cycle', cycleMs));
  if (lastMs > 0) parts.push(t('ui.lastmeas', clockTime(lastMs)));
  return parts.join(' · ');
}

/**
 * The status bar (root): the latest notice, a button that opens the history,
 * and the cycle line. A screen reader hears each new notice's text, politely,
 * from a live region beside the button (a button's own content is not
 * announced as it changes).
 */
export const mountStatusLine: Mount = (root, { store }) => {
  const line = part(root, '#status-line');
  const live = part(root, '#status-live');
  const cycle = part(root, '#cycle-info');
  // Only notices that arrive from now on are announced.
  let announced: Notice | undefined = store.state.notices.at(-1);
  const drawNotice = () => {
    const latest = store.state.notices.at(-1);
    setText(line, statusText(latest));
    line.dataset.level = latest?.level ?? '';
    setTitle(line, t('ui.notice.history'));
    if (latest && latest !== announced) {
      announced = latest;
      live.textContent = latest.text;
    }
  };
  const drawCycle = () => {
    setText(cycle, cycleText(store.state.inst.cycleMs, store.state.inst.timeMs));
  };
  const cycleFrame = new FrameBatch(drawCycle);
  const own = new Disposables();
  own.listen(line, 'click', () => openHistory(store));
  drawNotice();
  drawCycle();
  own.add(store.subscribe('notice', drawNotice), store.subscribe('measurement', cycleFrame.schedule), cycleFrame.cancel);
  return () => own.dispose();
};

/** All notices, newest first. */
export function openHistory(store: Store): void {
  const modal = openModal({ title: t('ui.notice.history'), className: 'history' });
  const notices = [...store.state.notices].reverse();
  if (!notices.length) {
    modal.body.append(el('p', undefined, '—'));
    return;
  }
  const list = el('ol', 'history-list');
  for (const n of notices) {
    const item = el('li', n.level);
    item.append(el('time', undefined, dateTime(n.timeMs)), el('span', undefined, n.text));
    list.append(item);
  }
  modal.body.append(list);
}
