// The panel tab as a front panel: a strip per channel, the setpoint editor,
// and a foot with total power, staleness and the master buttons.

import './front.css';

import { channelColour, channelName, channelTitle } from './channels';
import {
  button,
  el,
  keepFocus,
  setAttr,
  setData,
  setDisabled,
  setFlag,
  setHidden,
  setStyle,
  setText,
  setTitle,
} from './dom';
import { channelPower, channelResistance, formatNumber, formatValue, totalPower } from './format';
import { FrameBatch } from './frame';
import { type OutputLook, currentBar, outputLook, readingSlots } from './front_logic';
import { t } from './i18n';
import { decimals } from './prefs';
import {
  channelState,
  currentStaleReason,
  drawModeMark,
  drawReading,
  isConnected,
  setupTitle,
  staleText,
} from './readout';
import { Selection } from './selection';
import { mountSetpointEditor } from './setpoint_editor';
import type { DeviceInfo } from './state';
import type { Mount, ViewDeps } from './view';

/** Tooltip of a master button, with the setup's order when it has one. */
function masterTitle(key: string, device: DeviceInfo, withSequence: boolean): string {
  const base = t(key);
  const setup = setupTitle(device);
  return withSequence && setup ? `${base}\n${t('setup.seq.title', setup)}` : base;
}

// ---- Strips ----------------------------------------------------------------

const OUTPUT_CAPTION: Record<OutputLook, string> = {
  on: 'ui.out.state.on',
  off: 'ui.out.state.off',
  unknown: 'ui.out.state.unknown',
};
const OUTPUT_TIP: Record<OutputLook, string> = {
  on: 'ui.out.turnoff',
  off: 'ui.out.turnon',
  unknown: 'ui.out.unknown',
};

class Strip {
  readonly node: HTMLElement;
  /** As wide as the readings; its height does not depend on the digits. */
  readonly head = el('div', 'strip-head');
  private readonly name = el('span', 'strip-name');
  private readonly label = el('b', 'strip-label');
  private readonly mode = el('span', 'mode-mark');
  // The digits, sized by the strip's width, hold their text in an element
  // of its own that takes the output's colour (front.css).
  private readonly vInk = el('span', 'ink');
  private readonly vUnit = el('span', 'unit');
  private readonly vSet = el('div', 'set-line');
  private readonly iInk = el('span', 'ink');
  private readonly iUnit = el('span', 'unit');
  private readonly gauge = el('div', 'gauge');
  private readonly bar = el('div', 'bar');
  private readonly fill = el('div', 'bar-fill');
  private readonly iSet = el('span', 'set-text');
  private readonly iRight = el('span', 'gauge-right');
  private readonly power = el('div', 'derived power');
  private readonly resistance = el('div', 'derived resistance');
  private readonly output = button('out-button');

  constructor(
    readonly channel: number,
    private readonly deps: FrontDeps,
  ) {
    this.node = el('div', 'strip');
    this.node.dataset.ch = String(channel);
    // Enter or Space on the focused strip selects its channel for the editor.
    this.node.tabIndex = 0;
    this.node.setAttribute('role', 'group');
    this.node.style.setProperty('--ch', channelColour(channel));
    // The name opens the label chooser: by double click, or by Enter or Space.
    this.name.tabIndex = 0;
    this.name.setAttribute('role', 'button');
    this.name.setAttribute('aria-haspopup', 'dialog');

    const names = el('span', 'strip-names');
    names.append(this.name, this.label);
    this.head.append(names, this.mode);

    const volts = el('div', 'reading volts');
    const vDigits = el('span', 'digits');
    vDigits.append(this.vInk);
    volts.append(vDigits, this.vUnit);
    const amps = el('div', 'reading amps');
    const iDigits = el('span', 'digits');
    iDigits.append(this.iInk);
    amps.append(iDigits, this.iUnit);
    this.bar.append(this.fill);
    const gaugeLine = el('div', 'set-line');
    gaugeLine.append(this.iSet, this.iRight);
    this.gauge.append(this.bar, gaugeLine);

    const body = el('div', 'strip-readings');
    body.append(volts, this.vSet, amps, this.gauge, this.power, this.resistance);
    this.node.append(this.head, body, this.output);

    this.name.addEventListener('dblclick', (ev) => {
      ev.stopPropagation();
      void deps.actions.chooseLabel(channel);
    });
    this.name.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' && ev.key !== ' ') return;
      ev.preventDefault();
      void deps.actions.chooseLabel(channel);
    });
    this.output.addEventListener('click', (ev) => {
      ev.stopPropagation();
      void deps.actions.pressOutput(channel);
    });
    this.node.addEventListener('click', () => deps.selection.select(channel));
    this.node.addEventListener('keydown', (ev) => {
      if (ev.target !== this.node || (ev.key !== 'Enter' && ev.key !== ' ')) return;
      ev.preventDefault();
      deps.selection.select(channel);
    });
  }

  /** The texts of the large digits now shown. */
  digitTexts(): string[] {
    return [this.vInk.textContent ?? '', this.iInk.textContent ?? ''];
  }

  update(stale: boolean): void {
    const { actions, selection, store } = this.deps;
    const s = store.state;
    const { prefs, lang } = s;
    const info = s.device.channels.find((c) => c.channel === this.channel);
    const st = channelState(s, this.channel);
    const sp = s.setpoints.get(this.channel);
    const look = outputLook(st?.output ?? false, st?.outputKnown ?? false);

    const selected = selection.channel === this.channel;
    setFlag(this.node, 'selected', selected);
    setAttr(this.node, 'aria-current', selected ? 'true' : null);
    setFlag(this.node, 'stale', stale);
    setData(this.node, 'out', look);

    const name = channelName(this.channel, s.device.channels);
    setAttr(this.node, 'aria-label', channelTitle(this.channel, s.device.channels));
    setText(this.name, name);
    setTitle(this.name, t('labels.hint'));
    setAttr(this.name, 'aria-label', t('labels.open', name));
    setText(this.label, info?.label ?? '');
    const mode = st?.mode ?? '';
    drawModeMark(this.mode, mode);
    drawReading(s, this.vInk, this.vUnit, st, 'voltage');
    drawReading(s, this.iInk, this.iUnit, st, 'current');

    const known = sp && !sp.error ? sp : undefined;
    // Setpoints in the display decimals, never with an SI prefix.
    const setpointText = (value: number, places: number, unit: string) =>
      t('ui.gauge.set', `${formatNumber(value, decimals(places), lang)} ${unit}`);
    const vSetShown = prefs.showSetpoints && !!known && known.voltage > 0;
    setHidden(this.vSet, !vSetShown);
    if (vSetShown && known) setText(this.vSet, setpointText(known.voltage, prefs.decV, 'V'));

    const iSetShown = prefs.showSetpoints && !!known && known.current > 0;
    setHidden(this.gauge, !iSetShown);
    if (iSetShown && known) {
      setText(this.iSet, setpointText(known.current, prefs.decA, 'A'));
      const gauge = currentBar(st?.current ?? 0, st?.cOk ?? false, known.current, mode);
      const on = look === 'on';
      setHidden(this.bar, !on);
      setHidden(this.iRight, !on);
      setStyle(this.fill, 'width', `${gauge.fill}%`);
      setData(this.gauge, 'level', gauge.level);
      setText(this.iRight, gauge.limiting ? t('ui.gauge.limit') : gauge.percentText);
    }

    setHidden(this.power, !prefs.showPower);
    if (prefs.showPower) {
      const p = formatValue(st ? channelPower(st) : null, 'power', prefs, lang);
      setText(this.power, `P ${p.text} ${p.unit}`);
    }
    setHidden(this.resistance, !prefs.showResistance);
    if (prefs.showResistance) {
      const ohms = st ? channelResistance(st, prefs.rMinCurrentmA) : null;
      const r = formatValue(ohms, 'resistance', prefs, lang);
      setText(this.resistance, `R ${r.text} ${r.unit}`);
    }

    setText(this.output, t(OUTPUT_CAPTION[look]));
    setTitle(this.output, t(OUTPUT_TIP[look]));
    setDisabled(this.output, !isConnected(s) || !s.device.canSwitch || actions.isSwitching(this.channel));
  }
}

// ---- View -----------------------------------------------------------------

/** Below this width of the front (in rem) four strips put the editor under them. */
const NARROW_FRONT_REM = 61;

interface FrontDeps extends ViewDeps {
  selection: Selection;
}

/** Mounts the front panel into root; returns the disposer. */
export const mountFrontView: Mount = (root, viewDeps) => {
  const deps: FrontDeps = { ...viewDeps, selection: new Selection() };
  const { actions, store } = deps;
  const view = el('div', 'front');
  view.id = 'front';

  const bezel = el('div', 'bezel');
  const bezelName = el('span', 'bezel-name');
  const bezelIdn = el('span', 'bezel-idn');
  bezel.append(bezelName, bezelIdn);

  const body = el('div', 'front-body');
  const stripArea = el('div', 'strips');
  stripArea.id = 'front-strips';
  const noDevice = el('div', 'no-device');
  const editorSlot = el('div', 'editor-slot');
  body.append(stripArea, editorSlot);

  const foot = el('div', 'front-foot');
  const footLeft = el('div', 'foot-left');
  const total = el('span', 'total');
  total.id = 'front-total';
  const stale = el('span', 'stale-line');
  stale.id = 'front-stale';
  footLeft.append(total, stale);
  // The setups menu puts its button here.
  const setupSlot = el('div', 'foot-middle');
  setupSlot.id = 'front-setup-slot';
  const footRight = el('div', 'foot-right');
  const allOnButton = button('master all-on', undefined, 'front-allon');
  const allOffButton = button('master all-off', undefined, 'front-alloff');
  footRight.append(allOnButton, allOffButton);
  foot.append(footLeft, setupSlot, footRight);

  view.append(bezel, body, foot);
  root.append(view);

  allOnButton.addEventListener('click', () => void actions.allOn());
  allOffButton.addEventListener('click', () => actions.allOff());

  // One strip per channel, kept while its channel stays: a device info that
  // arrives again (every "profile" event) must not take the focus away.
  let strips: Strip[] = [];
  let built = false;

  // The widths the style sheet sizes by, measured here rather than by
  // container queries (front.css): each strip's from its head, whose height
  // the digits do not change, and the front's from the bezel, which the
  // editor's place does not change either; so setting them never resizes
  // what is watched.
  const widths = new ResizeObserver((entries) => {
    for (const { target, borderBoxSize } of entries) {
      const width = borderBoxSize[0]?.inlineSize ?? 0;
      if (target === bezel) {
        const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
        setFlag(body, 'narrow', width <= NARROW_FRONT_REM * rem);
      } else {
        const strip = strips.find((s) => s.head === target);
        if (strip) setStyle(strip.node, '--strip-width', `${width}px`);
      }
    }
  });
  const watchWidths = () => {
    widths.disconnect();
    widths.observe(bezel);
    for (const strip of strips) widths.observe(strip.head);
  };

  const rebuild = () => {
    const channels = store.state.device.channels.map((c) => c.channel);
    const same = channels.length === strips.length && channels.every((ch, i) => strips[i]?.channel === ch);
    if (!built || !same) {
      built = true;
      const kept = new Map(strips.map((s) => [s.channel, s]));
      strips = channels.map((ch) => kept.get(ch) ?? new Strip(ch, deps));
      keepFocus(stripArea, () => {
        if (strips.length === 0) stripArea.replaceChildren(noDevice);
        else stripArea.replaceChildren(...strips.map((s) => s.node));
      });
      const cols = String(Math.min(4, Math.max(1, strips.length)));
      stripArea.style.setProperty('--cols', cols);
      body.dataset.cols = cols;
      watchWidths();
    }
    frame.now();
  };

  const redraw = () => {
    const s = store.state;
    const now = Date.now();
    const reason = currentStaleReason(s, now);
    for (const strip of strips) strip.update(reason !== null);
    // The large digits shrink to fit the longest reading a strip can show.
    const slots = readingSlots(s.device, s.prefs, s.lang, strips.flatMap((x) => x.digitTexts()));
    setStyle(stripArea, '--slots', String(slots));

    setText(bezelName, s.device.profile || 'DC POWER SUPPLY');
    setText(bezelIdn, s.device.idn);
    setText(noDevice, t('label.nodevice'));

    setHidden(total, !s.prefs.showTotal);
    if (s.prefs.showTotal) {
      const p = formatValue(totalPower(s.inst.channels), 'power', s.prefs, s.lang);
      setText(total, `${t('ui.total')} ${p.text} ${p.unit}`);
    }
    setText(stale, staleText(s, reason, now));
    setFlag(total, 'stale', reason !== null);

    const connected = isConnected(s);
    setText(allOnButton, t('ui.allon'));
    setTitle(allOnButton, masterTitle('ui.allon.title', s.device, s.device.setupOnSeq));
    setDisabled(allOnButton, !connected || !s.device.canSwitch);
    setText(allOffButton, t('ui.alloff'));
    setTitle(allOffButton, masterTitle('ui.alloff.title', s.device, s.device.setupOffSeq));
    setDisabled(allOffButton, !connected);
  };

  // What the backend sends is drawn once a frame; what the user does, at once.
  const frame = new FrameBatch(redraw);
  const disposers = [
    store.subscribe('device', rebuild),
    store.subscribeAll(
      ['measurement', 'connection', 'setpoints', 'prefs', 'tick', 'logging'],
      frame.schedule,
    ),
    deps.selection.subscribe(frame.now),
    actions.onSwitching(frame.now),
    frame.cancel,
    () => widths.disconnect(),
    mountSetpointEditor(editorSlot, deps),
  ];
  rebuild();

  return () => {
    for (const dispose of disposers) dispose();
    view.remove();
  };
};
