// The header: connection badge and device, then logging, monitoring,
// warnings, "ALL OFF" and the tool buttons. Also the page title.

import { call } from './bridge';
import { badgeLook, connectionText } from './connection';
import { t } from './i18n';
import type { Store } from './state';

export interface HeaderActions {
  showTab: (name: string) => void;
  openConnection: () => void;
  openOptions: () => void;
  openAbout: () => void;
  openHelp: () => void;
}

function part<T extends HTMLElement>(root: ParentNode, selector: string): T {
  const node = root.querySelector<T>(selector);
  if (!node) throw new Error(`${selector} is missing from the header`);
  return node;
}

/** "nick – Railmond", or the program title alone. */
export function pageTitle(nickname: string): string {
  return nickname ? `${nickname} – ${t('top.title')}` : t('top.title');
}

export function mountHeader(root: HTMLElement, store: Store, actions: HeaderActions): () => void {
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

  badge.addEventListener('click', actions.openConnection);
  logChip.addEventListener('click', () => actions.showTab('logging'));
  warnChip.addEventListener('click', () => actions.showTab('warnings'));
  monitor.addEventListener('click', async () => {
    const on = await call('SetMonitoring', !store.state.inst.monitoring);
    if (on !== undefined) store.setMonitoring(on);
  });
  allOff.addEventListener('click', () => void call('AllOutputsOff'));
  part(root, '#compact-button').addEventListener('click', () => store.setPref('compact', true));
  part(root, '#options-button').addEventListener('click', actions.openOptions);
  part(root, '#help-button').addEventListener('click', actions.openHelp);
  part(root, '#about-button').addEventListener('click', actions.openAbout);

  const draw = () => {
    const { conn, device, inst, logging, progress, warnings } = store.state;
    badgeText.textContent = connectionText(conn, Date.now());
    badge.dataset.look = badgeLook(conn);
    demo.hidden = !device.demo;
    profile.textContent = device.profile || conn.profile || '–';
    nickname.textContent = device.nickname ? ` · „${device.nickname}“` : '';
    resource.textContent = conn.resource;
    group.title = conn.idn || device.idn;

    logChip.hidden = !logging;
    logChip.textContent = `● LOG ${progress?.remainingStr ?? ''}`.trimEnd();

    monitor.textContent = inst.monitoring ? `❚❚ ${t('ui.mon.on')}` : `▶ ${t('ui.mon.off')}`;
    monitor.classList.toggle('on', inst.monitoring);
    monitor.disabled = logging;

    warnChip.hidden = warnings <= 0;
    warnChip.textContent = `⚠ ${warnings}`;

    allOff.disabled = conn.state !== 'connected';
    document.title = pageTitle(device.nickname);
  };
  draw();
  return store.subscribeAll(['connection', 'device', 'measurement', 'logging', 'warnings', 'tick'], draw);
}
