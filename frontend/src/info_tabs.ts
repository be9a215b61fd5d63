// The status, warnings and misc tabs: each shows what its backend operation
// answers, loaded when the tab is shown and on its refresh button (⟳).

import { button, el, setDisabled } from './dom';
import { Disposables } from './emitter';
import { t } from './i18n';
import { type Mark, type WarningResult, emptyListText, miscRow, statusCard, warningRow } from './info_logic';
import { isConnected } from './readout';
import type { TabView, ViewDeps } from './view';

/** Heading with a refresh button above a body that each load replaces. */
class TabFrame {
  readonly refresh = button('refresh', '⟳');
  readonly body = el('div', 'info-body');
  private loads = 0;

  constructor(root: HTMLElement, titleKey: string) {
    const head = el('div', 'info-head');
    head.append(el('h2', 'info-title', t(titleKey)), this.refresh);
    this.refresh.title = t('ui.refresh');
    this.refresh.setAttribute('aria-label', t('ui.refresh'));
    this.body.setAttribute('aria-live', 'polite');
    root.replaceChildren(head, this.body);
  }

  /**
   * Shows the loading line (unless quiet: an update the user did not ask
   * for keeps the shown table until the answer replaces it), awaits fetch
   * and draws what it gave; an answer that a later load has overtaken is
   * dropped.
   */
  async load<T>(
    fetch: () => Promise<T | undefined>,
    draw: (value: T | undefined) => void,
    quiet = false,
  ): Promise<void> {
    const mine = ++this.loads;
    if (!quiet) this.show(el('p', 'info-line', t('status.loading')));
    setDisabled(this.refresh, true);
    try {
      const value = await fetch();
      if (mine === this.loads) draw(value);
    } finally {
      if (mine === this.loads) setDisabled(this.refresh, false);
    }
  }

  show(...nodes: Node[]): void {
    this.body.replaceChildren(...nodes);
  }

  /** Shows the table of the list's rows, or the line that says it is empty. */
  showTable<T>(
    list: readonly T[] | undefined,
    emptyText: string,
    headers: readonly string[],
    row: (item: T) => HTMLTableRowElement,
  ): void {
    if (!list || list.length === 0) this.show(el('p', 'info-line', emptyText));
    else this.show(table(headers, list.map(row)));
  }
}

/** A tab that loads when it is shown and on its refresh button. */
function loadedWhenShown(frame: TabFrame, load: () => Promise<void>): TabView {
  const own = new Disposables();
  own.listen(frame.refresh, 'click', () => void load());
  return {
    dispose: () => own.dispose(),
    visible: (shown) => {
      if (shown) void load();
    },
  };
}

function marked<K extends keyof HTMLElementTagNameMap>(tag: K, mark: Mark, text: string) {
  const node = el(tag, undefined, text);
  if (mark) node.dataset.mark = mark;
  return node;
}

function table(headers: readonly string[], rows: HTMLTableRowElement[]): HTMLTableElement {
  const head = el('tr');
  head.append(...headers.map((h) => el('th', undefined, h)));
  const thead = el('thead');
  thead.append(head);
  const tbody = el('tbody');
  tbody.append(...rows);
  const node = el('table', 'info-table');
  node.append(thead, tbody);
  return node;
}

export function mountStatusTab(root: HTMLElement, { call }: ViewDeps): TabView {
  const frame = new TabFrame(root, 'status.tabtitle');
  const load = () =>
    frame.load(
      () => call('GetSystemStatus'),
      (result) => {
        const registers = result?.registers ?? [];
        if (registers.length === 0) {
          frame.show(el('p', 'info-line', t('status.empty')));
          return;
        }
        frame.show(
          ...registers.map((reg) => {
            const card = statusCard(reg);
            const node = el('section', 'status-card');
            node.append(el('h3', undefined, card.label));
            if (card.error !== null) {
              node.append(marked('p', 'error', card.error));
              return node;
            }
            node.append(el('p', 'status-raw', card.raw));
            const list = el('dl', 'status-bits');
            for (const bit of card.bits) list.append(el('dt', undefined, bit.label), marked('dd', bit.mark, bit.value));
            node.append(list);
            return node;
          }),
        );
      },
    );
  return loadedWhenShown(frame, load);
}

export function mountWarningsTab(root: HTMLElement, { call, store }: ViewDeps): TabView {
  const frame = new TabFrame(root, 'warnings.title');
  let shown = false;
  const draw = (list: WarningResult[] | undefined) =>
    frame.showTable(
      list,
      emptyListText(isConnected(store.state), 'warnings.none'),
      ['', t('misc.label'), t('warnings.current'), t('warnings.condition'), t('warnings.title')],
      (w) => {
        const row = warningRow(w);
        const tr = el('tr');
        if (row.mark) tr.dataset.mark = row.mark;
        tr.title = row.tooltip;
        tr.append(el('td', 'mail', row.mail), ...[row.label, row.current, row.condition, row.state].map((c) => el('td', undefined, c)));
        return tr;
      },
    );
  const fetchLast = (quiet = false) => frame.load(() => call('GetWarnings'), draw, quiet);

  const own = new Disposables();
  own.listen(frame.refresh, 'click', () => void frame.load(() => call('ForceRefreshWarnings'), draw));
  // The count comes after every check (every few seconds): only a changed
  // count, or a changed connection, redraws the table shown.
  let count = store.state.warnings;
  own.add(
    store.subscribe('warnings', () => {
      const changed = store.state.warnings !== count;
      count = store.state.warnings;
      if (shown && changed) void fetchLast(true);
    }),
    store.subscribe('connection', () => {
      if (shown) void fetchLast(true);
    }),
  );
  return {
    dispose: () => own.dispose(),
    visible: (on) => {
      shown = on;
      if (on) void fetchLast();
    },
  };
}

export function mountMiscTab(root: HTMLElement, { call, store }: ViewDeps): TabView {
  const frame = new TabFrame(root, 'misc.tabtitle');
  const load = () =>
    frame.load(
      () => call('GetMiscQueries'),
      (list) =>
        frame.showTable(
          list,
          emptyListText(isConnected(store.state), 'misc.empty'),
          [t('misc.label'), t('misc.value')],
          (q) => {
            const row = miscRow(q);
            const tr = el('tr');
            tr.title = row.tooltip;
            tr.append(el('td', undefined, row.label), marked('td', row.mark, row.value));
            return tr;
          },
        ),
    );
  return loadedWhenShown(frame, load);
}
