// The setpoint editor of the selected channel: a U and an I field (see
// setpoint_field.ts), the step choice, the message line, SET and Read.
//
// The fields show the channel's known set values until the user edits them;
// an edited field keeps its text through redraws until it is set, read again,
// reset with Escape or another channel is selected.

import { fetchSetpoints } from './backend';
import { channelTitle } from './channels';
import { button, el, setAttr, setData, setDisabled, setFlag, setText } from './dom';
import { formatNumber } from './format';
import { STEPS, channelLimit, parseSetpoint, resolveSelected, setpointValid, stepSetpoint } from './front_logic';
import { t } from './i18n';
import type { Selection } from './selection';
import { FIELDS, type FieldLimit, SetpointField } from './setpoint_field';
import type { Mount, ViewDeps } from './view';

export interface EditorDeps extends ViewDeps {
  selection: Selection;
}

type Tone = 'pending' | 'busy' | 'ok' | 'error';

const MESSAGE_ID = 'edit-message';

/** The editor's own message; without one it shows the channel's read-back error. */
interface Message {
  text: string;
  tone: Tone;
}

/** Which fields a refill overwrites besides those not edited. */
type Refill = 'all' | 'none' | ReadonlySet<SetpointField>;

class SetpointEditor {
  readonly box = el('section', 'setpoint-editor');
  private readonly title = el('span', 'edit-title');
  private readonly chTitle = el('span', 'edit-channel');
  private readonly fields = FIELDS.map((spec) => new SetpointField(spec, MESSAGE_ID));
  private readonly stepLabel = el('span', 'edit-steps-label');
  private readonly stepButtons: HTMLButtonElement[];
  private readonly readButton = button('edit-reload', undefined, 'edit-reload');
  private readonly setButton = button('edit-apply', undefined, 'edit-apply');
  private readonly message = el('div', 'edit-message');
  private own: Message | null = null;
  private applying = false;

  constructor(private readonly deps: EditorDeps) {
    this.box.id = 'setpoint-editor';
    const head = el('div', 'edit-head');
    head.append(this.title, this.chTitle);

    const stepRow = el('div', 'edit-steps');
    this.stepButtons = STEPS.map((step) => {
      const b = button('edit-step-choice');
      b.dataset.step = String(step);
      b.addEventListener('click', () => deps.store.setPref('step', step));
      return b;
    });
    stepRow.append(this.stepLabel, ...this.stepButtons);

    const actions = el('div', 'edit-actions');
    actions.append(this.readButton, this.setButton);

    this.message.id = MESSAGE_ID;
    this.message.setAttribute('role', 'status');
    this.box.append(head, ...this.fields.map((f) => f.node), stepRow, actions, this.message);

    for (const field of this.fields) {
      field.listen({
        edited: () => this.edited(field),
        apply: () => void this.apply(),
        reset: () => this.reset(field),
        step: (direction) => this.step(field, direction),
      });
    }
    this.setButton.addEventListener('click', () => void this.apply());
    this.readButton.addEventListener('click', () => void this.reload());
  }

  // ---- What the editor reads --------------------------------------------------

  private get channel(): number {
    return this.deps.selection.channel;
  }

  private connected(): boolean {
    return this.deps.store.state.conn.state === 'connected';
  }

  private currentStep(): number {
    const step = this.deps.store.state.prefs.step;
    return (STEPS as readonly number[]).includes(step) ? step : 0.01;
  }

  private limitOf(field: SetpointField): FieldLimit {
    const device = this.deps.store.state.device;
    const info = device.channels.find((c) => c.channel === this.channel);
    const voltage = field.spec.key === 'voltage';
    const limit = voltage
      ? channelLimit(info?.maxVoltage, device.maxVoltage)
      : channelLimit(info?.maxCurrent, device.maxCurrent);
    const fromSetup = voltage ? info?.voltageFromSetup : info?.currentFromSetup;
    return { limit, fromSetup: !!fromSetup && limit > 0 };
  }

  /** The channel's set values when they were read without error. */
  private knownSetpoint() {
    const sp = this.deps.store.state.setpoints.get(this.channel);
    return sp && !sp.error ? sp : undefined;
  }

  // ---- Drawing ----------------------------------------------------------------

  /** Fills the fields from the known set values, edited ones only when forced; then draws. */
  refill(force: Refill): void {
    const sp = this.knownSetpoint();
    const lang = this.deps.store.state.lang;
    for (const field of this.fields) {
      const forced = force === 'all' || (force !== 'none' && force.has(field));
      if (sp && (forced || !field.edited)) {
        field.input.value = formatNumber(sp[field.spec.key], 3, lang);
      } else if (!sp && forced) {
        field.input.value = '';
      }
    }
    this.render();
  }

  render(): void {
    const state = this.deps.store.state;
    const canSet = state.device.canSet;
    const enabled = this.connected() && canSet && this.knownSetpoint() !== undefined;
    setFlag(this.box, 'greyed', !canSet);
    setText(this.title, t('ui.edit.title'));
    setText(this.chTitle, channelTitle(this.channel, state.device.channels));
    for (const field of this.fields) field.draw(this.limitOf(field), enabled, state.lang);

    setText(this.stepLabel, t('ui.edit.step'));
    const step = this.currentStep();
    for (const b of this.stepButtons) {
      const value = Number(b.dataset.step);
      setText(b, formatNumber(value, Math.max(0, -Math.floor(Math.log10(value))), state.lang));
      setFlag(b, 'active', value === step);
      setAttr(b, 'aria-pressed', String(value === step));
    }

    setText(this.readButton, t('ui.edit.reload'));
    setDisabled(this.readButton, !this.connected());
    setText(this.setButton, t('ui.edit.apply'));
    setDisabled(this.setButton, !enabled || this.applying);

    let shown = this.own;
    const sp = state.setpoints.get(this.channel);
    if (!shown && sp?.error && this.connected()) shown = { text: sp.error, tone: 'error' };
    setText(this.message, shown?.text ?? '');
    setData(this.message, 'tone', shown?.tone ?? '');
  }

  // ---- What the user does -----------------------------------------------------

  /** Another channel was selected: its values, nothing edited. */
  selected(): void {
    for (const f of this.fields) f.edited = false;
    this.own = null;
    this.refill('all');
  }

  /** The device info changed: keep the selection valid. */
  deviceChanged(): void {
    const { selection, store } = this.deps;
    const before = selection.channel;
    selection.select(resolveSelected(before, store.state.device.channels.map((c) => c.channel)));
    // A changed selection refilled everything already.
    if (selection.channel === before) this.refill('none');
  }

  private edited(field: SetpointField): void {
    field.edited = true;
    this.own = { text: t('ui.edit.pending'), tone: 'pending' };
    this.render();
  }

  private reset(field: SetpointField): void {
    field.edited = false;
    this.own = null;
    this.refill(new Set([field]));
  }

  private step(field: SetpointField, direction: 1 | -1): void {
    if (field.input.disabled) return;
    const next = stepSetpoint(field.input.value, this.currentStep(), direction, this.limitOf(field).limit);
    field.input.value = formatNumber(next, 3, this.deps.store.state.lang);
    this.edited(field);
  }

  private async apply(): Promise<void> {
    if (this.applying || this.setButton.disabled) return;
    const { call, store } = this.deps;
    const channel = this.channel;
    const values = this.fields.map((f) => parseSetpoint(f.input.value));
    const valid = this.fields.every((f, i) => setpointValid(values[i] ?? null, this.limitOf(f).limit));
    const [voltage, current] = values;
    if (!valid || voltage == null || current == null) {
      this.own = { text: t('error.invalidinput'), tone: 'error' };
      this.render();
      return;
    }
    this.own = { text: t('set.setting'), tone: 'busy' };
    this.applying = true;
    this.render();
    try {
      const result = await call('ApplySetpoint', { channel, voltage, current });
      for (const f of this.fields) f.edited = false;
      await fetchSetpoints(store, call);
      const title = channelTitle(channel, store.state.device.channels);
      this.own = result?.ok
        ? { text: `✓ ${t('ui.edit.done', title)}`, tone: 'ok' }
        : { text: result?.message || t('ui.edit.failed'), tone: 'error' };
    } finally {
      this.applying = false;
      this.refill('all');
    }
  }

  private async reload(): Promise<void> {
    for (const f of this.fields) f.edited = false;
    this.own = null;
    this.render();
    await fetchSetpoints(this.deps.store, this.deps.call);
    this.refill('all');
  }
}

export const mountSetpointEditor: Mount<EditorDeps> = (root, deps) => {
  const editor = new SetpointEditor(deps);
  root.append(editor.box);
  const disposers = [
    deps.selection.subscribe(() => editor.selected()),
    deps.store.subscribe('device', () => editor.deviceChanged()),
    deps.store.subscribe('setpoints', () => editor.refill('none')),
    deps.store.subscribeAll(['connection', 'prefs'], () => editor.render()),
  ];
  editor.deviceChanged();
  editor.refill('all');
  return () => {
    for (const dispose of disposers) dispose();
    editor.box.remove();
  };
};
