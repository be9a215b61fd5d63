// The one shape of every part of the page that draws something (header,
// banner, status line, front panel, compact view, and the coming graph,
// logging, warnings, console, settings, device and setup views):
//
//   mount(root, deps) → dispose
//
// mount builds its elements inside root (or takes the ones the page frame
// placed there), draws once, and subscribes to the store topics it draws from.
// It reaches the page state and the backend only through deps, never through
// module singletons, so a view can be mounted alone in a test. dispose undoes
// all of it: subscriptions, timers, listeners on elements it did not create,
// and the elements it added.

import type { OutputActions } from './actions';
import type { Call } from './bridge';
import type { Dispose } from './emitter';
import type { Store } from './state';

/** What every view may use. */
export interface ViewDeps {
  store: Store;
  /** Calls a bound operation (a failure is reported and yields undefined). */
  call: Call;
  /** Output switching, all on/off and the label chooser, shared by the views. */
  actions: OutputActions;
  /** Shows the tab of that name (an unknown name shows the panel). */
  showTab: (name: string) => void;
}

export type Mount<D extends ViewDeps = ViewDeps> = (root: HTMLElement, deps: D) => Dispose;

/** The view of a tab: mounted like any view, and told when its tab is shown or hidden. */
export interface TabView {
  dispose: Dispose;
  visible: (shown: boolean) => void;
}

export type TabMount<D extends ViewDeps = ViewDeps> = (root: HTMLElement, deps: D) => TabView;
