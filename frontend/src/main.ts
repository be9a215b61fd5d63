// Start-up of the page and the wiring of its parts.

import './style.css';

import { call, on, onCallFailed } from './bridge';
import { mountCompactView } from './compact_view';
import { mountLostBanner, openConnectionDetails } from './connection';
import { backendQuestions, listenForBackendDialogs, questions } from './dialogs';
import { openAbout } from './about';
import { mountFrontView } from './front_view';
import { mountHeader } from './header';
import { applyTexts, setCatalogue, t } from './i18n';
import { el } from './dom';
import { anyModalOpen, closeAllModals } from './modal';
import { mountStatusLine, noticeArrived, pageToasts } from './notices';
import { openOptions } from './options';
import { pagePrefsSaver, readPrefs } from './prefs';
import { fetchSetpoints } from './setpoint_editor';
import { type Notice, store } from './state';
import { PANEL, Tabs, escapeAction } from './tabs';

const POLL_MS = 3000;
const TICK_MS = 1000;

function element(id: string): HTMLElement {
  const node = document.getElementById(id);
  if (!node) throw new Error(`#${id} is missing from the page`);
  return node;
}

const toasts = pageToasts(element('toasts'));

function report(level: Notice['level'], code: string, text: string): void {
  noticeArrived(store, toasts, { level, code, text, timeMs: Date.now() });
}

async function fetchDevice(): Promise<void> {
  const device = await call('GetDeviceInfo');
  if (device) store.setDevice(device);
}

function subscribeBackend(): void {
  on('connection', (conn) => {
    if (store.setConnection(conn)) {
      void fetchDevice();
      void fetchSetpoints();
    }
  });
  on('profile', (device) => store.setDevice(device));
  on('measurement', (inst) => store.setInstrument(inst));
  on('notice', (notice) => noticeArrived(store, toasts, notice));
  on('monitoring-state', (running) => store.setMonitoring(running));
  on('logging-state', (logging) => store.setLogging(logging));
  on('logging-ended', () => store.loggingEnded());
  on('progress-update', (progress) => store.setProgress(progress));
  on('warnings-count', (count) => store.setWarnings(count));
  on('graph-refresh', () => store.notify('graph-refresh'));
  listenForBackendDialogs();
}

async function poll(): Promise<void> {
  const conn = await call('GetConnectionState');
  if (!conn || !store.pollConnection(conn)) return;
  await fetchDevice();
  if (conn.state === 'connected') await fetchSetpoints();
}

function wire(): void {
  const tabs = new Tabs(element('tabs'), store);
  tabs.add(PANEL, element('tab-panel'));
  const saver = pagePrefsSaver(() => store.state.prefs);
  store.subscribe('prefs', () => saver.changed());

  document.addEventListener('keydown', (ev) => {
    if (backendQuestions.handleKey(ev) || questions.handleKey(ev)) return;
    if (ev.key !== 'Escape') return;
    const action = escapeAction(anyModalOpen(), tabs.current);
    if (action === 'close-dialogs') closeAllModals();
    else if (action === 'panel') tabs.show(PANEL);
  });

  mountHeader(element('header'), store, {
    showTab: (name) => tabs.show(name),
    openConnection: () => openConnectionDetails(store),
    openOptions: () => openOptions(store),
    openAbout: () => openAbout(store),
    openHelp: async () => {
      const result = await call('OpenHelpFile');
      if (result !== undefined && result !== t('set.ok')) report('warn', 'help', result);
    },
  });
  mountLostBanner(element('connlost-banner'), store);
  mountStatusLine(element('status-line'), element('cycle-info'), store);
  const warningsTab = tabs.button('warnings');
  if (warningsTab) {
    const badge = el('span', 'tab-badge');
    warningsTab.append(badge);
    const draw = () => {
      badge.hidden = store.state.warnings <= 0;
      badge.textContent = `⚠ ${store.state.warnings}`;
    };
    draw();
    store.subscribe('warnings', draw);
  }
  mountFrontView(element('tab-panel'));
  mountCompactView(document.body, { showTab: (name) => tabs.show(name) });
  tabs.show(PANEL);
}

async function start(): Promise<void> {
  onCallFailed((_op, message) => report('error', 'call', message));
  window.addEventListener('error', (ev) => {
    const message = ev.message || String(ev.error);
    if (!message.includes('ResizeObserver loop')) report('error', 'ui', `UI: ${message}`);
  });
  window.addEventListener('unhandledrejection', (ev) => {
    const reason: unknown = ev.reason;
    report('error', 'ui', `UI: ${reason instanceof Error ? reason.message : String(reason)}`);
  });

  setCatalogue((await call('GetTranslations')) ?? {});
  store.state.prefs = readPrefs(await call('GetUIPrefs'));
  subscribeBackend();

  const [device, conn, inst, notices] = await Promise.all([
    call('GetDeviceInfo'),
    call('GetConnectionState'),
    call('GetInstrumentState'),
    call('GetNotices'),
  ]);
  if (device) store.state.device = device;
  if (conn) store.state.conn = conn;
  if (inst) {
    store.setInstrument(inst);
    store.state.logging = inst.logging;
  }
  // Notices that arrived as events meanwhile are in the fetched list too.
  store.setNotices(notices ?? []);

  setInterval(() => void poll(), POLL_MS);
  setInterval(() => store.notify('tick'), TICK_MS);
  if (store.state.conn.state === 'connected') void fetchSetpoints();

  const language = store.state.device.language || 'en';
  store.state.lang = language;
  document.documentElement.lang = language;
  applyTexts(document);

  wire();
}

start().catch((err: unknown) => {
  console.error(err);
  const block = el('div', 'init-failed', `Init failed: ${err instanceof Error ? err.message : String(err)}`);
  document.body.append(block);
});
