// The compact view: the whole page replaced by a small panel with one row
// per channel, shown in a small (optionally always-on-top) window.

import './front.css';

import { channelColour, channelName, channelTitles } from './channels';
import { badgeLook } from './connection';
import { button, el, keepFocus, setData, setDisabled, setFlag, setHidden, setText, setTitle } from './dom';
import {
  COMPACT_WIDTH,
  compactHeight,
  compactRowHidden,
  compactTimer,
  compactWarning,
  isKnownOff,
} from './front_logic';
import { FrameBatch } from './frame';
import { t } from './i18n';
import { openHistory } from './notices';
import { channelState, currentStaleReason, drawModeMark, drawReading, isConnected } from './readout';
import { lostOutputs } from './state';
import type { Mount, ViewDeps } from './view';

/** While the page shows the compact view, the body carries this class. */
const BODY_CLASS = 'compact-mode';

class Row {
  readonly node: HTMLElement;
  private readonly name = el('span', 'c-name');
  private readonly label = el('span', 'c-label');
  private readonly mode = el('span', 'mode-mark');
  private readonly vDigits = el('span', 'digits');
  private readonly vUnit = el('span', 'unit');
  private readonly iDigits = el('span', 'digits');
  private readonly iUnit = el('span', 'unit');

  constructor(
    readonly channel: number,
    private readonly deps: ViewDeps,
  ) {
    this.node = el('div', 'compact-row');
    this.node.dataset.ch = String(channel);
    this.node.style.setProperty('--ch', channelColour(channel));
    const names = el('div', 'c-names');
    names.append(this.name, this.label);
    const volts = el('span', 'c-value volts');
    volts.append(this.vDigits, this.vUnit);
    const amps = el('span', 'c-value amps');
    amps.append(this.iDigits, this.iUnit);
    this.node.append(names, this.mode, volts, amps);
    // A row opens the label chooser: by double click, or focused by Enter or Space.
    this.node.tabIndex = 0;
    this.node.setAttribute('role', 'button');
    this.node.setAttribute('aria-haspopup', 'dialog');
    this.node.addEventListener('dblclick', () => void deps.actions.chooseLabel(channel));
    this.node.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' && ev.key !== ' ') return;
      ev.preventDefault();
      void deps.actions.chooseLabel(channel);
    });
  }

  /** Draws the row; true when it is visible. */
  update(stale: boolean): boolean {
    const s = this.deps.store.state;
    const { device, prefs } = s;
    const info = device.channels.find((c) => c.channel === this.channel);
    const st = channelState(s, this.channel);
    const hidden = compactRowHidden(st, prefs.compactOnlyOn);
    setHidden(this.node, hidden);
    setFlag(this.node, 'off', isKnownOff(st));
    setFlag(this.node, 'stale', stale);
    setText(this.name, channelName(this.channel, device.channels));
    setText(this.label, info?.label ?? '');
    setTitle(this.node, t('labels.hint'));
    drawModeMark(this.mode, st?.mode ?? '');
    drawReading(s, this.vDigits, this.vUnit, st, 'voltage');
    drawReading(s, this.iDigits, this.iUnit, st, 'current');
    return !hidden;
  }
}

/** Mounts the compact panel into root (hidden until the preference asks); returns the disposer. */
export const mountCompactView: Mount = (root, deps) => {
  const { actions, call, store } = deps;
  const panel = el('div', 'compact');
  panel.id = 'compact';
  panel.hidden = true;

  const bar = el('div', 'compact-bar');
  const dot = el('span', 'c-dot');
  const title = el('span', 'c-title');
  const warn = button('c-warn', undefined, 'compact-warn');
  const off = button('c-off', 'OFF', 'compact-off');
  const exit = button('c-exit', '⤢', 'compact-exit');
  exit.setAttribute('aria-label', t('ui.compact.exit'));
  bar.append(dot, title, warn, off, exit);

  const rowsBox = el('div', 'compact-rows');
  // With only the outputs that are on listed and none on, an empty panel
  // would look broken: it says so instead.
  const noneOn = el('div', 'compact-none');
  noneOn.id = 'compact-none';
  const timer = el('div', 'compact-timer');
  timer.id = 'compact-timer';
  panel.append(bar, rowsBox, noneOn, timer);
  root.append(panel);

  let rows: Row[] = [];
  // What the window was last sized for; null while the compact view is not shown.
  let sent: { rows: number; timer: boolean; onTop: boolean } | null = null;
  let shown = false;

  off.addEventListener('click', () => actions.allOff());
  exit.addEventListener('click', () => store.setPref('compact', false));
  warn.addEventListener('click', () => {
    const collected = store.state.compactNotices.length > 0;
    store.state.compactNotices = [];
    store.setPref('compact', false);
    if (store.state.warnings > 0) deps.showTab('warnings');
    else if (collected) openHistory(store);
  });

  // Rows are kept while their channel stays, so that the device info that
  // arrives again (every "profile" event) leaves the focus where it was.
  const rebuild = () => {
    const kept = new Map(rows.map((r) => [r.channel, r]));
    rows = store.state.device.channels.map((c) => kept.get(c.channel) ?? new Row(c.channel, deps));
    if (rows.some((r, i) => rowsBox.children[i] !== r.node) || rowsBox.children.length !== rows.length) {
      keepFocus(rowsBox, () => rowsBox.replaceChildren(...rows.map((r) => r.node)));
    }
    frame.now();
  };

  function redraw(): void {
    if (!shown) return;
    const s = store.state;
    const stale = currentStaleReason(s, Date.now()) !== null;
    const visible = rows.filter((r) => r.update(stale)).length;
    setHidden(noneOn, !(visible === 0 && rows.length > 0 && s.prefs.compactOnlyOn));
    setText(noneOn, t('ui.compact.none'));

    setData(dot, 'look', badgeLook(s.conn));
    const name = s.device.nickname || s.device.profile;
    setText(title, s.device.demo ? `${t('demo.badge')} · ${name}` : name);

    const lost = lostOutputs(s);
    const banner = lost.length
      ? t('ui.connlost.banner', channelTitles(lost, s.device.channels))
      : '';
    const warning = compactWarning(s.warnings, s.compactNotices, banner, t('ui.compact.warn'));
    setHidden(warn, warning.count === 0);
    setText(warn, `⚠ ${warning.count}`);
    setTitle(warn, warning.tooltip);
    setFlag(panel, 'alarm', warning.count > 0);

    setTitle(off, t('ui.alloff.title'));
    setDisabled(off, !isConnected(s));
    setTitle(exit, t('ui.compact.exit'));

    const endMs = s.progress?.endMs ?? 0;
    const timerShown = s.logging && endMs > 0;
    setHidden(timer, !timerShown);
    if (timerShown) setText(timer, t('ui.compact.timer', ...compactTimer(endMs, Date.now())));

    const onTop = s.prefs.compactOnTop;
    if (!sent || sent.rows !== visible || sent.timer !== timerShown || sent.onTop !== onTop) {
      sent = { rows: visible, timer: timerShown, onTop };
      void call('SetCompactMode', true, COMPACT_WIDTH, compactHeight(visible, timerShown), onTop);
    }
  }

  // Drawn once a frame, however many records arrive in between.
  const frame = new FrameBatch(redraw);

  const apply = () => {
    const want = store.state.prefs.compact;
    if (want === shown) return;
    shown = want;
    panel.hidden = !want;
    document.body.classList.toggle(BODY_CLASS, want);
    if (want) {
      frame.now();
    } else {
      frame.cancel();
      sent = null;
      void call('SetCompactMode', false, 0, 0, false);
    }
  };

  const disposers = [
    store.subscribe('device', rebuild),
    store.subscribe('prefs', (key) => (key === 'compact' ? apply() : frame.schedule())),
    store.subscribeAll(
      ['measurement', 'connection', 'notice', 'warnings', 'tick', 'logging', 'setpoints'],
      frame.schedule,
    ),
    frame.cancel,
  ];
  rebuild();
  apply();

  return () => {
    for (const dispose of disposers) dispose();
    document.body.classList.remove(BODY_CLASS);
    panel.remove();
  };
};
