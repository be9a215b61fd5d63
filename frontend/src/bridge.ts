// The page's one way to the backend: bound operations called by name over
// POST /api/call/<op>, and the backend's named events from one Server-Sent
// Events stream (GET /api/events).

import type {
  ActionResult,
  ChannelSetValue,
  ConnectionInfo,
  DebugState,
  DeviceInfo,
  InstrumentState,
  Notice,
  ProgressUpdate,
} from './state';
import type { DialogEvent } from './dialogs';

export type { Notice } from './state';

/** What ApplySetpoint takes. */
export interface ChannelSettings {
  channel: number;
  voltage: number;
  current: number;
}

/** Bound operations the page calls: name → signature. */
export interface Operations {
  GetVersion(): string;
  GetTranslations(): Record<string, string>;
  GetUIPrefs(): string;
  SaveUIPrefs(json: string): boolean;
  GetDeviceInfo(): DeviceInfo;
  GetConnectionState(): ConnectionInfo;
  GetInstrumentState(): InstrumentState;
  GetNotices(): Notice[];
  GetChannelSetValues(): ChannelSetValue[];
  SetMonitoring(on: boolean): boolean;
  Reconnect(): null;
  AllOutputsOff(): ActionResult;
  AllOutputsOn(): ActionResult;
  SetOutput(channel: number, on: boolean): ActionResult;
  ApplySetpoint(settings: ChannelSettings): ActionResult;
  SetChannelLabel(channel: number, label: string): ActionResult;
  SetCompactMode(on: boolean, width: number, height: number, onTop: boolean): null;
  OpenHelpFile(): string;
  OpenLink(address: string): null;
  GetAboutIcon(): string;
  GetDebugState(): DebugState;
  SetDebug(on: boolean): DebugState;
  OpenDebugFolder(): string;
  AnswerDialog(id: number, answer: string): boolean;
}

/** Backend events: name → payload. */
export interface Events {
  notice: Notice;
  connection: ConnectionInfo;
  profile: DeviceInfo;
  measurement: InstrumentState;
  'monitoring-state': boolean;
  'logging-state': boolean;
  'logging-ended': null;
  'progress-update': ProgressUpdate;
  'warnings-count': number;
  'graph-refresh': null;
  'debug-state': DebugState;
  dialog: DialogEvent;
  'dialog-closed': { id: number };
}

const eventNames: Record<keyof Events, true> = {
  notice: true,
  connection: true,
  profile: true,
  measurement: true,
  'monitoring-state': true,
  'logging-state': true,
  'logging-ended': true,
  'progress-update': true,
  'warnings-count': true,
  'graph-refresh': true,
  'debug-state': true,
  dialog: true,
  'dialog-closed': true,
};
export const EVENT_NAMES = Object.keys(eventNames) as (keyof Events)[];

export type OpName = keyof Operations;
export type OpArgs<K extends OpName> = Parameters<Operations[K]>;
export type OpResult<K extends OpName> = ReturnType<Operations[K]>;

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

type Handler = (data: unknown) => void;

export class Bridge {
  private failureHook: CallFailureHook = (op, message) => console.error(`${op}: ${message}`);
  private readonly handlers = new Map<string, Set<{ handler: Handler }>>();
  private readonly listeners = new Map<string, (ev: MessageEvent) => void>();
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
  on<K extends keyof Events>(event: K, handler: (data: Events[K]) => void): () => void {
    const entry = { handler: handler as Handler };
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      this.listen(event);
    }
    set.add(entry);
    this.ensureStream();
    return () => this.off(event, entry);
  }

  private off(event: string, entry: { handler: Handler }): void {
    const set = this.handlers.get(event);
    if (!set?.delete(entry) || set.size > 0) return;
    this.handlers.delete(event);
    const listener = this.listeners.get(event);
    if (listener) this.stream?.removeEventListener(event, listener);
    this.listeners.delete(event);
    if (this.handlers.size === 0) this.closeStream();
  }

  private failed(op: string, message: string): undefined {
    try {
      this.failureHook(op, message);
    } catch (err) {
      console.error(err);
    }
    return undefined;
  }

  private listen(event: string): void {
    const listener = (ev: MessageEvent) => this.deliver(event, ev.data);
    this.listeners.set(event, listener);
    this.stream?.addEventListener(event, listener);
  }

  private deliver(event: string, raw: unknown): void {
    let data: unknown;
    try {
      data = JSON.parse(String(raw));
    } catch {
      console.error(`event ${event}: payload is not JSON`);
      return;
    }
    // A copy: a handler may unsubscribe while the event is delivered.
    for (const { handler } of [...(this.handlers.get(event) ?? [])]) {
      try {
        handler(data);
      } catch (err) {
        console.error(`event ${event}:`, err);
      }
    }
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
        if (this.handlers.size > 0) this.ensureStream();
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

export function call<K extends OpName>(op: K, ...args: OpArgs<K>): Promise<OpResult<K> | undefined> {
  return pageBridge.call(op, ...args);
}

export function on<K extends keyof Events>(event: K, handler: (data: Events[K]) => void): () => void {
  return pageBridge.on(event, handler);
}

export function onCallFailed(hook: CallFailureHook): void {
  pageBridge.onCallFailed(hook);
}
