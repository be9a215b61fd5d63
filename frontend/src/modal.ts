// Modal panels over a dimmed background. A click on the background or on a
// close button closes the open modals; Escape does the same (wired in main).
// A modal that may hold unsaved work decides itself whether it closes.
//
// Only the top modal can be reached: everything else on the page is inert
// while it is open, a new top modal takes the focus, Tab and Shift+Tab cycle
// inside it, and when it goes the focus returns to where it was before.

import { button, el } from './dom';
import { t } from './i18n';

export interface Modal {
  readonly panel: HTMLElement;
  readonly body: HTMLElement;
  readonly foot: HTMLElement;
  /** The title element; a modal without a title names itself by other text (see `labelledBy`). */
  readonly heading: HTMLElement;
  readonly isOpen: boolean;
  close(): void;
}

export interface ModalOptions {
  title: string;
  className?: string;
  /** Called once when the modal goes, however it was closed. */
  onClose?: () => void;
  /** Drawn above other modals (backend questions). */
  top?: boolean;
  /**
   * Asked instead of closing when the user closes this modal (close button,
   * background, Escape); it calls close() itself when it agrees.
   */
  onCloseRequest?: () => void;
}

interface Entry {
  modal: Modal;
  backdrop: HTMLElement;
  top: boolean;
  requestClose?: () => void;
  /** Where the focus was when the modal opened. */
  returnTo: Element | null;
}

// In opening order.
const open: Entry[] = [];
// The elements this module made inert, so that it only ever undoes its own.
const madeInert = new Set<HTMLElement>();

let lastId = 0;

/** A page-unique id for linking an element to the text that names or describes it. */
export function uniqueId(prefix: string): string {
  lastId += 1;
  return `${prefix}-${lastId}`;
}

export function anyModalOpen(): boolean {
  return open.length > 0;
}

/**
 * Closes the open modals from the top down. A modal that decides itself is
 * asked instead and the ones below it stay; when closing a modal above it
 * already answered the user's request, it is not asked.
 */
export function closeAllModals(): void {
  let closedOne = false;
  for (const entry of [...open].reverse()) {
    if (entry.requestClose) {
      if (!closedOne) entry.requestClose();
      return;
    }
    entry.modal.close();
    closedOne = true;
  }
}

/** The modal the user works in: the newest of the top layer, else the newest. */
function topEntry(): Entry | undefined {
  for (let i = open.length - 1; i >= 0; i--) if (open[i]!.top) return open[i];
  return open.at(-1);
}

/** Makes every child of the body inert except the top modal's backdrop. */
function updateInert(): void {
  const top = topEntry();
  for (const node of madeInert) node.inert = false;
  madeInert.clear();
  if (!top) return;
  for (const child of document.body.children) {
    if (!(child instanceof HTMLElement) || child === top.backdrop || child.inert) continue;
    if (child.tagName === 'SCRIPT') continue;
    child.inert = true;
    madeInert.add(child);
  }
}

const FOCUSABLE =
  'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** The controls inside root that Tab reaches, in document order. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (node) =>
      !(node as HTMLButtonElement).disabled &&
      !node.closest('[inert]') &&
      node.getClientRects().length > 0,
  );
}

/**
 * Where Tab (or Shift+Tab with back) goes among count controls from the one
 * at index (−1: focus is on none of them): round, never out of the list.
 */
export function nextTabIndex(count: number, index: number, back: boolean): number {
  if (count <= 0) return -1;
  if (index < 0) return back ? count - 1 : 0;
  return (index + (back ? count - 1 : 1)) % count;
}

/** Keeps Tab and Shift+Tab inside the top modal; true when the key was taken. */
export function trapTab(ev: KeyboardEvent): boolean {
  const top = topEntry();
  if (!top || ev.key !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey) return false;
  ev.preventDefault();
  const list = focusables(top.modal.panel);
  const next = list[nextTabIndex(list.length, list.indexOf(document.activeElement as HTMLElement), ev.shiftKey)];
  (next ?? top.modal.panel).focus();
  return true;
}

/** Focuses the first control of the body, then of the foot, else the panel itself. */
function focusInitially(modal: Modal): void {
  const target = focusables(modal.body)[0] ?? focusables(modal.foot)[0] ?? modal.panel;
  target.focus();
}

/** True when the modal is the one the user works in (the others are inert). */
export function isTopModal(modal: Modal): boolean {
  return topEntry()?.modal === modal;
}

export function openModal(options: ModalOptions): Modal {
  const backdrop = el('div', options.top ? 'backdrop top' : 'backdrop');
  const panel = el('div', `modal ${options.className ?? ''}`.trim());
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  // Focusable by script only: the fallback target when it has no controls.
  panel.tabIndex = -1;
  const head = el('div', 'modal-head');
  const heading = el('h2', undefined, options.title);
  heading.id = uniqueId('modal-title');
  if (options.title) panel.setAttribute('aria-labelledby', heading.id);
  head.append(heading);
  const closer = button('modal-close', t('btn.close'));
  closer.setAttribute('aria-label', t('btn.close.label'));
  closer.title = t('btn.close.label');
  closer.dataset.close = '';
  head.append(closer);
  const body = el('div', 'modal-body');
  const foot = el('div', 'modal-foot');
  panel.append(head, body, foot);
  backdrop.append(panel);

  let isOpen = true;
  const modal: Modal = {
    panel,
    body,
    foot,
    heading,
    get isOpen() {
      return isOpen;
    },
    close() {
      if (!isOpen) return;
      isOpen = false;
      const wasTop = topEntry() === entry;
      open.splice(open.indexOf(entry), 1);
      backdrop.remove();
      updateInert();
      if (wasTop) restoreFocus(entry);
      options.onClose?.();
    },
  };
  const entry: Entry = {
    modal,
    backdrop,
    top: !!options.top,
    requestClose: options.onCloseRequest,
    returnTo: document.activeElement,
  };
  backdrop.addEventListener('click', (ev) => {
    const target = ev.target as HTMLElement;
    if (target === backdrop || target.closest('[data-close]')) closeAllModals();
  });
  open.push(entry);
  document.body.append(backdrop);
  updateInert();
  // Callers fill the modal after this returns; take the focus once they did.
  queueMicrotask(() => {
    if (isOpen && isTopModal(modal) && !panel.contains(document.activeElement)) focusInitially(modal);
  });
  return modal;
}

/** After the top modal went: back to where the focus was, else into the new top modal. */
function restoreFocus(closed: Entry): void {
  const back = closed.returnTo;
  if (back instanceof HTMLElement && back.isConnected && !back.closest('[inert]')) {
    back.focus({ preventScroll: true });
    if (document.activeElement === back) return;
  }
  const top = topEntry();
  if (top) focusInitially(top.modal);
}
