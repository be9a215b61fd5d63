// The connection as the page shows it: the badge text and look, the
// connection details dialog, and the banner after a loss while outputs were on.

import { call } from './bridge';
import { channelTitles } from './channels';
import { button, el, setHidden, setText } from './dom';
import { ageText, dateTime, secondsUntil } from './format';
import { FrameBatch } from './frame';
import { hasText, t } from './i18n';
import { openModal } from './modal';
import { type ConnectionInfo, type PageState, type Store, lostOutputs } from './state';
import type { Mount } from './view';

/** The connection text of the badge and the details. */
export function connectionText(conn: ConnectionInfo, nowMs: number): string {
  if (conn.state === 'connected') return t('ui.conn.connected');
  if (conn.nextRetryMs > nowMs) return t('ui.conn.retryin', secondsUntil(conn.nextRetryMs, nowMs));
  switch (conn.state) {
    case 'lost':
      return t('ui.conn.lost');
    case 'reconnecting':
      return t('ui.conn.reconnecting');
    case 'connecting':
      return t('ui.conn.connecting');
    default:
      return t('ui.conn.disconnected');
  }
}

export type BadgeLook = 'connected' | 'error' | 'connecting';

/** Connected; a red frame while a last error is known; else waiting. */
export function badgeLook(conn: ConnectionInfo): BadgeLook {
  if (conn.state === 'connected') return 'connected';
  return conn.lastError ? 'error' : 'connecting';
}

/** The rows of the connection details: caption key and value. */
export function detailRows(conn: ConnectionInfo, nowMs: number): [string, string][] {
  const rows: [string, string][] = [
    ['ui.conn.state', connectionText(conn, nowMs)],
    ['ui.conn.resource', conn.resource],
    ['label.device', conn.idn || '—'],
    ['ui.conn.profile', conn.profile],
    [
      'ui.conn.lastok',
      conn.lastOkMs > 0 ? `${dateTime(conn.lastOkMs)} (${ageText(nowMs - conn.lastOkMs)})` : '—',
    ],
    ['ui.conn.reconnects', String(conn.reconnects)],
  ];
  if (conn.state !== 'connected') rows.push(['ui.conn.attempt', String(conn.attempt)]);
  if (conn.lastError) {
    rows.push(['ui.conn.error', conn.lastError]);
    const hint = `ui.connerr.${conn.errorCode}`;
    if (conn.errorCode && hasText(hint)) rows.push(['ui.conn.hint', t(hint)]);
  }
  return rows;
}

/** Opens the details; they refresh every second and on every connection change while open. */
export function openConnectionDetails(store: Store): void {
  let dispose = () => {};
  const modal = openModal({ title: t('ui.conn.title'), className: 'conn-details', onClose: () => dispose() });
  const list = el('dl', 'conn-rows');
  modal.body.append(list);
  const draw = () => {
    list.replaceChildren(
      ...detailRows(store.state.conn, Date.now()).flatMap(([key, value]) => [
        el('dt', undefined, t(key)),
        el('dd', undefined, value),
      ]),
    );
  };
  const reconnect = button('primary', t('ui.conn.reconnect'));
  reconnect.addEventListener('click', () => void call('Reconnect'));
  modal.foot.append(reconnect);
  dispose = store.subscribeAll(['tick', 'connection'], draw);
  draw();
}

/** The connection-lost banner's text; empty while it is not shown. */
export function lostBannerText(state: Pick<PageState, 'conn' | 'outputsOn' | 'device'>): string {
  const lost = lostOutputs(state);
  return lost.length ? t('ui.connlost.banner', channelTitles(lost, state.device.channels)) : '';
}

/** The red banner under the header (root). */
export const mountLostBanner: Mount = (banner, { store }) => {
  const draw = () => {
    const text = lostBannerText(store.state);
    setText(banner, text);
    setHidden(banner, text === '');
  };
  const frame = new FrameBatch(draw);
  draw();
  const off = store.subscribeAll(['connection', 'measurement', 'device'], frame.schedule);
  return () => {
    off();
    frame.cancel();
    banner.textContent = '';
    banner.hidden = true;
  };
};
