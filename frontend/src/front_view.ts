// The panel tab as a front panel: a strip per channel, the setpoint editor,
// and a foot with total power, staleness and the master buttons. Also the
// actions the compact view shares: output and master switching, label chooser.

import './front.css';

import { call } from './bridge';
import { channelColour, channelName, channelTitle, channelTitles } from './channels';
import { questions } from './dialogs';
import {
  ageText,
  channelPower,
  channelResistance,
  formatNumber,
  formatValue,
  totalPower,
} from './format';
import { setData, setDisabled, setFlag, setHidden, setStyle, setText, setTitle } from './dom';
import {
  type OutputLook,
  type StaleReason,
  currentBar,
  earlierChannelsOff,
  labelChoices,
  outputLook,
  staleReason,
  wantedOutput,
} from './front_logic';
import { t } from './i18n';
import { el } from './dom';
import { decimals } from './prefs';
import { mountSetpointEditor, selection } from './setpoint_editor';
import { type ChannelState, store } from './state';

/** Links to views of other parts of the page, wired by the page start-up. */
export interface FrontLinks {
  /** Opens a setup file in the setup editor. */
  openSetupEditor?: (file: string) => void;
}

const links: FrontLinks = {};

/** Wires the links to other views (the setup editor). */
export function linkFrontView(next: FrontLinks): void {
  Object.assign(links, next);
}

export function isConnected(): boolean {
  return store.state.conn.state === 'connected';
}

export function channelState(channel: number): ChannelState | undefined {
  return store.state.inst.channels.find((c) => c.channel === channel);
}

function setupLoaded(): boolean {
  return store.state.device.setupFile !== '';
}

function setupTitle(): string {
  const d = store.state.device;
  return d.setupName || d.setupFile;
}

/** Why the readings are outdated now, or null. */
export function currentStaleReason(): StaleReason | null {
  const s = store.state;
  return staleReason({
    connected: s.conn.state === 'connected',
    monitoring: s.inst.monitoring,
    timeMs: s.inst.timeMs,
    intervalMs: s.device.intervalMs,
    nowMs: Date.now(),
  });
}

export function staleText(reason: StaleReason | null): string {
  if (reason === null) return '';
  if (reason === 'age') return t('ui.stale.age', ageText(Date.now() - store.state.inst.timeMs));
  return t(`ui.stale.${reason}`);
}

// ---- Actions -------------------------------------------------------------

const switching = new Set<number>();
const switchListeners = new Set<() => void>();

function setSwitching(channel: number, on: boolean): void {
  if (on) switching.add(channel);
  else switching.delete(channel);
  for (const fn of [...switchListeners]) fn();
}

/**
 * A press on a channel's output button: the opposite of the known state (off
 * when not known); switching on out of a setup's power-on order asks first.
 */
export async function pressOutput(channel: number): Promise<void> {
  if (switching.has(channel)) return;
  const st = channelState(channel);
  const wanted = wantedOutput(st?.output ?? false, st?.outputKnown ?? false);
  const device = store.state.device;
  const order = device.setupOnOrder ?? [];
  if (wanted && setupLoaded() && order.length > 0) {
    const knownOn = (ch: number) => {
      const s = channelState(ch);
      return !!s && s.outputKnown && s.output;
    };
    const before = earlierChannelsOff(order, channel, knownOn);
    if (before.length > 0) {
      const title = channelTitle(channel, device.channels);
      const answer = await questions.choose<'all' | 'one'>({
        text: t('ui.seq.warn', title, setupTitle(), channelTitles(before, device.channels)),
        choices: [
          { label: t('ui.seq.all'), value: 'all', framed: true },
          { label: t('ui.seq.one', title), value: 'one', muted: true },
        ],
      });
      if (answer === undefined) return;
      if (answer === 'all') {
        await call('AllOutputsOn');
        return;
      }
    }
  }
  setSwitching(channel, true);
  try {
    await call('SetOutput', channel, wanted);
  } finally {
    setSwitching(channel, false);
  }
}

export function allOff(): void {
  void call('AllOutputsOff');
}

async function allOn(): Promise<void> {
  const ok = await questions.confirm({
    text: t('ui.allon.confirm'),
    okCaption: t('ui.allon'),
    okStyle: 'go',
    focusCancel: true,
  });
  if (ok) await call('AllOutputsOn');
}

/** Tooltip of a master button, with the setup's order when it has one. */
function masterTitle(key: string, withSequence: boolean): string {
  const base = t(key);
  return withSequence && setupLoaded() ? `${base}\n${t('setup.seq.title', setupTitle())}` : base;
}

/** The label chooser of a channel (double click on its name). */
export async function chooseLabel(channel: number): Promise<void> {
  const device = store.state.device;
  if (setupLoaded()) {
    const file = device.setupFile;
    const open = await questions.confirm({
      text: t('setup.labeledit', setupTitle()),
      okCaption: t('setup.menu.edit'),
    });
    if (open) links.openSetupEditor?.(file);
    return;
  }
  const present = device.channels.find((c) => c.channel === channel)?.label ?? '';
  const rail = device.railLabels ?? [];
  let text = t('labels.choose', channelName(channel, device.channels));
  if (rail.length === 0) text += `\n${t('labels.empty')}`;
  const choices = labelChoices(rail, present, t('labels.none'));
  const value = await questions.choose({ text, choices });
  if (value === undefined || value === present) return;
  await call('SetChannelLabel', channel, value);
}

// ---- Strips ----------------------------------------------------------------

/** Draws a reading into its digits and unit: "—" when not read, the raw reply as tooltip. */
export function drawReading(
  digits: HTMLElement,
  unit: HTMLElement,
  st: ChannelState | undefined,
  quantity: 'voltage' | 'current',
): void {
  const read = (quantity === 'voltage' ? st?.vOk : st?.cOk) ?? false;
  const { prefs, lang } = store.state;
  const shown = formatValue(read ? st?.[quantity] : null, quantity, prefs, lang);
  setText(digits, shown.text);
  setText(unit, shown.unit);
  const raw = quantity === 'voltage' ? st?.vRaw : st?.cRaw;
  setTitle(digits, st && !read ? (raw ?? '') : '');
}

/** The CC/CV/UR mark; hidden when the channel has no mode. */
export function drawModeMark(mark: HTMLElement, mode: string): void {
  setHidden(mark, mode === '');
  setText(mark, mode);
  setData(mark, 'mode', mode);
  setTitle(mark, mode ? t(`ui.mode.${mode.toLowerCase()}`) : '');
}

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
  private readonly name = el('span', 'strip-name');
  private readonly label = el('b', 'strip-label');
  private readonly mode = el('span', 'mode-mark');
  private readonly vDigits = el('span', 'digits');
  private readonly vUnit = el('span', 'unit');
  private readonly vSet = el('div', 'set-line');
  private readonly iDigits = el('span', 'digits');
  private readonly iUnit = el('span', 'unit');
  private readonly gauge = el('div', 'gauge');
  private readonly bar = el('div', 'bar');
  private readonly fill = el('div', 'bar-fill');
  private readonly iSet = el('span', 'set-text');
  private readonly iRight = el('span', 'gauge-right');
  private readonly power = el('div', 'derived power');
  private readonly resistance = el('div', 'derived resistance');
  private readonly output = el('button', 'out-button');

  constructor(readonly channel: number) {
    this.node = el('div', 'strip');
    this.node.dataset.ch = String(channel);
    this.node.tabIndex = 0;
    this.node.style.setProperty('--ch', channelColour(channel));

    const head = el('div', 'strip-head');
    const names = el('span', 'strip-names');
    names.append(this.name, this.label);
    head.append(names, this.mode);

    const volts = el('div', 'reading volts');
    volts.append(this.vDigits, this.vUnit);
    const amps = el('div', 'reading amps');
    amps.append(this.iDigits, this.iUnit);
    this.bar.append(this.fill);
    const gaugeLine = el('div', 'set-line');
    gaugeLine.append(this.iSet, this.iRight);
    this.gauge.append(this.bar, gaugeLine);
    this.output.type = 'button';

    const body = el('div', 'strip-readings');
    body.append(volts, this.vSet, amps, this.gauge, this.power, this.resistance);
    this.node.append(head, body, this.output);

    this.name.addEventListener('dblclick', (ev) => {
      ev.stopPropagation();
      void chooseLabel(channel);
    });
    this.output.addEventListener('click', (ev) => {
      ev.stopPropagation();
      void pressOutput(channel);
    });
    this.node.addEventListener('click', () => selection.select(channel));
    this.node.addEventListener('keydown', (ev) => {
      if (ev.target !== this.node || (ev.key !== 'Enter' && ev.key !== ' ')) return;
      ev.preventDefault();
      selection.select(channel);
    });
  }

  update(stale: boolean): void {
    const s = store.state;
    const { prefs, lang } = s;
    const info = s.device.channels.find((c) => c.channel === this.channel);
    const st = channelState(this.channel);
    const sp = s.setpoints.get(this.channel);
    const look = outputLook(st?.output ?? false, st?.outputKnown ?? false);

    setFlag(this.node, 'selected', selection.channel === this.channel);
    setFlag(this.node, 'stale', stale);
    setData(this.node, 'out', look);

    setText(this.name, channelName(this.channel, s.device.channels));
    setTitle(this.name, t('labels.hint'));
    setText(this.label, info?.label ?? '');
    const mode = st?.mode ?? '';
    drawModeMark(this.mode, mode);
    drawReading(this.vDigits, this.vUnit, st, 'voltage');
    drawReading(this.iDigits, this.iUnit, st, 'current');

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
    setDisabled(
      this.output,
      !isConnected() || !s.device.canSwitch || switching.has(this.channel),
    );
  }
}

// ---- View -----------------------------------------------------------------

function button(className: string, id: string): HTMLButtonElement {
  const b = el('button', className);
  b.type = 'button';
  b.id = id;
  return b;
}

/** Mounts the front panel into root; returns the disposer. */
export function mountFrontView(root: HTMLElement): () => void {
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
  const allOnButton = button('master all-on', 'front-allon');
  const allOffButton = button('master all-off', 'front-alloff');
  footRight.append(allOnButton, allOffButton);
  foot.append(footLeft, setupSlot, footRight);

  view.append(bezel, body, foot);
  root.append(view);

  allOnButton.addEventListener('click', () => void allOn());
  allOffButton.addEventListener('click', allOff);

  let strips: Strip[] = [];

  const rebuild = () => {
    const channels = store.state.device.channels;
    stripArea.replaceChildren();
    strips = channels.map((c) => new Strip(c.channel));
    if (strips.length === 0) stripArea.append(noDevice);
    else stripArea.append(...strips.map((s) => s.node));
    stripArea.style.setProperty('--cols', String(Math.min(4, Math.max(1, strips.length))));
    redraw();
  };

  const redraw = () => {
    const s = store.state;
    const reason = currentStaleReason();
    for (const strip of strips) strip.update(reason !== null);

    setText(bezelName, s.device.profile || 'DC POWER SUPPLY');
    setText(bezelIdn, s.device.idn);
    setText(noDevice, t('label.nodevice'));

    setHidden(total, !s.prefs.showTotal);
    if (s.prefs.showTotal) {
      const p = formatValue(totalPower(s.inst.channels), 'power', s.prefs, s.lang);
      setText(total, `${t('ui.total')} ${p.text} ${p.unit}`);
    }
    setText(stale, staleText(reason));
    setFlag(total, 'stale', reason !== null);

    const connected = isConnected();
    setText(allOnButton, t('ui.allon'));
    setTitle(allOnButton, masterTitle('ui.allon.title', s.device.setupOnSeq));
    setDisabled(allOnButton, !connected || !s.device.canSwitch);
    setText(allOffButton, t('ui.alloff'));
    setTitle(allOffButton, masterTitle('ui.alloff.title', s.device.setupOffSeq));
    setDisabled(allOffButton, !connected);
  };

  switchListeners.add(redraw);
  const disposers = [
    store.subscribe('device', rebuild),
    store.subscribeAll(
      ['measurement', 'connection', 'setpoints', 'prefs', 'tick', 'logging'],
      redraw,
    ),
    selection.subscribe(redraw),
    () => switchListeners.delete(redraw),
    mountSetpointEditor(editorSlot),
  ];
  rebuild();

  return () => {
    for (const dispose of disposers) dispose();
    view.remove();
  };
}
