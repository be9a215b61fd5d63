// The settings tab: config.yaml as a form in cards, saved and checked by the
// backend, which names the fields it refuses; a connection test that saves
// nothing, the profile file choice, the stored data and its purge.

import './settings.css';

import { button, el, setData, setDisabled, setFlag, setHidden, setText } from './dom';
import type { QuestionDialog } from './dialogs';
import { type Dispose, Disposables } from './emitter';
import { t } from './i18n';
import {
  type Choice,
  type DataInfo,
  FIELD_KEYS,
  type FieldKey,
  type Settings,
  type SettingsInfo,
  type Shown,
  assignedLabels,
  chosenProfile,
  collectSettings,
  dataLines,
  demoProfileName,
  findChoice,
  passwordState,
  profileChoices,
  saveResult,
  selectedProfile,
  shownValue,
  testResult,
} from './settings_logic';
import type { ViewDeps } from './view';

/** The event the tab bar sends to the tab's root each time it is shown. */
export const TAB_SHOWN = 'tab-shown';

export interface SettingsDeps extends ViewDeps {
  ask: Pick<QuestionDialog, 'confirm'>;
}

type Control = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

interface NumberSpec {
  min?: number;
  max?: number;
  step?: number;
}

const INTERFACES: Choice[] = [
  { value: 'ETHERNET', label: 'LAN (TCP)' },
  { value: 'COM', label: 'COM / RS-232' },
  { value: 'USB', label: 'USB (COM)' },
];
const LANGUAGES: Choice[] = [
  { value: 'de', label: 'Deutsch' },
  { value: 'en', label: 'English' },
];
const plain = (values: string[]): Choice[] => values.map((v) => ({ value: v, label: v }));

/** Puts the options of a choice list in place, keeping an unknown value as an extra option. */
function setOptions(select: HTMLSelectElement, choices: readonly Choice[], value: string): void {
  const list = findChoice(choices, value) || value === '' ? [...choices] : [...choices, { value, label: value }];
  select.replaceChildren(
    ...list.map((c) => {
      const option = el('option', undefined, c.label);
      option.value = c.value;
      return option;
    }),
  );
  select.value = findChoice(list, value)?.value ?? value;
}

class SettingsTab {
  private readonly controls = new Map<FieldKey, Control>();
  private readonly fields = new Map<FieldKey, HTMLElement>();
  private readonly ports = el('datalist');
  private readonly page = new Disposables();
  private info: SettingsInfo | null = null;
  private profileChoicesShown: Choice[] = [];
  private dirty = false;

  private readonly path = el('span', 'cfg-path');
  private readonly reload = button(undefined, t('cfg.reload'), 'cfg-reload');
  private readonly save = button('primary', t('cfg.save'), 'cfg-save');
  private readonly loadError = el('div', 'banner cfg-loaderror');
  private readonly message = el('div', 'cfg-message');
  private readonly demoCard: HTMLElement;
  private readonly demoHint = el('p', 'cfg-hint');
  private readonly demoBanner = el('div', 'cfg-demo-banner', t('cfg.demo.conn'));
  private readonly groups = new Map<string, HTMLElement>();
  private readonly test = button(undefined, t('cfg.test'), 'cfg-test');
  private readonly testBanner = el('div', 'cfg-test-result');
  private readonly profileLine = el('div', 'cfg-line');
  private readonly activeLines = el('div', 'cfg-facts');
  private readonly assigned = el('span', 'cfg-assigned');
  private readonly dataList = el('dl', 'cfg-data');
  private readonly dataLine = el('div', 'cfg-line');
  private readonly purge = button('danger', t('cfg.data.purge'), 'cfg-purge');
  private readonly passwordLine = el('div', 'cfg-password-state');

  constructor(
    private readonly root: HTMLElement,
    private readonly deps: SettingsDeps,
  ) {
    this.ports.id = 'cfg-ports';
    this.demoCard = this.card('cfg.sec.demo', [this.check('demo', 'cfg.demo'), this.demoHint]);
    const cards = el('div', 'cfg-cards');
    root.replaceChildren(this.head(), this.loadError, this.message, cards, this.ports);
    this.message.setAttribute('role', 'status');
    this.loadError.hidden = true;
    cards.append(
      this.demoCard,
      this.connectionCard(),
      this.deviceCard(),
      this.generalCard(),
      this.labelsCard(),
      this.loggingCard(),
      this.dataCard(),
      this.mailCard(),
    );
    this.wire();
  }

  dispose(): void {
    this.page.dispose();
    this.root.replaceChildren();
  }

  // ---- building ----------------------------------------------------------

  private head(): HTMLElement {
    const head = el('div', 'cfg-head');
    head.append(el('h2', 'cfg-title', t('cfg.title')), this.path, this.reload, this.save);
    return head;
  }

  private card(titleKey: string, children: (HTMLElement | null)[]): HTMLElement {
    const card = el('section', 'cfg-card');
    const title = el('h3', undefined, t(titleKey));
    card.append(title, ...children.filter((c): c is HTMLElement => c !== null));
    card.dataset.card = titleKey;
    return card;
  }

  private hint(key: string): HTMLElement {
    return el('p', 'cfg-hint', t(key));
  }

  /** A labelled field; the label carries the field's name so a refusal can mark it. */
  private field(key: FieldKey, labelKey: string, control: Control): HTMLElement {
    control.name = key;
    control.id = `cfg-${key}`;
    this.controls.set(key, control);
    const label = el('label', 'cfg-field');
    label.dataset.field = key;
    label.htmlFor = control.id;
    const caption = el('span', 'cfg-caption', t(labelKey));
    const mark = el('span', 'cfg-mark', ' ⚠');
    mark.hidden = true;
    caption.append(mark);
    const wrap = el('div', 'cfg-row');
    wrap.append(label, control);
    label.append(caption);
    this.fields.set(key, wrap);
    wrap.dataset.field = key;
    return wrap;
  }

  private text(key: FieldKey, labelKey: string, list?: string): HTMLElement {
    const input = el('input');
    input.type = 'text';
    input.spellcheck = false;
    if (list) input.setAttribute('list', list);
    return this.field(key, labelKey, input);
  }

  private number(key: FieldKey, labelKey: string, spec: NumberSpec): HTMLElement {
    const input = el('input');
    input.type = 'number';
    if (spec.min !== undefined) input.min = String(spec.min);
    if (spec.max !== undefined) input.max = String(spec.max);
    input.step = String(spec.step ?? 1);
    return this.field(key, labelKey, input);
  }

  private select(key: FieldKey, labelKey: string, choices: Choice[]): HTMLElement {
    const select = el('select');
    setOptions(select, choices, choices[0]?.value ?? '');
    select.dataset.choices = JSON.stringify(choices);
    return this.field(key, labelKey, select);
  }

  private area(key: FieldKey, labelKey: string): HTMLElement {
    const area = el('textarea');
    area.rows = 4;
    area.spellcheck = false;
    return this.field(key, labelKey, area);
  }

  private check(key: FieldKey, labelKey: string): HTMLElement {
    const input = el('input');
    input.type = 'checkbox';
    const row = this.field(key, labelKey, input);
    row.classList.add('cfg-check');
    row.prepend(input);
    return row;
  }

  private connectionCard(): HTMLElement {
    const ethernet = el('div', 'cfg-group');
    ethernet.append(this.text('ip', 'cfg.ip'), this.number('port', 'cfg.port', { min: 1, max: 65535 }));
    const com = el('div', 'cfg-group');
    com.append(
      this.text('comPort', 'cfg.comport', 'cfg-ports'),
      this.number('baudRate', 'cfg.baud', { min: 50 }),
      this.select('dataBits', 'cfg.databits', plain(['5', '6', '7', '8'])),
      this.select('stopBits', 'cfg.stopbits', plain(['1', '1.5', '2'])),
      this.select('parity', 'cfg.parity', plain(['none', 'odd', 'even', 'mark', 'space'])),
    );
    const usb = el('div', 'cfg-group');
    usb.append(
      this.text('usbVid', 'cfg.usbvid'),
      this.text('usbPid', 'cfg.usbpid'),
      this.text('usbSerial', 'cfg.usbserial'),
      this.text('usbPort', 'cfg.usbport', 'cfg-ports'),
      this.number('usbBaudRate', 'cfg.baud', { min: 50 }),
      this.hint('cfg.usb.hint'),
    );
    this.groups.set('ETHERNET', ethernet);
    this.groups.set('COM', com);
    this.groups.set('USB', usb);
    this.testBanner.hidden = true;
    this.testBanner.setAttribute('role', 'status');
    const testRow = el('div', 'cfg-buttons');
    testRow.append(this.test, el('span', 'cfg-hint', t('cfg.test.hint')));
    return this.card('cfg.sec.conn', [
      this.demoBanner,
      this.select('interface', 'cfg.interface', INTERFACES),
      this.number('timeoutMs', 'cfg.timeout', { min: 100, max: 60000, step: 50 }),
      ethernet,
      com,
      usb,
      testRow,
      this.testBanner,
    ]);
  }

  private deviceCard(): HTMLElement {
    const choose = button(undefined, t('cfg.profile.choose'), 'cfg-choose');
    const folder = button(undefined, t('cfg.profile.openfolder'), 'cfg-devicefolder');
    choose.addEventListener('click', () => void this.chooseProfile());
    folder.addEventListener('click', () => void this.openFolder('device', this.profileLine));
    const buttons = el('div', 'cfg-buttons');
    buttons.append(choose, folder);
    this.profileLine.setAttribute('role', 'status');
    return this.card('cfg.sec.device', [
      this.select('profile', 'cfg.profile', []),
      this.number('channels', 'cfg.channels', { min: 0, max: 16 }),
      this.text('nickname', 'cfg.nickname'),
      buttons,
      this.profileLine,
      this.activeLines,
      this.hint('cfg.profile.hint'),
    ]);
  }

  private generalCard(): HTMLElement {
    return this.card('cfg.sec.general', [
      this.number('updateIntervalSec', 'cfg.interval', { min: 1 }),
      this.number('dbRetentionMonths', 'cfg.retention', { min: 1 }),
      this.select('language', 'cfg.language', LANGUAGES),
      this.hint('cfg.restart.hint'),
    ]);
  }

  private labelsCard(): HTMLElement {
    const line = el('div', 'cfg-assigned-line');
    line.append(el('span', undefined, `${t('cfg.labels.assigned')} `), this.assigned);
    return this.card('cfg.sec.labels', [this.area('railLabels', 'cfg.labels'), line, this.hint('cfg.labels.hint')]);
  }

  private loggingCard(): HTMLElement {
    const hoursRow = this.text('logDefaultHours', 'cfg.log.hours');
    this.controls.get('logDefaultHours')!.setAttribute('inputmode', 'decimal');
    return this.card('cfg.sec.logging', [
      hoursRow,
      this.check('logOutputsOff', 'cfg.log.off'),
      this.check('logEmailAtEnd', 'cfg.log.mail'),
      this.hint('cfg.log.hint'),
    ]);
  }

  private dataCard(): HTMLElement {
    const open = button(undefined, t('cfg.data.open'), 'cfg-open-data');
    const logs = button(undefined, t('cfg.data.openlogs'), 'cfg-open-logs');
    open.addEventListener('click', () => void this.openFolder('data', this.dataLine));
    logs.addEventListener('click', () => void this.openFolder('logs', this.dataLine));
    this.purge.addEventListener('click', () => void this.purgeData());
    const buttons = el('div', 'cfg-buttons');
    buttons.append(open, logs, this.purge);
    this.dataLine.setAttribute('role', 'status');
    return this.card('cfg.sec.data', [this.dataList, buttons, this.dataLine]);
  }

  private mailCard(): HTMLElement {
    const password = el('input');
    password.type = 'password';
    password.autocomplete = 'new-password';
    const row = this.field('newPassword', 'cfg.smtp.password', password);
    return this.card('cfg.sec.mail', [
      this.text('smtpServer', 'cfg.smtp.server'),
      this.number('smtpPort', 'cfg.smtp.port', { min: 1, max: 65535 }),
      this.text('smtpSender', 'cfg.smtp.sender'),
      this.area('smtpRecipients', 'cfg.smtp.recipients'),
      this.text('smtpPasswordEnv', 'cfg.smtp.env'),
      row,
      this.passwordLine,
      this.check('clearPassword', 'cfg.smtp.clear'),
      this.hint('cfg.smtp.hint'),
    ]);
  }

  // ---- behaviour ---------------------------------------------------------

  private wire(): void {
    const markDirty = () => {
      this.dirty = true;
    };
    this.page.listen(this.root, 'input', markDirty);
    this.page.listen(this.root, 'change', markDirty);
    const shown = () => this.shown();
    this.root.addEventListener(TAB_SHOWN, shown);
    this.page.add(() => this.root.removeEventListener(TAB_SHOWN, shown));
    this.controls.get('interface')!.addEventListener('change', () => this.showGroup());
    this.controls.get('demo')!.addEventListener('change', () => this.showDemo());
    this.reload.addEventListener('click', () => void this.load());
    this.save.addEventListener('click', () => void this.saveForm());
    this.test.addEventListener('click', () => void this.testConnection());
    this.page.add(this.deps.store.subscribe('device', () => this.showAssigned()));
  }

  private shown(): void {
    if (!this.dirty) void this.load();
    void this.refreshData();
  }

  private value(key: FieldKey): string | boolean {
    const control = this.controls.get(key)!;
    return control instanceof HTMLInputElement && control.type === 'checkbox' ? control.checked : control.value;
  }

  private setValue(key: FieldKey, settings: Settings): void {
    const control = this.controls.get(key)!;
    const shown = shownValue(key, settings);
    if (control instanceof HTMLInputElement && control.type === 'checkbox') control.checked = shown === true;
    else if (control instanceof HTMLSelectElement && key !== 'profile') {
      setOptions(control, JSON.parse(control.dataset.choices ?? '[]') as Choice[], String(shown));
    } else if (key !== 'profile') control.value = String(shown);
  }

  private collect(): Settings {
    return collectSettings((key) => this.value(key));
  }

  async load(): Promise<void> {
    const info = await this.deps.call('GetSettings');
    if (!info) return;
    this.info = info;
    setText(this.path, info.path);
    setHidden(this.loadError, !info.loadError);
    setText(this.loadError, info.loadError ? t('cfg.loaderror', info.loadError) : '');

    this.profileChoicesShown = profileChoices(info);
    const profile = this.controls.get('profile') as HTMLSelectElement;
    setOptions(profile, this.profileChoicesShown, selectedProfile(this.profileChoicesShown, info.settings.profile));

    this.ports.replaceChildren(
      ...info.ports.map((p) => {
        const option = el('option');
        option.value = p;
        return option;
      }),
    );
    for (const key of FIELD_KEYS) this.setValue(key, info.settings);
    setText(this.passwordLine, passwordState(info, info.settings.smtpPasswordEnv));
    this.activeLines.replaceChildren(
      el('div', undefined, t('cfg.active', info.activeProfile)),
      el('div', undefined, t('cfg.profile.file', info.activeSource)),
      el('div', undefined, t('cfg.profile.folder', info.deviceFolder)),
    );
    this.markFields([]);
    this.showGroup();
    this.showDemo();
    this.showAssigned();
    this.dirty = false;
  }

  private markFields(names: readonly string[]): void {
    for (const [key, row] of this.fields) {
      const bad = names.includes(key);
      setFlag(row, 'invalid', bad);
      setHidden(row.querySelector<HTMLElement>('.cfg-mark')!, !bad);
      const control = this.controls.get(key)!;
      if (bad) control.setAttribute('aria-invalid', 'true');
      else control.removeAttribute('aria-invalid');
    }
  }

  private showGroup(): void {
    const chosen = String(this.value('interface'));
    for (const [name, group] of this.groups) setHidden(group, name !== chosen);
  }

  private showDemo(): void {
    const demo = this.value('demo') === true;
    setData(this.demoCard, 'demo', demo ? 'on' : 'off');
    setHidden(this.demoBanner, !demo);
    if (this.info) setText(this.demoHint, t('cfg.demo.hint', demoProfileName(this.info)));
  }

  private showAssigned(): void {
    const titles = assignedLabels(this.deps.store.state.device.channels);
    setText(this.assigned, titles ?? t('cfg.labels.noneassigned'));
    setFlag(this.assigned, 'muted', titles === null);
  }

  /** Writes a message line (a live region: emptied, never hidden); the test result also hides. */
  private show(node: HTMLElement, shown: Shown | null): void {
    if (node === this.testBanner) setHidden(node, shown === null);
    setText(node, shown?.text ?? '');
    setData(node, 'tone', shown?.tone ?? '');
  }

  private async saveForm(): Promise<void> {
    setDisabled(this.save, true);
    try {
      const result = await this.deps.call('SaveSettings', this.collect());
      if (!result) return;
      this.markFields(result.fields);
      if (result.ok) await this.load();
      this.show(this.message, saveResult(result));
    } finally {
      setDisabled(this.save, false);
    }
  }

  private async testConnection(): Promise<void> {
    setDisabled(this.test, true);
    this.show(this.testBanner, { tone: 'ok', text: t('cfg.test.running') });
    setData(this.testBanner, 'tone', 'running');
    try {
      const result = await this.deps.call('TestConnection', this.collect());
      this.show(this.testBanner, result ? testResult(result) : null);
    } finally {
      setDisabled(this.test, false);
    }
  }

  private async chooseProfile(): Promise<void> {
    const choice = await this.deps.call('ChooseProfileFile');
    if (!choice || (!choice.value && !choice.error)) return;
    if (choice.error) {
      this.show(this.profileLine, { tone: 'error', text: choice.error });
      return;
    }
    this.show(this.profileLine, null);
    if (!findChoice(this.profileChoicesShown, choice.value)) this.profileChoicesShown.push(chosenProfile(choice));
    const profile = this.controls.get('profile') as HTMLSelectElement;
    setOptions(profile, this.profileChoicesShown, choice.value);
    this.dirty = true;
  }

  private async openFolder(which: string, line: HTMLElement): Promise<void> {
    const error = await this.deps.call('OpenDataFolder', which);
    this.show(line, error ? { tone: 'error', text: error } : null);
  }

  private async refreshData(): Promise<void> {
    const info = await this.deps.call('GetDataInfo');
    if (info) this.showData(info);
  }

  private showData(info: DataInfo): void {
    this.dataList.replaceChildren(
      ...dataLines(info, this.deps.store.state.lang).flatMap(([key, value]) => [
        el('dt', undefined, t(key)),
        el('dd', undefined, value),
      ]),
    );
  }

  private async purgeData(): Promise<void> {
    const info = await this.deps.call('GetDataInfo');
    if (!info) return;
    this.showData(info);
    const sure = await this.deps.ask.confirm({
      text: t('cfg.data.purge.ask', info.retentionMonths),
      okCaption: t('cfg.data.purge'),
      okStyle: 'danger',
      focusCancel: true,
    });
    if (!sure) return;
    setDisabled(this.purge, true);
    try {
      const result = await this.deps.call('PurgeOldData');
      if (!result) return;
      this.showData(result.info);
      this.show(
        this.dataLine,
        result.ok
          ? { tone: 'ok', text: t('cfg.data.purged', result.deleted) }
          : { tone: 'error', text: result.message },
      );
    } finally {
      setDisabled(this.purge, false);
    }
  }
}

/** Builds the settings tab in root; it loads whenever TAB_SHOWN reaches root and nothing was edited. */
export function mountSettingsView(root: HTMLElement, deps: SettingsDeps): Dispose {
  const tab = new SettingsTab(root, deps);
  return () => tab.dispose();
}
