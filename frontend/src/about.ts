// The About dialog: icon, title, version, author, contact and support links
// (opened by the program in the system browser), a QR image of the support
// link, and the switch of the debug mode.

import { call } from './bridge';
import { button, el, setHidden, setText } from './dom';
import type { Dispose } from './emitter';
import { t } from './i18n';
import { openModal } from './modal';
import { qrSvg } from './qr';
import type { Store } from './state';

// Placeholders until the product's own addresses are fixed.
export const CONTACT_URL = 'https://railmond.example/contact';
export const SUPPORT_URL = 'https://railmond.example/support';

const ICON_PREFIX = 'data:image/png;base64,';

function link(text: string, address: string): HTMLAnchorElement {
  const a = el('a', 'about-link', text);
  a.href = address;
  a.addEventListener('click', (ev) => {
    ev.preventDefault();
    void call('OpenLink', address);
  });
  return a;
}

/** The debug mode's switch, its file and folder, and why it is off when it failed. */
function mountDebugSection(root: HTMLElement, store: Store): Dispose {
  const box = el('fieldset', 'about-debug');
  const label = el('label', 'about-debug-switch');
  const check = el('input');
  check.type = 'checkbox';
  label.append(check, ` ${t('about.debug')}`);
  const file = el('p', 'about-debug-file');
  const folder = button('about-debug-folder', t('about.debug.folder'));
  const error = el('p', 'about-debug-error');
  box.append(label, el('p', 'about-debug-hint', t('about.debug.hint')), file, folder, error);
  root.append(box);

  const draw = () => {
    const state = store.state.debug;
    check.checked = state?.enabled ?? false;
    const withFile = !!state?.enabled && !!state.file;
    setText(file, withFile ? t('about.debug.file', state.file) : '');
    setHidden(file, !withFile);
    setHidden(folder, !withFile);
    setText(error, state?.error ?? '');
    setHidden(error, !state?.error);
  };
  check.addEventListener('change', async () => {
    check.disabled = true;
    const state = await call('SetDebug', check.checked);
    check.disabled = false;
    if (state) store.setDebug(state);
    else draw();
  });
  folder.addEventListener('click', async () => {
    const failed = await call('OpenDebugFolder');
    const state = store.state.debug;
    if (failed && state) store.setDebug({ ...state, error: failed });
  });
  void call('GetDebugState').then((state) => state && store.setDebug(state));
  draw();
  return store.subscribe('debug', draw);
}

export function openAbout(store: Store): void {
  let undo: Dispose = () => {};
  const modal = openModal({ title: t('about.title'), className: 'about', onClose: () => undo() });
  const icon = el('img', 'about-icon');
  icon.alt = '';
  icon.hidden = true;
  void call('GetAboutIcon').then((src) => {
    if (src?.startsWith(ICON_PREFIX)) {
      icon.src = src;
      icon.hidden = false;
    }
  });
  const contact = el('p');
  contact.append(link(CONTACT_URL, CONTACT_URL));
  const support = el('p');
  support.append(`${t('about.support')}: `, link(SUPPORT_URL, SUPPORT_URL));
  const qr = el('div', 'about-qr');
  qr.append(qrSvg(SUPPORT_URL));
  modal.body.append(
    icon,
    el('h3', 'about-title', t('about.title')),
    el('p', 'about-version', t('about.version', store.state.device.version)),
    el('p', 'about-author', t('about.author')),
    contact,
    support,
    qr,
  );
  undo = mountDebugSection(modal.body, store);
  const ok = button('primary', t('about.ok'));
  ok.dataset.close = '';
  modal.foot.append(ok);
}
