// The header: connection badge and device, then logging, monitoring,
// warnings, "ALL OFF" and the tool buttons. Also the page title, and the
// warnings count on the warnings tab.

import { badgeLook, connectionText } from './connection';
import { el, part, setData, setDisabled, setFlag, setHidden, setText, setTitle } from './dom';
import { Disposables } from './emitter';
import { FrameBatch } from './frame';
import { t } from './i18n';
import type { Mount, ViewDeps } from './view';

export interface HeaderDeps extends ViewDeps {
  openConnection: () => void;
  openOptions: () => void;
  openAbout: () => void;
  openHelp: () => void;
}

/** "nick – Railmond", or the program title alone. */
export function pageTitle(nickname: string): string {
  return nickname ? `${nickname} – ${t('top.title')}` : t('top.title');
}

/** Draws into the header the page frame holds. */
export const mountHeader: Mount<HeaderDeps> = (root, deps) => {
  const { store } = deps;
  const badge = part<HTMLButtonElement>(root, '#conn-badge');
  const badgeText = part(root, '#conn-text');
  const group = part(root, '#conn-group');
  const demo = part(root, '#demo-badge');
  const profile = part(root, '#profile-name');
  const nickname = part(root, '#nickname');
  const resource = part(root, '#resource');
  const logChip = part<HTMLButtonElement>(root, '#log-chip');
  const monitor = part<HTMLButtonElement>(root, '#mon-button');
  const warnChip = part<HTMLButtonElement>(root, '#warn-chip');
  const allOff = part<HTMLButtonElement>(root, '#all-off');

  const own = new Disposables();
  own.listen(badge, 'click', deps.openConnection);
  own.listen(logChip, 'click', () => deps.showTab('logging'));
  own.listen(warnChip, 'click', () => deps.showTab('warnings'));
  own.listen(monitor, 'click', async () => {
    const on = await deps.call('SetMonitoring', !store.state.inst.monitoring);
    if (on !== undefined) store.setMonitoring(on);
  });
  own.listen(allOff, 'click', () => deps.actions.allOff());
  own.listen(part(root, '#compact-button'), 'click', () => store.setPref('compact', true));
  own.listen(part(root, '#options-button'), 'click', deps.openOptions);
  own.listen(part(root, '#help-button'), 'click', deps.openHelp);
  own.listen(part(root, '#about-button'), 'click', deps.openAbout);

  const draw = () => {
    const { conn, device, inst, logging, progress, warnings } = store.state;
    setText(badgeText, connectionText(conn, Date.now()));
    setData(badge, 'look', badgeLook(conn));
    setHidden(demo, !device.demo);
    setText(profile, device.profile || conn.profile || '–');
    setText(nickname, device.nickname ? ` · „${device.nickname}“` : '');
    setText(resource, conn.resource);
    setTitle(group, conn.idn || device.idn);

    setHidden(logChip, !logging);
    setText(logChip, `● LOG ${progress?.remainingStr ?? ''}`.trimEnd());

    setText(monitor, inst.monitoring ? `❚❚ ${t('ui.mon.on')}` : `▶ ${t('ui.mon.off')}`);
    setFlag(monitor, 'on', inst.monitoring);
    setDisabled(monitor, logging);

    setHidden(warnChip, warnings <= 0);
    setText(warnChip, `⚠ ${warnings}`);

    setDisabled(allOff, conn.state !== 'connected');
    const title = pageTitle(device.nickname);
    if (document.title !== title) document.title = title;
  };
  const frame = new FrameBatch(draw);
  draw();
  own.add(
    store.subscribeAll(['connection', 'device', 'measurement', 'logging', 'warnings', 'tick'], frame.schedule),
    frame.cancel,
  );
  return () => own.dispose();
};

/** The count of triggered warnings on the warnings tab's button (root). */
export const mountWarningsBadge: Mount = (root, { store }) => {
  const badge = el('span', 'tab-badge');
  root.append(badge);
  const draw = () => {
    setHidden(badge, store.state.warnings <= 0);
    setText(badge, `⚠ ${store.state.warnings}`);
  };
  draw();
  const off = store.subscribe('warnings', draw);
  return () => {
    off();
    badge.remove();
  };
};
