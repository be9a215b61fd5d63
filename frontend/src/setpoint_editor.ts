// The setpoint editor of the selected channel: U and I fields with steps and
// limits, the read-back line, SET and Read.

import { call } from './bridge';
import { channelTitle } from './channels';
import { formatNumber } from './format';
import { setData, setDisabled, setFlag, setText } from './dom';
import {
  STEPS,
  channelLimit,
  checkField,
  parseSetpoint,
  resolveSelected,
  setpointValid,
  stepSetpoint,
} from './front_logic';
import { t } from './i18n';
import { el } from './dom';
import { store } from './state';

type Listener = () => void;

/** The channel the editor works on; the strips highlight it. */
class Selection {
  private value = 1;
  private readonly listeners = new Set<Listener>();

  get channel(): number {
    return this.value;
  }

  select(channel: number): void {
    if (channel === this.value) return;
    this.value = channel;
    for (const fn of [...this.listeners]) fn();
  }

  subscribe(fn: Listener): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
}

export const selection = new Selection();

/** Fetches the set values of all channels into the page state. */
export async function fetchSetpoints(): Promise<void> {
  const list = await call('GetChannelSetValues');
  if (list) store.setSetpoints(list);
}

type Tone = 'pending' | 'busy' | 'ok' | 'error';

interface FieldSpec {
  key: 'voltage' | 'current';
  label: string;
  unit: string;
}

const FIELDS: readonly FieldSpec[] = [
  { key: 'voltage', label: 'U', unit: 'V' },
  { key: 'current', label: 'I', unit: 'A' },
];

class Field {
  edited = false;
  readonly input: HTMLInputElement;
  readonly limitLine: HTMLElement;
  readonly readLine: HTMLElement;
  readonly minus: HTMLButtonElement;
  readonly plus: HTMLButtonElement;
  readonly node: HTMLElement;

  constructor(readonly spec: FieldSpec) {
    this.node = el('div', 'edit-field');
    this.node.dataset.field = spec.key;
    const label = el('label', 'edit-label', `${spec.label} (${spec.unit})`);
    this.input = el('input', 'edit-input');
    this.input.type = 'text';
    this.input.inputMode = 'decimal';
    this.input.autocomplete = 'off';
    this.input.spellcheck = false;
    this.input.id = `edit-${spec.key}`;
    label.htmlFor = this.input.id;
    this.minus = stepButton('−', -1);
    this.plus = stepButton('+', 1);
    const row = el('div', 'edit-row');
    row.append(this.minus, this.input, this.plus);
    const info = el('div', 'edit-info');
    this.limitLine = el('span', 'edit-limit');
    this.readLine = el('span', 'edit-read');
    info.append(this.limitLine, this.readLine);
    this.node.append(label, row, info);
  }
}

function stepButton(caption: string, direction: 1 | -1): HTMLButtonElement {
  const b = el('button', 'edit-step-btn', caption);
  b.type = 'button';
  b.dataset.direction = String(direction);
  return b;
}

/** Mounts the editor into root; returns the disposer. */
export function mountSetpointEditor(root: HTMLElement): () => void {
  const box = el('section', 'setpoint-editor');
  box.id = 'setpoint-editor';
  const head = el('div', 'edit-head');
  const title = el('span', 'edit-title');
  const chTitle = el('span', 'edit-channel');
  head.append(title, chTitle);

  const fields = FIELDS.map((spec) => new Field(spec));

  const stepRow = el('div', 'edit-steps');
  const stepLabel = el('span', 'edit-steps-label');
  const stepButtons = STEPS.map((step) => {
    const b = el('button', 'edit-step-choice');
    b.type = 'button';
    b.dataset.step = String(step);
    b.addEventListener('click', () => store.setPref('step', step));
    return b;
  });
  stepRow.append(stepLabel, ...stepButtons);

  const actions = el('div', 'edit-actions');
  const readButton = el('button', 'edit-reload');
  readButton.type = 'button';
  readButton.id = 'edit-reload';
  const setButton = el('button', 'edit-apply');
  setButton.type = 'button';
  setButton.id = 'edit-apply';
  actions.append(readButton, setButton);

  const message = el('div', 'edit-message');
  message.id = 'edit-message';
  message.setAttribute('role', 'status');
  box.append(head, ...fields.map((f) => f.node), stepRow, actions, message);
  root.append(box);

  let own: { text: string; tone: Tone } | null = null;
  let applying = false;

  const currentStep = (): number => {
    const step = store.state.prefs.step;
    return (STEPS as readonly number[]).includes(step) ? step : 0.01;
  };

  const limitOf = (field: Field): { limit: number; fromSetup: boolean } => {
    const device = store.state.device;
    const info = device.channels.find((c) => c.channel === selection.channel);
    if (field.spec.key === 'voltage') {
      const limit = channelLimit(info?.maxVoltage, device.maxVoltage);
      return { limit, fromSetup: !!info?.voltageFromSetup && limit > 0 };
    }
    const limit = channelLimit(info?.maxCurrent, device.maxCurrent);
    return { limit, fromSetup: !!info?.currentFromSetup && limit > 0 };
  };

  const knownSetpoint = () => {
    const sp = store.state.setpoints.get(selection.channel);
    return sp && !sp.error ? sp : undefined;
  };

  const connected = () => store.state.conn.state === 'connected';

  /** Fills the fields from the known set values; edited fields only when forced. */
  const refill = (force: ReadonlySet<Field> | 'all' | 'none') => {
    const sp = knownSetpoint();
    const lang = store.state.lang;
    for (const field of fields) {
      const forced = force === 'all' || (force !== 'none' && force.has(field));
      if (sp && (forced || !field.edited)) {
        field.input.value = formatNumber(sp[field.spec.key], 3, lang);
      } else if (!sp && forced) {
        field.input.value = '';
      }
    }
    render();
  };

  const renderField = (field: Field, enabled: boolean) => {
    const lang = store.state.lang;
    const { limit, fromSetup } = limitOf(field);
    const check = checkField(field.input.value, field.edited, limit);
    setFlag(field.input, 'invalid', check.invalid);
    const limitKey = fromSetup ? 'ui.edit.max.setup' : 'ui.edit.max';
    const limitText = limit > 0 ? t(limitKey, formatNumber(limit, 3, lang), field.spec.unit) : '';
    setText(field.limitLine, limitText);
    setFlag(field.limitLine, 'from-setup', fromSetup);
    let readText = '';
    if (check.readBack) {
      const shown = formatNumber(check.readBack.value, 3, lang);
      readText = check.readBack.notReading
        ? t('ui.edit.read.warn', shown, field.spec.unit, check.readBack.notReading)
        : t('ui.edit.read', shown, field.spec.unit);
    }
    setText(field.readLine, readText);
    setFlag(field.readLine, 'warn', !!check.readBack?.notReading);
    setDisabled(field.input, !enabled);
    setDisabled(field.minus, !enabled);
    setDisabled(field.plus, !enabled);
  };

  function render(): void {
    const state = store.state;
    const canSet = state.device.canSet;
    const enabled = connected() && canSet && knownSetpoint() !== undefined;
    setFlag(box, 'greyed', !canSet);
    setText(title, t('ui.edit.title'));
    setText(chTitle, channelTitle(selection.channel, state.device.channels));
    for (const field of fields) renderField(field, enabled);

    setText(stepLabel, t('ui.edit.step'));
    const step = currentStep();
    for (const b of stepButtons) {
      const value = Number(b.dataset.step);
      setText(b, formatNumber(value, Math.max(0, -Math.floor(Math.log10(value))), state.lang));
      setFlag(b, 'active', value === step);
    }

    setText(readButton, t('ui.edit.reload'));
    setDisabled(readButton, !connected());
    setText(setButton, t('ui.edit.apply'));
    setDisabled(setButton, !enabled || applying);

    let shown = own;
    const sp = state.setpoints.get(selection.channel);
    if (!shown && sp?.error && connected()) shown = { text: sp.error, tone: 'error' };
    setText(message, shown?.text ?? '');
    setData(message, 'tone', shown?.tone ?? '');
  }

  const select = () => {
    for (const f of fields) f.edited = false;
    own = null;
    refill('all');
  };

  const step = (field: Field, direction: 1 | -1) => {
    if (field.input.disabled) return;
    const next = stepSetpoint(field.input.value, currentStep(), direction, limitOf(field).limit);
    field.input.value = formatNumber(next, 3, store.state.lang);
    field.edited = true;
    own = { text: t('ui.edit.pending'), tone: 'pending' };
    render();
  };

  const apply = async () => {
    if (applying || setButton.disabled) return;
    const channel = selection.channel;
    const values = fields.map((f) => parseSetpoint(f.input.value));
    const valid = fields.every((f, i) => setpointValid(values[i] ?? null, limitOf(f).limit));
    const [voltage, current] = values;
    if (!valid || voltage == null || current == null) {
      own = { text: t('error.invalidinput'), tone: 'error' };
      render();
      return;
    }
    own = { text: t('set.setting'), tone: 'busy' };
    applying = true;
    render();
    try {
      const result = await call('ApplySetpoint', { channel, voltage, current });
      for (const f of fields) f.edited = false;
      await fetchSetpoints();
      const title = channelTitle(channel, store.state.device.channels);
      own = result?.ok
        ? { text: `✓ ${t('ui.edit.done', title)}`, tone: 'ok' }
        : { text: result?.message || t('ui.edit.failed'), tone: 'error' };
    } finally {
      applying = false;
      refill('all');
    }
  };

  const reload = async () => {
    for (const f of fields) f.edited = false;
    own = null;
    render();
    await fetchSetpoints();
    refill('all');
  };

  for (const field of fields) {
    field.input.addEventListener('input', () => {
      field.edited = true;
      own = { text: t('ui.edit.pending'), tone: 'pending' };
      render();
    });
    field.input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        void apply();
      } else if (ev.key === 'Escape') {
        // The field's own Escape: it must not also close dialogs or leave the tab.
        ev.preventDefault();
        ev.stopPropagation();
        field.edited = false;
        own = null;
        refill(new Set([field]));
      } else if (ev.key === 'ArrowUp' || ev.key === 'ArrowDown') {
        ev.preventDefault();
        step(field, ev.key === 'ArrowUp' ? 1 : -1);
      }
    });
    field.input.addEventListener(
      'wheel',
      (ev) => {
        if (document.activeElement !== field.input || ev.deltaY === 0) return;
        ev.preventDefault();
        step(field, ev.deltaY < 0 ? 1 : -1);
      },
      { passive: false },
    );
    field.minus.addEventListener('click', () => step(field, -1));
    field.plus.addEventListener('click', () => step(field, 1));
  }
  setButton.addEventListener('click', () => void apply());
  readButton.addEventListener('click', () => void reload());

  const onDevice = () => {
    const channels = store.state.device.channels.map((c) => c.channel);
    const before = selection.channel;
    selection.select(resolveSelected(before, channels));
    if (selection.channel === before) refill('none');
  };

  const disposers = [
    selection.subscribe(select),
    store.subscribe('device', onDevice),
    store.subscribe('setpoints', () => refill('none')),
    store.subscribeAll(['connection', 'prefs'], render),
  ];
  onDevice();
  refill('all');

  return () => {
    for (const dispose of disposers) dispose();
    box.remove();
  };
}
