// The page's one way to tell listeners about something (a typed emitter) and
// its one way to undo what was set up (a dispose function).

/** Undoes one thing: a subscription, a timer, a mounted view. Calling it twice does nothing more. */
export type Dispose = () => void;

/** A listener's arguments: none for a void payload, else the payload. */
export type PayloadArgs<P> = [P] extends [void] ? [] : [payload: P];

/**
 * Listeners by name, each name with its own payload type. A listener that
 * throws is logged and does not stop the others; listeners added or removed
 * while an emit runs take effect from the next emit.
 */
export class Emitter<M> {
  // Each name's listeners take that name's payload; the map cannot say so.
  private readonly listeners = new Map<keyof M, Set<{ fn: unknown }>>();

  /** label names the emitter in the log line of a listener that threw. */
  constructor(private readonly label: string) {}

  on<K extends keyof M>(name: K, fn: (...args: PayloadArgs<M[K]>) => void): Dispose {
    // An entry of its own: the same function may listen twice and leave twice.
    const entry: { fn: unknown } = { fn };
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    set.add(entry);
    return () => {
      if (set.delete(entry) && set.size === 0 && this.listeners.get(name) === set) {
        this.listeners.delete(name);
      }
    };
  }

  emit<K extends keyof M>(name: K, ...args: PayloadArgs<M[K]>): void {
    const set = this.listeners.get(name);
    if (!set) return;
    for (const { fn } of [...set]) {
      try {
        (fn as (...a: PayloadArgs<M[K]>) => void)(...args);
      } catch (err) {
        console.error(`${this.label} ${String(name)}:`, err);
      }
    }
  }

  /** How many listeners the name has. */
  count(name: keyof M): number {
    return this.listeners.get(name)?.size ?? 0;
  }
}

/** Collects dispose functions and runs them all once, newest first. */
export class Disposables {
  private list: Dispose[] = [];

  add(...items: Dispose[]): void {
    this.list.push(...items);
  }

  /** A timer that dispose() clears. */
  interval(fn: () => void, ms: number): void {
    const timer = setInterval(fn, ms);
    this.add(() => clearInterval(timer));
  }

  /** A DOM listener that dispose() removes. */
  listen<K extends keyof WindowEventMap>(
    target: Window,
    type: K,
    fn: (ev: WindowEventMap[K]) => void,
  ): void;
  listen<K extends keyof DocumentEventMap>(
    target: Document,
    type: K,
    fn: (ev: DocumentEventMap[K]) => void,
  ): void;
  listen<K extends keyof HTMLElementEventMap>(
    target: HTMLElement,
    type: K,
    fn: (ev: HTMLElementEventMap[K]) => void,
  ): void;
  listen(target: EventTarget, type: string, fn: (ev: never) => void): void {
    const listener = fn as unknown as EventListener;
    target.addEventListener(type, listener);
    this.add(() => target.removeEventListener(type, listener));
  }

  dispose(): void {
    const list = this.list;
    this.list = [];
    for (const item of list.reverse()) {
      try {
        item();
      } catch (err) {
        console.error('dispose:', err);
      }
    }
  }
}
