// Modal panels over a dimmed background. A click on the background or on a
// close button closes every open modal; Escape does the same (wired in main).

import { button, el } from './dom';
import { t } from './i18n';

export interface Modal {
  readonly panel: HTMLElement;
  readonly body: HTMLElement;
  readonly foot: HTMLElement;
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
}

const open = new Set<Modal>();

export function anyModalOpen(): boolean {
  return open.size > 0;
}

export function closeAllModals(): void {
  for (const modal of [...open]) modal.close();
}

export function openModal(options: ModalOptions): Modal {
  const backdrop = el('div', options.top ? 'backdrop top' : 'backdrop');
  const panel = el('div', `modal ${options.className ?? ''}`.trim());
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  const head = el('div', 'modal-head');
  head.append(el('h2', undefined, options.title));
  const closer = button('modal-close', t('btn.close'));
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
    get isOpen() {
      return isOpen;
    },
    close() {
      if (!isOpen) return;
      isOpen = false;
      open.delete(modal);
      backdrop.remove();
      options.onClose?.();
    },
  };
  backdrop.addEventListener('click', (ev) => {
    const target = ev.target as HTMLElement;
    if (target === backdrop || target.closest('[data-close]')) closeAllModals();
  });
  open.add(modal);
  document.body.append(backdrop);
  return modal;
}
