// The setup button in the foot of the front view and the setups menu behind
// it: the setup files with the selected one's name, description and error;
// loading (after a table of how the setpoints change), unloading, creating
// from the present state and opening the editor.

import './setups.css';

import type { SetupEntry, SetupList } from '../gen/contract';
import { fetchSetpoints } from './backend';
import { button, el, setDisabled, setFlag, setHidden, setText, setTitle } from './dom';
import type { Dispose } from './emitter';
import { t } from './i18n';
import { type Modal, openModal } from './modal';
import { setupTitle } from './readout';
import { type SetupDeps, SetupEditor } from './setup_editor';
import { type Level, loadResultText, loadTable, menuSelection, newSetupName, shownName } from './setup_logic';

interface MenuView {
  modal: Modal;
  folder: HTMLElement;
  list: HTMLElement;
  detail: HTMLElement;
  message: HTMLElement;
  newButton: HTMLButtonElement;
  unloadButton: HTMLButtonElement;
  editButton: HTMLButtonElement;
  loadButton: HTMLButtonElement;
}

/** The setups menu and the editor, one of each for the page. */
export class SetupDialogs {
  readonly editor: SetupEditor;
  private menu: MenuView | null = null;
  private list: SetupList | null = null;
  private selected = '';

  constructor(private readonly deps: SetupDeps) {
    this.editor = new SetupEditor(deps, {
      saved: (file) => {
        this.selected = file;
        void this.reload();
      },
      loaded: () => void this.reload(),
    });
  }

  /** Opens the file in the editor (also from the label chooser). */
  openEditor(file: string): void {
    void this.editor.open(file);
  }

  openMenu(): void {
    if (this.menu) return;
    const modal = openModal({
      title: t('setup.menu.title'),
      className: 'setups-menu',
      onClose: () => {
        if (this.menu?.modal === modal) this.menu = null;
      },
    });
    const folder = el('p', 'setup-folder');
    const list = el('div', 'setup-list');
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', t('setup.menu.title'));
    const detail = el('div', 'setup-detail');
    const message = el('p', 'setup-msg');
    message.setAttribute('role', 'status');
    const columns = el('div', 'setup-menu-body');
    columns.append(list, detail);
    modal.body.append(folder, columns, message);

    const newButton = button(undefined, t('setup.menu.new'), 'setup-new');
    const unloadButton = button(undefined, t('setup.menu.unload'), 'setup-unload');
    const editButton = button(undefined, t('setup.menu.edit'), 'setup-edit');
    const loadButton = button('primary', t('setup.menu.load'), 'setup-load');
    modal.foot.append(newButton, unloadButton, editButton, loadButton);

    this.menu = { modal, folder, list, detail, message, newButton, unloadButton, editButton, loadButton };
    this.showMessage('', null);

    newButton.addEventListener('click', () => void this.createFromPresent());
    unloadButton.addEventListener('click', () => void this.unload());
    editButton.addEventListener('click', () => {
      if (this.selected) this.openEditor(this.selected);
    });
    loadButton.addEventListener('click', () => {
      if (this.selected) void this.load(this.selected);
    });
    list.addEventListener('keydown', (ev) => {
      if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
      ev.preventDefault();
      const items = this.list?.items ?? [];
      const at = items.findIndex((i) => i.file === this.selected);
      const next = items[Math.min(items.length - 1, Math.max(0, at + (ev.key === 'ArrowDown' ? 1 : -1)))];
      if (next) this.select(next.file, true);
    });
    void this.reload(true);
  }

  /** Fetches the list again and redraws the menu, when it is open. */
  private async reload(focus = false): Promise<void> {
    if (!this.menu) return;
    const list = await this.deps.call('ListSetups');
    const menu = this.menu;
    if (!list || !menu) return;
    this.list = list;
    this.selected = menuSelection(list.items, this.selected, list.active);
    setText(menu.folder, list.folder);
    menu.list.replaceChildren(...(list.items.length ? list.items.map((item) => this.row(item)) : [el('p', 'setup-empty', t('setup.menu.empty'))]));
    this.drawSelection(focus);
    if (focus && !this.selected) menu.loadButton.focus();
  }

  private row(item: SetupEntry): HTMLElement {
    const row = button('setup-row');
    row.dataset.file = item.file;
    row.setAttribute('role', 'option');
    const dot = el('span', 'setup-dot', item.active ? '●' : '');
    dot.setAttribute('aria-hidden', 'true');
    const name = item.error
      ? el('span', 'setup-row-error', `⚠ ${item.error}`)
      : el('span', 'setup-row-name', item.name);
    row.append(dot, el('span', 'setup-row-file', item.file), name);
    if (item.active) row.setAttribute('aria-description', t('setup.menu.active'));
    row.addEventListener('click', () => this.select(item.file, false));
    row.addEventListener('dblclick', () => {
      if (!item.error) void this.load(item.file);
    });
    return row;
  }

  private select(file: string, focus: boolean): void {
    this.selected = file;
    this.drawSelection(focus);
  }

  private drawSelection(focus: boolean): void {
    const menu = this.menu;
    if (!menu) return;
    const entry = this.list?.items.find((i) => i.file === this.selected);
    for (const row of menu.list.querySelectorAll<HTMLElement>('.setup-row')) {
      const selected = row.dataset.file === this.selected;
      setFlag(row, 'selected', selected);
      row.setAttribute('aria-selected', String(selected));
      row.tabIndex = selected || (!entry && row === menu.list.firstElementChild) ? 0 : -1;
      if (selected && focus) row.focus();
    }
    menu.detail.replaceChildren(...(entry ? this.detailOf(entry) : []));
    setHidden(menu.unloadButton, !this.list?.active);
    setDisabled(menu.editButton, !entry);
    setDisabled(menu.loadButton, !entry || entry.error !== '');
  }

  private detailOf(entry: SetupEntry): HTMLElement[] {
    const head = el('p', 'setup-detail-file');
    head.append(el('b', undefined, entry.file));
    if (entry.active) head.append(' ', el('span', 'chip setup-loaded', t('setup.menu.active')));
    const parts = [head];
    const name = shownName(entry);
    if (name) parts.push(el('p', 'setup-detail-name', name));
    parts.push(el('p', entry.description ? 'setup-desc' : 'setup-desc none', entry.description || t('setup.menu.nodesc')));
    if (entry.error) parts.push(el('p', 'setup-error-banner', entry.error));
    return parts;
  }

  private showMessage(text: string, level: Level | null): void {
    const node = this.menu?.message;
    if (!node) return;
    setText(node, text);
    if (level) node.dataset.level = level;
    else delete node.dataset.level;
    setHidden(node, text === '');
  }

  /** Loading asks first, with a table of how each channel's setpoints change. */
  private async load(file: string): Promise<void> {
    const { store, call, ask } = this.deps;
    const [, info] = await Promise.all([fetchSetpoints(store, call), call('GetSetupText', file)]);
    if (!info) return;
    if (info.error) {
      this.showMessage(info.error, 'error');
      return;
    }
    const table = loadTable(info.check, store.state.setpoints, store.state.inst.channels, store.state.lang);
    const rising = table.marked.size > 0;
    let text = t('setup.menu.loadconfirm', info.check.name || file);
    if (rising) text += `\n\n${t('setup.load.rising')}`;
    const confirmed = await ask.confirm({
      text,
      table,
      okCaption: rising ? t('setup.menu.loadanyway') : t('setup.menu.load'),
      okStyle: rising ? 'danger' : 'primary',
      focusCancel: rising,
    });
    if (!confirmed) return;
    const result = await call('LoadSetup', file);
    if (result) this.showMessage(loadResultText(result), result.ok ? 'ok' : 'error');
    await fetchSetpoints(store, call);
    await this.reload();
  }

  private async unload(): Promise<void> {
    const result = await this.deps.call('UnloadSetup');
    if (result) this.showMessage(result.ok ? t('setup.unloaded') : result.message, result.ok ? 'ok' : 'error');
    await this.reload();
  }

  private async createFromPresent(): Promise<void> {
    const { call, ask } = this.deps;
    const answer = await ask.input({
      text: t('setup.menu.newask'),
      value: newSetupName(new Date()),
      okCaption: t('setup.ed.save'),
    });
    if (answer === undefined) return;
    const result = await call('NewSetupFromCurrent', answer.trim());
    if (!result) return;
    if (!result.ok) {
      this.showMessage(result.message, 'error');
      return;
    }
    this.selected = result.file;
    await this.reload();
    this.openEditor(result.file);
  }
}

/** The setup button: the loaded setup's name, or "Profile …"; opens the menu. */
export function mountSetupButton(slot: HTMLElement, deps: SetupDeps, dialogs: SetupDialogs): Dispose {
  const b = button('setup-button', undefined, 'setup-button');
  b.setAttribute('aria-haspopup', 'dialog');
  slot.append(b);
  b.addEventListener('click', () => dialogs.openMenu());
  const draw = () => {
    const device = deps.store.state.device;
    const title = setupTitle(device);
    setText(b, title || t('setup.button.none'));
    setFlag(b, 'loaded', title !== '');
    setTitle(b, title ? `${device.setupFile}\n${t('setup.button.title')}` : t('setup.button.title'));
  };
  const off = deps.store.subscribe('device', draw);
  draw();
  return () => {
    off();
    b.remove();
  };
}
