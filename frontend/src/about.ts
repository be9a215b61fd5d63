// The About dialog: icon, title, version, author, contact and support links
// (opened by the program in the system browser) and a QR image of the
// support link.

import { call } from './bridge';
import { button, el } from './dom';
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

export function openAbout(store: Store): void {
  const modal = openModal({ title: t('about.title'), className: 'about' });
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
  const ok = button('primary', t('about.ok'));
  ok.dataset.close = '';
  modal.foot.append(ok);
}
