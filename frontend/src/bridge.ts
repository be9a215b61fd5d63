// The page's one way to the backend: bound operations called by name over
// POST /api/call/<op>, and the backend's named events from one Server-Sent
// Events stream (GET /api/events).

import type { Events, Operations } from '../gen/contract';
import { type Dispose, Emitter, type PayloadArgs } from './emitter';

export type { Events, Operations } from '../gen/contract';

export type OpName = keyof Operations;
export type OpArgs<K extends OpName> = Parameters<Operations[K]>;
export type OpResult<K extends OpName> = ReturnType<Operations[K]>;

/** A bound call as the page makes it: undefined when it failed (already reported). */
export type Call = <K extends OpName>(op: K, ...args: OpArgs<K>) => Promise<OpResult<K> | undefined>;

/** Told about every call that failed: the operation and a readable reason. */
export type CallFailureHook = (op: string, message: string) => void;

/** The part of EventSource the bridge uses. */
export interface EventStream {
  readonly readyState: number;
  onopen: ((ev: Event) => unknown) | null;
  onerror: ((ev: Event) => unknown) | null;
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  close(): void;
}

export interface BridgeDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  openStream: (url: string) => EventStream;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
}

const STREAM_CLOSED = 2; // EventSource.CLOSED
// Waits before reopening a stream the browser gave up on, growing per failure.
export const RECONNECT_DELAYS_MS = [1000, 2000, 5000, 10000];

export type EventName = keyof Events;

export class Bridge {
  private failureHook: CallFailureHook = (op, message) => console.error(`${op}: ${message}`);
  private readonly handlers = new Emitter<Events>('event');
  // The stream listener of each event that has handlers.
  private readonly listeners = new Map<EventName, (ev: MessageEvent) => void>();
  private stream: EventStream | null = null;
  private retryTimer: unknown = null;
  private failures = 0;

  constructor(
    private readonly deps: BridgeDeps,
    private readonly base = '',
  ) {}

  /** Replaces the hook told about failed calls. */
  onCallFailed(hook: CallFailureHook): void {
    this.failureHook = hook;
  }

  /**
   * Calls a bound operation. A failed call (refused, unknown, bad arguments,
   * backend error, no connection) is reported to the failure hook and yields
   * undefined: the caller then does nothing more.
   */
  async call<K extends OpName>(op: K, ...args: OpArgs<K>): Promise<OpResult<K> | undefined> {
    let response: Response;
    try {
      response = await this.deps.fetch(`${this.base}/api/call/${encodeURIComponent(op)}`, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
    } catch (err) {
      return this.failed(op, errorText(err));
    }
    const text = await response.text().catch(() => '');
    if (!response.ok) return this.failed(op, refusalText(response.status, text));
    try {
      return JSON.parse(text) as OpResult<K>;
    } catch {
      return this.failed(op, `unreadable reply: ${text.slice(0, 80)}`);
    }
  }

  /** Subscribes to a backend event; returns the function that unsubscribes. */
  on<K extends EventName>(event: K, handler: (data: Events[K]) => void): Dispose {
    // Every event carries one value (null when it has none).
    const off = this.handlers.on(event, handler as (...args: PayloadArgs<Events[K]>) => void);
    if (!this.listeners.has(event)) this.listen(event);
    this.ensureStream();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      off();
      if (this.handlers.count(event) === 0) this.unlisten(event);
    };
  }

  private failed(op: string, message: string): undefined {
    try {
      this.failureHook(op, message);
    } catch (err) {
      console.error(err);
    }
    return undefined;
  }

  private listen(event: EventName): void {
    const listener = (ev: MessageEvent) => this.deliver(event, ev.data);
    this.listeners.set(event, listener);
    this.stream?.addEventListener(event, listener);
  }

  private unlisten(event: EventName): void {
    const listener = this.listeners.get(event);
    if (listener) this.stream?.removeEventListener(event, listener);
    this.listeners.delete(event);
    if (this.listeners.size === 0) this.closeStream();
  }

  private deliver(event: EventName, raw: unknown): void {
    let data: Events[EventName];
    try {
      data = JSON.parse(String(raw)) as Events[EventName];
    } catch {
      console.error(`event ${event}: payload is not JSON`);
      return;
    }
    this.handlers.emit(event, ...([data] as PayloadArgs<Events[EventName]>));
  }

  private ensureStream(): void {
    if (this.stream || this.retryTimer !== null) return;
    const stream = this.deps.openStream(`${this.base}/api/events`);
    this.stream = stream;
    for (const [event, listener] of this.listeners) stream.addEventListener(event, listener);
    stream.onopen = () => {
      this.failures = 0;
    };
    stream.onerror = () => {
      // While the browser retries by itself the state is CONNECTING; it gives
      // up (CLOSED) on a refusal or a server that is gone, and then we retry.
      if (stream !== this.stream || stream.readyState !== STREAM_CLOSED) return;
      this.closeStream();
      const delay =
        RECONNECT_DELAYS_MS[Math.min(this.failures, RECONNECT_DELAYS_MS.length - 1)] ?? 10000;
      this.failures++;
      this.retryTimer = this.deps.setTimer(() => {
        this.retryTimer = null;
        if (this.listeners.size > 0) this.ensureStream();
      }, delay);
    };
  }

  private closeStream(): void {
    this.stream?.close();
    this.stream = null;
    if (this.retryTimer !== null) {
      this.deps.clearTimer(this.retryTimer);
      this.retryTimer = null;
    }
  }
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// The backend answers refusals and failures as {"error": "..."}.
function refusalText(status: number, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === 'object' && 'error' in parsed) {
      const error = (parsed as { error: unknown }).error;
      if (typeof error === 'string' && error) return error;
    }
  } catch {
    // not JSON: fall through
  }
  return `HTTP ${status}`;
}

const pageBridge = new Bridge({
  fetch: (url, init) => fetch(url, init),
  openStream: (url) => new EventSource(url),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
});

export const call: Call = (op, ...args) => pageBridge.call(op, ...args);

export function on<K extends EventName>(event: K, handler: (data: Events[K]) => void): Dispose {
  return pageBridge.on(event, handler);
}

export function onCallFailed(hook: CallFailureHook): void {
  pageBridge.onCallFailed(hook);
}
