// Start-up of the page and the wiring of its parts. Everything set up here
// (subscriptions, timers, listeners, mounted views) is kept in `page` and
// undone when the page goes away.

import './style.css';

import { openAbout } from './about';
import { OutputActions } from './actions';
import { fetchStart, poll, subscribeBackend } from './backend';
import { call, on, onCallFailed } from './bridge';
import { mountCompactView } from './compact_view';
import { SCPI_TAB, mountConsole } from './console';
import { mountLostBanner, openConnectionDetails } from './connection';
import { mountDeviceView } from './device_view';
import { backendQuestions, listenForBackendDialogs, questions } from './dialogs';
import { el, part } from './dom';
import { Disposables } from './emitter';
import { mountFrontView } from './front_view';
import { GRAPH_HIDDEN, GRAPH_SHOWN, mountGraphView } from './graph_view';
import { mountHeader, mountWarningsBadge } from './header';
import { applyTexts, setCatalogue, t } from './i18n';
import { mountMiscTab, mountStatusTab, mountWarningsTab } from './info_tabs';
import { mountLoggingView } from './logging_view';
import { anyModalOpen, closeAllModals, trapTab } from './modal';
import { collectToasts, mountStatusLine, noticeArrived, pageToasts } from './notices';
import { openOptions } from './options';
import { pagePrefsSaver, readPrefs } from './prefs';
import { TAB_SHOWN, mountSettingsView } from './settings_view';
import { type Notice, store } from './state';
import { SetupDialogs, mountSetupButton } from './setups_menu';
import { PANEL, Tabs, escapeAction } from './tabs';
import type { ViewDeps } from './view';

const POLL_MS = 3000;
const TICK_MS = 1000;

const page = new Disposables();

function element(id: string): HTMLElement {
  return part(document, `#${id}`);
}

const toasts = pageToasts(element('toasts'));
page.add(() => toasts.clear());

function report(level: Notice['level'], code: string, text: string): void {
  noticeArrived(store, toasts, { level, code, text, timeMs: Date.now() });
}

function wire(): void {
  const tabs = new Tabs(element('tabs'), store);
  tabs.add(PANEL, element('tab-panel'));
  const graphTab = element('tab-graph');
  tabs.add('graph', graphTab, {
    visible: (shown) => graphTab.dispatchEvent(new Event(shown ? GRAPH_SHOWN : GRAPH_HIDDEN)),
  });
  tabs.add('logging', element('tab-logging'));
  const settingsTab = element('tab-config');
  tabs.add('config', settingsTab, {
    visible: (shown) => {
      if (shown) settingsTab.dispatchEvent(new Event(TAB_SHOWN));
    },
  });
  const saver = pagePrefsSaver(() => store.state.prefs);
  page.add(
    store.subscribe('prefs', () => saver.changed()),
    () => saver.flush(),
    // Toasts would cover the small window: the compact view collects them.
    store.subscribe('prefs', (key) => {
      if (key === 'compact' && store.state.prefs.compact) collectToasts(store, toasts);
    }),
  );

  page.listen(document, 'keydown', (ev) => {
    if (backendQuestions.handleKey(ev) || questions.handleKey(ev) || trapTab(ev)) return;
    if (ev.key !== 'Escape') return;
    const action = escapeAction(anyModalOpen(), tabs.current);
    if (action === 'close-dialogs') closeAllModals();
    else if (action === 'panel') tabs.show(PANEL);
  });

  const setups = new SetupDialogs({ store, call, ask: questions });
  const deps: ViewDeps = {
    store,
    call,
    actions: new OutputActions({ store, call, ask: questions, openSetupEditor: (file) => setups.openEditor(file) }),
    showTab: (name) => tabs.show(name),
  };
  page.add(
    mountHeader(element('header'), {
      ...deps,
      openConnection: () => openConnectionDetails(store),
      openOptions: () => openOptions(store),
      openAbout: () => openAbout(store),
      openHelp: async () => {
        const result = await call('OpenHelpFile');
        if (result !== undefined && result !== t('set.ok')) report('warn', 'help', result);
      },
    }),
    mountLostBanner(element('connlost-banner'), deps),
    mountStatusLine(element('status-bar'), deps),
  );
  for (const [name, mount] of [
    ['status', mountStatusTab],
    ['warnings', mountWarningsTab],
    ['misc', mountMiscTab],
  ] as const) {
    const content = element(`tab-${name}`);
    const view = mount(content, deps);
    tabs.add(name, content, { visible: view.visible });
    page.add(view.dispose);
  }
  const warningsTab = tabs.button('warnings');
  if (warningsTab) page.add(mountWarningsBadge(warningsTab, deps));
  page.add(
    mountFrontView(element('tab-panel'), deps),
    mountSetupButton(element('front-setup-slot'), { store, call, ask: questions }, setups),
    mountGraphView(graphTab, deps),
    mountLoggingView(element('tab-logging'), deps),
    mountCompactView(document.body, deps),
    mountSettingsView(settingsTab, { ...deps, ask: questions }),
  );
  tabs.add(SCPI_TAB, element('tab-scpi'));
  page.add(mountConsole(element('tab-scpi'), { ...deps, ask: questions }));

  const deviceTab = el('section', 'tab-content');
  deviceTab.id = 'tab-device';
  element('content').append(deviceTab);
  let deviceShown: (() => void) | null = null;
  tabs.add('device', deviceTab, { visible: (shown) => shown && deviceShown?.() });
  page.add(
    mountDeviceView(deviceTab, {
      ...deps,
      ask: questions,
      isCurrent: () => tabs.current === 'device',
      onShown: (fn) => {
        deviceShown = fn;
        return () => (deviceShown = null);
      },
    }),
  );
  tabs.show(PANEL);
}

async function start(): Promise<void> {
  onCallFailed((_op, message) => report('error', 'call', message));
  page.listen(window, 'error', (ev) => {
    const message = ev.message || String(ev.error);
    if (!message.includes('ResizeObserver loop')) report('error', 'ui', `UI: ${message}`);
  });
  page.listen(window, 'unhandledrejection', (ev) => {
    const reason: unknown = ev.reason;
    report('error', 'ui', `UI: ${reason instanceof Error ? reason.message : String(reason)}`);
  });

  setCatalogue((await call('GetTranslations')) ?? {});
  store.state.prefs = readPrefs(await call('GetUIPrefs'));
  page.add(
    subscribeBackend(on, store, call, (notice) => noticeArrived(store, toasts, notice)),
    listenForBackendDialogs(),
  );
  await fetchStart(store, call);
  page.interval(() => void poll(store, call), POLL_MS);
  page.interval(() => store.notify('tick'), TICK_MS);

  const language = store.state.device.language || 'en';
  store.state.lang = language;
  document.documentElement.lang = language;
  applyTexts(document);

  wire();
}

// Leaving the page ends its subscriptions (and with them the event stream)
// and timers; a page the browser brings back from its cache starts afresh.
window.addEventListener('pagehide', () => page.dispose());
window.addEventListener('pageshow', (ev) => {
  if (ev.persisted) location.reload();
});

start().catch((err: unknown) => {
  console.error(err);
  const block = el('div', 'init-failed', `Init failed: ${err instanceof Error ? err.message : String(err)}`);
  document.body.append(block);
});
