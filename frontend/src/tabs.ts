// The tab bar: only tabs whose content exists get a button, in a fixed order.

import { button as makeButton } from './dom';
import { t } from './i18n';
import type { Store } from './state';

/** Every tab the page knows, in bar order, with its caption key. */
export const TAB_ORDER: readonly (readonly [string, string])[] = [
  ['panel', 'ui.tab.panel'],
  ['graph', 'ui.tab.graph'],
  ['logging', 'ui.tab.logging'],
  ['status', 'tab.status'],
  ['warnings', 'tab.warnings'],
  ['misc', 'tab.misc'],
  ['scpi', 'ui.tab.scpi'],
  ['config', 'ui.tab.config'],
  ['device', 'ui.tab.device'],
];

export const PANEL = 'panel';

/** The tab to show for a name: an unknown one shows the panel. */
export function resolveTab(name: string, present: ReadonlySet<string>): string {
  return present.has(name) ? name : PANEL;
}

/** What Escape does once the question dialogs passed it on. */
export function escapeAction(modalOpen: boolean, tab: string): 'close-dialogs' | 'panel' | null {
  if (modalOpen) return 'close-dialogs';
  return tab !== PANEL ? 'panel' : null;
}

export interface TabHooks {
  /** Called when the tab becomes visible (and with false when it is hidden). */
  visible?: (shown: boolean) => void;
}

interface Entry {
  content: HTMLElement;
  button: HTMLButtonElement;
  hooks: TabHooks;
}

export class Tabs {
  private readonly entries = new Map<string, Entry>();
  private shown = '';

  constructor(
    private readonly bar: HTMLElement,
    private readonly store: Store,
  ) {}

  get current(): string {
    return this.shown;
  }

  /** Adds a tab's content; its button takes its place in the bar order. */
  add(name: string, content: HTMLElement, hooks: TabHooks = {}): void {
    const caption = TAB_ORDER.find(([n]) => n === name)?.[1];
    if (!caption) throw new Error(`unknown tab ${name}`);
    const button = makeButton('tab', t(caption));
    button.dataset.tab = name;
    if (name === PANEL) button.title = t('ui.key.panel');
    button.addEventListener('click', () => this.show(name));
    content.hidden = true;
    this.entries.set(name, { content, button, hooks });
    this.bar.replaceChildren(
      ...TAB_ORDER.flatMap(([n]) => {
        const entry = this.entries.get(n);
        return entry ? [entry.button] : [];
      }),
    );
  }

  /** The tab's button, for badges. */
  button(name: string): HTMLButtonElement | undefined {
    return this.entries.get(name)?.button;
  }

  show(name: string): void {
    const target = resolveTab(name, new Set(this.entries.keys()));
    for (const [n, entry] of this.entries) {
      const visible = n === target;
      const was = !entry.content.hidden;
      entry.content.hidden = !visible;
      entry.button.classList.toggle('active', visible);
      if (visible) entry.button.setAttribute('aria-current', 'true');
      else entry.button.removeAttribute('aria-current');
      if (visible !== was) entry.hooks.visible?.(visible);
    }
    this.shown = target;
    if (this.store.state.prefs.tab !== target) this.store.setPref('tab', target);
  }
}
