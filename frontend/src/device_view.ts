// The device tab: a device-profile file as a form (the usual fields, the
// command table with a preview and a try button per row, the CC/CV
// indicator) or as its YAML text. The form's edits are patched into the file
// by the backend line by line, so everything the form does not show stays as
// the user wrote it. Saving writes the file with a backup and, for the active
// profile, reconnects.

import './device.css';

import type { FormApplyResult, ProfileCheck, ProfileEditInfo, ProfileForm, RegulationForm } from '../gen/contract';
import { channelTitles } from './channels';
import {
  canTry,
  cursorPosition,
  fileLabel,
  keptChannel,
  lineRange,
  previewCommands,
  readBit,
  readLines,
  readNumber,
  readNumberList,
  readWhole,
  saveAsProposal,
  showNumber,
  splitList,
  tryChannelCount,
} from './device_logic';
import type { QuestionDialog } from './dialogs';
import { button, el, setDisabled, setFlag, setHidden, setText, setTitle } from './dom';
import { type Dispose, Disposables } from './emitter';
import { t } from './i18n';
import type { ViewDeps } from './view';

export interface DeviceDeps extends ViewDeps {
  ask: Pick<QuestionDialog, 'confirm' | 'input'>;
  /** Registers what to do when the tab is shown. */
  onShown: (fn: () => void) => Dispose;
  /** Whether the device tab is the one shown. */
  isCurrent: () => boolean;
}

type View = 'form' | 'yaml';
type Tone = 'ok' | 'warn' | 'error';

const MODES: readonly [string, string][] = [
  ['', 'dev.mode.auto'],
  ['inline', 'dev.mode.inline'],
  ['select', 'dev.mode.select'],
  ['none', 'dev.mode.none'],
];
const KINDS: readonly [string, string][] = [
  ['none', 'dev.reg.none'],
  ['bits', 'dev.reg.bits'],
  ['channel_bits', 'dev.reg.channel_bits'],
  ['text', 'dev.reg.text'],
  ['setpoints', 'dev.reg.setpoints'],
];

function options(select: HTMLSelectElement, list: readonly (readonly [string, string])[]): void {
  select.replaceChildren(
    ...list.map(([value, caption]) => {
      const option = el('option', undefined, caption);
      option.value = value;
      return option;
    }),
  );
}

/** Selects value, adding it as an option when the file holds one the list lacks. */
function choose(select: HTMLSelectElement, value: string): void {
  if (![...select.options].some((o) => o.value === value)) {
    const option = el('option', undefined, value);
    option.value = value;
    select.append(option);
  }
  select.value = value;
}

function input(className = 'dev-input'): HTMLInputElement {
  const node = el('input', className);
  node.type = 'text';
  node.spellcheck = false;
  return node;
}

/** A labelled control, marked by its field name when the backend finds it invalid. */
function field(name: string, caption: string, control: HTMLElement): HTMLElement {
  const wrap = el('label', 'dev-field');
  wrap.dataset.field = name;
  wrap.append(el('span', 'dev-label', caption), control);
  return wrap;
}

function card(title: string, ...children: HTMLElement[]): HTMLElement {
  const node = el('section', 'dev-card');
  node.append(el('h3', undefined, title), ...children);
  return node;
}

export function mountDeviceView(root: HTMLElement, deps: DeviceDeps): Dispose {
  const { call, store, ask } = deps;
  const d = new Disposables();
  const connected = () => store.state.conn.state === 'connected';

  // --- page state ---
  let info: ProfileEditInfo | null = null;
  let base = ''; // the file text the form is compared with
  let formValid = false; // the base text reads as a profile
  let view: View = 'form';
  let dirty = false;
  let keys: string[] = [];
  let busy = false;

  // --- toolbar ---
  const fileChoice = el('select', 'dev-file');
  fileChoice.setAttribute('aria-label', t('dev.title'));
  const activeChip = el('span', 'chip dev-chip', t('dev.active'));
  const dirtyChip = el('span', 'chip dev-chip dirty', t('dev.dirty'));
  const reloadButton = button('dev-reload', t('cfg.reload'));
  const saveAsButton = button('dev-saveas', t('dev.saveas'));
  const saveButton = button('primary dev-save', t('dev.save'));
  const formButton = button('dev-view', t('dev.mode.form'));
  formButton.dataset.view = 'form';
  const yamlButton = button('dev-view', t('dev.mode.yaml'));
  yamlButton.dataset.view = 'yaml';
  const checkButton = button('dev-check', t('dev.check'));
  const pathText = el('span', 'dev-path');
  const folderButton = button('dev-openfolder', t('cfg.profile.openfolder'));
  const message = el('div', 'dev-message');
  message.setAttribute('role', 'status');
  const checkBanner = el('div', 'dev-checkbanner');

  const bar1 = el('div', 'dev-bar');
  bar1.append(el('h2', 'dev-title', t('dev.title')), fileChoice, activeChip, dirtyChip, reloadButton, saveAsButton, saveButton);
  const bar2 = el('div', 'dev-bar');
  const switcher = el('span', 'dev-switch');
  switcher.append(formButton, yamlButton);
  bar2.append(switcher, checkButton, pathText, folderButton);

  // --- form: device ---
  const nameInput = input();
  const idnInput = input();
  const idnLine = el('div', 'dev-idn');
  // --- channels ---
  const channelsInput = input('dev-input number');
  channelsInput.inputMode = 'numeric';
  const modeSelect = el('select');
  options(modeSelect, MODES.map(([v, k]) => [v, t(k)] as const));
  const namesInput = input();
  namesInput.placeholder = t('dev.ph.list');
  const commandDelayInput = input('dev-input number');
  const selectDelayInput = input('dev-input number');
  const formatSelect = el('select');
  options(formatSelect, [
    ['', t('dev.mode.auto')],
    ['hex', 'hex'],
    ['dec', 'dec'],
  ]);
  const modeHint = el('p', 'dev-hint');
  // --- limits ---
  const maxVoltageInput = input('dev-input number');
  const maxCurrentInput = input('dev-input number');
  const channelVoltageInput = input();
  channelVoltageInput.placeholder = t('dev.ph.numbers');
  const channelCurrentInput = input();
  channelCurrentInput.placeholder = t('dev.ph.numbers');
  // --- commands ---
  const tryChannel = el('select', 'dev-trychannel');
  const commandTable = el('table', 'dev-commands');
  const head = el('tr');
  head.append(el('th', undefined, t('dev.col.what')), el('th', undefined, t('dev.col.template')), el('th', undefined, t('dev.col.sent')), el('th'));
  commandTable.append(el('thead'), el('tbody'));
  commandTable.tHead!.append(head);
  interface Row {
    key: string;
    node: HTMLTableRowElement;
    template: HTMLInputElement;
    preview: HTMLElement;
    result: HTMLElement;
    tryButton: HTMLButtonElement;
  }
  const rows = new Map<string, Row>();
  // --- regulation ---
  const kindSelect = el('select');
  options(kindSelect, KINDS.map(([v, k]) => [v, t(k)] as const));
  const regCommandInput = input();
  const regFormatSelect = el('select');
  options(regFormatSelect, [
    ['', t('dev.reg.format.device')],
    ['hex', 'hex'],
    ['dec', 'dec'],
  ]);
  const ccBitInput = input('dev-input number');
  const cvBitInput = input('dev-input number');
  const channelBitsInput = input();
  channelBitsInput.placeholder = '1:0, 2:1';
  const regPreview = el('span', 'dev-preview');
  const regResult = el('span', 'dev-result');
  const regTry = button('dev-try', t('dev.try'));
  const regHint = el('p', 'dev-hint');
  const regCommandField = field('reg.command', t('dev.reg.command'), regCommandInput);
  const regFormatField = field('reg.format', t('dev.f.statusFormat'), regFormatSelect);
  const ccBitField = field('reg.ccBit', t('dev.reg.ccBit'), ccBitInput);
  const cvBitField = field('reg.cvBit', t('dev.reg.cvBit'), cvBitInput);
  const channelBitsField = field('reg.channelCcBits', t('dev.reg.channelCcBits'), channelBitsInput);
  const regTryLine = el('div', 'dev-tryline');
  regTryLine.append(regPreview, regTry, regResult);
  // --- init ---
  const initArea = el('textarea', 'dev-init');
  initArea.rows = 4;
  initArea.spellcheck = false;

  const form = el('div', 'dev-form');
  const commandsCard = card(t('dev.sec.commands'), field('tryChannel', t('dev.try.channel'), tryChannel), commandTable, el('p', 'dev-hint', t('dev.cmd.hint')));
  form.append(
    card(t('dev.sec.device'), field('name', t('dev.f.name'), nameInput), field('idnMatch', t('dev.f.idnMatch'), idnInput), idnLine),
    card(
      t('dev.sec.channels'),
      field('channels', t('dev.f.channels'), channelsInput),
      field('channelMode', t('dev.f.channelMode'), modeSelect),
      field('channelNames', t('dev.f.channelNames'), namesInput),
      field('commandDelayMs', t('dev.f.commandDelayMs'), commandDelayInput),
      field('selectDelayMs', t('dev.f.selectDelayMs'), selectDelayInput),
      field('statusFormat', t('dev.f.statusFormat'), formatSelect),
      modeHint,
    ),
    card(
      t('dev.sec.limits'),
      field('maxVoltage', t('dev.f.maxVoltage'), maxVoltageInput),
      field('maxCurrent', t('dev.f.maxCurrent'), maxCurrentInput),
      field('channelMaxVoltage', t('dev.f.channelMaxVoltage'), channelVoltageInput),
      field('channelMaxCurrent', t('dev.f.channelMaxCurrent'), channelCurrentInput),
      el('p', 'dev-hint', t('dev.limits.hint')),
    ),
    commandsCard,
    card(t('dev.sec.regulation'), field('reg.kind', t('dev.reg.kind'), kindSelect), regCommandField, regFormatField, ccBitField, cvBitField, channelBitsField, regTryLine, regHint),
    card(t('dev.sec.init'), field('initCommands', t('dev.f.initCommands'), initArea)),
    el('p', 'dev-note', t('dev.form.rest')),
  );

  // --- YAML ---
  const yamlArea = el('textarea', 'dev-yaml');
  yamlArea.wrap = 'off';
  yamlArea.spellcheck = false;
  yamlArea.setAttribute('aria-label', t('dev.mode.yaml'));
  const cursorLine = el('div', 'dev-cursor');
  const yamlPane = el('div', 'dev-yamlpane');
  yamlPane.append(yamlArea, cursorLine);

  const body = el('div', 'dev-body');
  body.append(form, yamlPane);
  root.classList.add('device-tab');
  root.append(bar1, bar2, message, checkBanner, body);
  d.add(() => root.replaceChildren());

  // --- drawing ---
  function showMessage(text: string, tone: Tone | '' = '', toYaml = false): void {
    message.replaceChildren();
    message.dataset.tone = tone;
    if (!text) return;
    message.append(el('span', undefined, text));
    if (toYaml) {
      const b = button('dev-toyaml', t('dev.form.toyaml'));
      b.addEventListener('click', () => {
        yamlArea.value = base;
        showView('yaml');
        showMessage('');
      });
      message.append(b);
    }
  }

  function markFields(names: readonly string[]): void {
    for (const node of root.querySelectorAll<HTMLElement>('[data-field]')) {
      setFlag(node, 'invalid', names.includes(node.dataset.field ?? ''));
    }
  }

  function setDirty(on: boolean): void {
    dirty = on;
    setHidden(dirtyChip, !on);
  }

  function showView(next: View): void {
    view = next;
    setHidden(form, next !== 'form');
    setHidden(yamlPane, next !== 'yaml');
    for (const b of [formButton, yamlButton]) setFlag(b, 'active', b.dataset.view === next);
    if (next === 'yaml') updateCursor();
  }

  function updateCursor(): void {
    const { line, column } = cursorPosition(yamlArea.value, yamlArea.selectionStart);
    setText(cursorLine, t('dev.cursor', line, column));
  }

  function selectLine(line: number): void {
    const { start, end } = lineRange(yamlArea.value, line);
    yamlArea.focus();
    yamlArea.setSelectionRange(start, end);
    const lineHeight = yamlArea.scrollHeight / Math.max(1, yamlArea.value.split('\n').length);
    yamlArea.scrollTop = Math.max(0, (line - 6) * lineHeight);
    updateCursor();
  }

  function showCheck(check: ProfileCheck | undefined): void {
    checkBanner.replaceChildren();
    setFlag(yamlArea, 'invalid', !!check && !check.ok);
    if (!check) {
      checkBanner.dataset.tone = '';
      return;
    }
    if (!check.ok) {
      checkBanner.dataset.tone = 'error';
      checkBanner.append(el('strong', undefined, t('dev.check.syntax')), ' ', el('span', undefined, check.error));
      if (check.line > 0) {
        if (view !== 'yaml') showView('yaml');
        selectLine(check.line);
      }
      return;
    }
    const notes = check.unknown.length > 0 || check.issues.length > 0;
    checkBanner.dataset.tone = notes ? 'warn' : 'ok';
    if (!notes) checkBanner.append(el('span', undefined, t('dev.check.ok', check.name)));
    const list = (caption: string, items: readonly string[]) => {
      if (items.length === 0) return;
      const ul = el('ul');
      ul.append(...items.map((item) => el('li', undefined, item)));
      checkBanner.append(el('div', undefined, caption), ul);
    };
    list(t('dev.check.unknown'), check.unknown);
    list(t('dev.check.issues'), check.issues);
    setText(idnLine, !check.idn ? t('dev.idn.none') : t(check.idnMatch ? 'dev.idn.match' : 'dev.idn.nomatch', check.idn));
    idnLine.dataset.tone = !check.idn ? '' : check.idnMatch ? 'ok' : 'warn';
  }

  // --- the form ---
  function readForm(): ProfileForm {
    const commands: Record<string, string> = {};
    for (const row of rows.values()) commands[row.key] = row.template.value;
    const regulation: RegulationForm = {
      kind: kindSelect.value,
      command: regCommandInput.value,
      format: regFormatSelect.value,
      channelCcBits: channelBitsInput.value,
    };
    const cc = readBit(ccBitInput.value);
    const cv = readBit(cvBitInput.value);
    if (cc !== undefined) regulation.ccBit = cc;
    if (cv !== undefined) regulation.cvBit = cv;
    return {
      name: nameInput.value,
      idnMatch: idnInput.value,
      channels: readWhole(channelsInput.value),
      channelMode: modeSelect.value,
      channelNames: splitList(namesInput.value),
      commandDelayMs: readWhole(commandDelayInput.value),
      selectDelayMs: readWhole(selectDelayInput.value),
      statusFormat: formatSelect.value,
      maxVoltage: readNumber(maxVoltageInput.value),
      maxCurrent: readNumber(maxCurrentInput.value),
      channelMaxVoltage: readNumberList(channelVoltageInput.value),
      channelMaxCurrent: readNumberList(channelCurrentInput.value),
      initCommands: readLines(initArea.value),
      commands,
      regulation,
    };
  }

  function fillForm(f: ProfileForm): void {
    nameInput.value = f.name;
    idnInput.value = f.idnMatch;
    channelsInput.value = showNumber(f.channels);
    choose(modeSelect, f.channelMode);
    namesInput.value = f.channelNames.join(', ');
    commandDelayInput.value = showNumber(f.commandDelayMs);
    selectDelayInput.value = showNumber(f.selectDelayMs);
    choose(formatSelect, f.statusFormat);
    maxVoltageInput.value = showNumber(f.maxVoltage);
    maxCurrentInput.value = showNumber(f.maxCurrent);
    channelVoltageInput.value = f.channelMaxVoltage.join(', ');
    channelCurrentInput.value = f.channelMaxCurrent.join(', ');
    initArea.value = f.initCommands.join('\n');
    for (const row of rows.values()) {
      row.template.value = f.commands[row.key] ?? '';
      setText(row.result, '');
    }
    choose(kindSelect, f.regulation.kind || 'none');
    regCommandInput.value = f.regulation.command;
    choose(regFormatSelect, f.regulation.format);
    ccBitInput.value = f.regulation.ccBit === undefined ? '' : String(f.regulation.ccBit);
    cvBitInput.value = f.regulation.cvBit === undefined ? '' : String(f.regulation.cvBit);
    channelBitsInput.value = f.regulation.channelCcBits;
    setText(regResult, '');
    markFields([]);
    refresh();
  }

  function buildRows(list: readonly string[]): void {
    if (keys.length > 0) return;
    keys = [...list];
    for (const key of keys) {
      const node = el('tr');
      node.dataset.field = `cmd.${key}`;
      const caption = el('td', 'dev-what', t(`dev.cmd.${key}`));
      caption.title = key;
      const template = input();
      template.setAttribute('aria-label', t(`dev.cmd.${key}`));
      const preview = el('span', 'dev-preview');
      const result = el('span', 'dev-result');
      const sent = el('td', 'dev-sent');
      sent.append(preview, result);
      const tryButton = button('dev-try', t('dev.try'));
      const cell = el('td');
      cell.append(template);
      const tryCell = el('td');
      tryCell.append(tryButton);
      node.append(caption, cell, sent, tryCell);
      commandTable.tBodies[0]!.append(node);
      const row = { key, node, template, preview, result, tryButton };
      rows.set(key, row);
      d.listen(tryButton, 'click', () => void runTry(row.template.value, key, result));
    }
  }

  /** Previews, try buttons, the try channels and the indicator's fields. */
  function refresh(): void {
    const f = readForm();
    const count = tryChannelCount(f.channels, f.channelNames.length);
    const chosen = keptChannel(Number(tryChannel.value) || 1, count);
    if (tryChannel.options.length !== count) {
      tryChannel.replaceChildren(
        ...Array.from({ length: count }, (_, i) => {
          const option = el('option', undefined, String(i + 1));
          option.value = String(i + 1);
          return option;
        }),
      );
    }
    tryChannel.value = String(chosen);
    const previewForm = { channelMode: f.channelMode, channelNames: f.channelNames, selectChannel: f.commands.select_channel ?? '' };
    const drawPreview = (node: HTMLElement, key: string, template: string) => {
      const sent = previewCommands(key, template, previewForm, chosen);
      node.replaceChildren();
      sent.forEach((command, i) => {
        if (i > 0) node.append(' → ');
        node.append(i === sent.length - 1 ? el('b', undefined, command) : command);
      });
    };
    const tryState = (b: HTMLButtonElement, template: string) => {
      setDisabled(b, !canTry(template, connected()));
      setTitle(b, template.trim() !== '' && !template.includes('?') ? t('dev.try.onlyqueries') : '');
    };
    for (const row of rows.values()) {
      drawPreview(row.preview, row.key, row.template.value);
      tryState(row.tryButton, row.template.value);
    }
    const kind = kindSelect.value;
    const queried = kind === 'bits' || kind === 'channel_bits' || kind === 'text';
    setHidden(regCommandField, !queried);
    setHidden(regFormatField, kind !== 'bits' && kind !== 'channel_bits');
    setHidden(ccBitField, kind !== 'bits');
    setHidden(cvBitField, kind !== 'bits');
    setHidden(channelBitsField, kind !== 'channel_bits');
    setHidden(regTryLine, !queried);
    drawPreview(regPreview, 'regulation', regCommandInput.value);
    tryState(regTry, regCommandInput.value);
    setText(regHint, t(`dev.reg.hint.${kind}`));
    setText(modeHint, t(`dev.mode.hint.${f.channelMode || 'auto'}`));
  }

  // --- talking to the backend ---

  /** The text as edited: the YAML text, or the form patched into the base text. */
  async function currentText(): Promise<string | undefined> {
    if (view === 'yaml' || !formValid) return view === 'yaml' ? yamlArea.value : base;
    const patched = await call('ApplyProfileForm', base, readForm());
    if (!patched) return undefined;
    if (patched.error) {
      formRefused(patched);
      return undefined;
    }
    return patched.text;
  }

  function formRefused(result: FormApplyResult): void {
    markFields(result.fields);
    showMessage(result.error, 'error', true);
  }

  async function open(file: string): Promise<void> {
    const next = await call('GetProfileForEdit', file);
    if (!next) return;
    info = next;
    buildRows(next.commandKeys);
    fileChoice.replaceChildren(
      ...next.files.map((entry) => {
        const option = el('option', undefined, fileLabel(entry));
        option.value = entry.file;
        return option;
      }),
    );
    fileChoice.value = next.file;
    setText(pathText, next.path);
    setHidden(activeChip, !next.active);
    setDisabled(saveButton, !next.writable);
    setTitle(saveButton, next.writable ? '' : t('dev.readonly'));
    base = next.text;
    yamlArea.value = next.text;
    setDirty(false);
    showMessage(next.error, next.error ? 'error' : '');
    const check = next.check;
    formValid = !!check?.ok && !!check.form;
    if (check?.ok && check.form) {
      fillForm(check.form);
      showCheck(check);
      if (view === 'yaml') await toYaml();
    } else {
      showView('yaml');
      showCheck(check);
    }
  }

  async function toYaml(): Promise<void> {
    if (!formValid) {
      yamlArea.value = base;
      showView('yaml');
      return;
    }
    const patched = await call('ApplyProfileForm', base, readForm());
    if (!patched) return;
    if (patched.error) {
      formRefused(patched);
      return;
    }
    markFields([]);
    yamlArea.value = patched.text;
    showView('yaml');
  }

  async function toForm(): Promise<void> {
    const check = await call('CheckProfileText', yamlArea.value);
    if (!check) return;
    if (!check.ok || !check.form) {
      showCheck(check);
      return;
    }
    base = yamlArea.value;
    formValid = true;
    fillForm(check.form);
    showCheck(check);
    showView('form');
  }

  async function runCheck(): Promise<void> {
    const text = await currentText();
    if (text === undefined) return;
    const check = await call('CheckProfileText', text);
    if (!check) return;
    if (!check.ok && check.line > 0) yamlArea.value = text;
    showCheck(check);
  }

  async function save(saveAs: string): Promise<void> {
    if (!info || busy) return;
    if (!saveAs && info.active && connected()) {
      const on = store.state.outputsOn;
      let text = t('dev.save.active', info.file);
      if (on.length > 0) text += `\n\n${t('dev.save.active.on', channelTitles(on, store.state.device.channels))}`;
      const ok = await ask.confirm({
        text,
        okCaption: t('dev.save.active.ok'),
        okStyle: on.length > 0 ? 'danger' : 'primary',
        focusCancel: on.length > 0,
      });
      if (!ok) return;
    }
    busy = true;
    setDisabled(saveButton, true);
    setDisabled(saveAsButton, true);
    try {
      const fromYaml = view === 'yaml' || !formValid;
      const result = await call('SaveProfile', {
        file: info.file,
        saveAs,
        text: fromYaml ? yamlArea.value : base,
        ...(fromYaml ? {} : { form: readForm() }),
        loaded: info.text,
      });
      if (!result) return;
      markFields(result.fields);
      if (!result.ok) {
        showMessage(result.message, 'error', !fromYaml && result.fields.length === 1 && result.fields[0] !== 'saveAs');
        if (result.check && !result.check.ok) {
          yamlArea.value = result.text;
          showCheck(result.check);
        }
        return;
      }
      await open(result.file);
      showMessage(result.message, 'ok');
    } finally {
      busy = false;
      setDisabled(saveAsButton, false);
      setDisabled(saveButton, !info?.writable);
    }
  }

  async function saveAs(): Promise<void> {
    if (!info) return;
    const answer = await ask.input({ text: t('dev.saveas.ask'), value: saveAsProposal(info.file), okCaption: t('dev.save') });
    if (answer === undefined || answer.trim() === '') return;
    await save(answer.trim());
  }

  async function runTry(template: string, key: string, cell: HTMLElement): Promise<void> {
    cell.dataset.tone = '';
    setText(cell, t('dev.try.running'));
    const text = await currentText();
    if (text === undefined) {
      setText(cell, '');
      return;
    }
    const result = await call('TryProfileCommand', { text, template, channel: Number(tryChannel.value) || 1, key });
    if (!result) {
      setText(cell, '');
      return;
    }
    if (result.error) {
      cell.dataset.tone = 'error';
      setText(cell, result.error);
      return;
    }
    cell.dataset.tone = 'ok';
    let line = `← ${result.reply || t('dev.try.emptyreply')}  (${result.ms} ms)`;
    if (key === 'regulation') line += `  = ${result.mode || t('dev.try.nomode')}`;
    setText(cell, line);
  }

  /** Asks before dropping unsaved edits; false keeps them. */
  async function mayDiscard(): Promise<boolean> {
    if (!dirty) return true;
    return ask.confirm({ text: t('dev.discard'), okStyle: 'danger', focusCancel: true });
  }

  // --- events ---
  d.listen(form, 'input', () => {
    setDirty(true);
    refresh();
  });
  d.listen(form, 'change', () => refresh());
  d.listen(tryChannel, 'change', () => refresh());
  d.listen(yamlArea, 'input', () => setDirty(true));
  d.listen(yamlArea, 'keyup', updateCursor);
  d.listen(yamlArea, 'click', updateCursor);
  d.listen(yamlArea, 'keydown', (ev) => {
    if (ev.key === 'Tab' && !ev.shiftKey && !ev.ctrlKey && !ev.altKey && !ev.metaKey) {
      ev.preventDefault();
      const { selectionStart: start, selectionEnd: end, value } = yamlArea;
      yamlArea.value = `${value.slice(0, start)}  ${value.slice(end)}`;
      yamlArea.setSelectionRange(start + 2, start + 2);
      setDirty(true);
    } else if ((ev.ctrlKey || ev.metaKey) && ev.key.toLowerCase() === 's') {
      ev.preventDefault();
      if (!saveButton.disabled) void save('');
    }
  });
  d.listen(formButton, 'click', () => {
    if (view !== 'form') void toForm();
  });
  d.listen(yamlButton, 'click', () => {
    if (view !== 'yaml') void toYaml();
  });
  d.listen(checkButton, 'click', () => void runCheck());
  d.listen(saveButton, 'click', () => void save(''));
  d.listen(saveAsButton, 'click', () => void saveAs());
  d.listen(folderButton, 'click', async () => {
    const error = await call('OpenDataFolder', 'device');
    showMessage(error ?? '', error ? 'error' : '');
  });
  d.listen(regTry, 'click', () => void runTry(regCommandInput.value, 'regulation', regResult));
  d.listen(reloadButton, 'click', async () => {
    if (info && (await mayDiscard())) await open(info.file);
  });
  d.listen(fileChoice, 'change', async () => {
    const wanted = fileChoice.value;
    if (!(await mayDiscard())) {
      fileChoice.value = info?.file ?? '';
      return;
    }
    await open(wanted);
  });

  setDirty(false);
  showView('form');
  d.add(
    deps.onShown(() => {
      if (!info || !dirty) void open(info?.file ?? '');
    }),
    store.subscribe('connection', () => refresh()),
    store.subscribe('device', () => {
      if (info && !dirty && deps.isCurrent()) void open(info.file);
    }),
  );
  return () => d.dispose();
}
