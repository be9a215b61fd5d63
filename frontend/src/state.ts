// The page state: the records fetched from the backend and received as
// events, plus a small publish/subscribe store through which the views learn
// what changed. Records are replaced whole; views read them from `state`.

import type {
  ActionResult,
  ChannelInfo,
  ChannelSetValue,
  ChannelState,
  ConnState,
  ConnectionInfo,
  DebugState,
  DeviceInfo,
  InstrumentState,
  Notice,
  ProgressUpdate,
} from '../gen/contract';
import { type Dispose, Emitter, type PayloadArgs } from './emitter';
import { type PrefKey, type Prefs, defaultPrefs } from './prefs';

export type {
  ActionResult,
  ChannelInfo,
  ChannelSetValue,
  ChannelState,
  ConnState,
  ConnectionInfo,
  DebugState,
  DeviceInfo,
  InstrumentState,
  Notice,
  ProgressUpdate,
};

/** Page notifications: what changed, with the payload each carries. */
export interface Topics {
  device: void;
  connection: void;
  measurement: void;
  notice: void;
  setpoints: void;
  /** The key of the preference that changed. */
  prefs: PrefKey;
  /** Every second. */
  tick: void;
  logging: void;
  warnings: void;
  'graph-refresh': void;
  /** The debug mode's state changed (the About dialog shows it). */
  debug: void;
}

export type Topic = keyof Topics;

export const MAX_NOTICES = 100;

export function emptyDevice(): DeviceInfo {
  return {
    profile: '',
    idn: '',
    nickname: '',
    version: '',
    language: '',
    channels: [],
    maxVoltage: 0,
    maxCurrent: 0,
    canSet: false,
    canSwitch: false,
    canReadOutput: false,
    canReadMode: false,
    intervalMs: 5000,
    smtp: false,
    demo: false,
    logDefaultHours: 0,
    logEmailAtEnd: false,
    logOutputsOff: false,
    railLabels: [],
    setupFile: '',
    setupName: '',
    setupOnSeq: false,
    setupOnOrder: [],
    setupOffSeq: false,
  };
}

export function emptyConnection(): ConnectionInfo {
  return {
    state: 'disconnected',
    resource: '',
    idn: '',
    profile: '',
    channels: 0,
    sinceMs: 0,
    lastOkMs: 0,
    lastError: '',
    errorCode: '',
    reconnects: 0,
    attempt: 0,
    nextRetryMs: 0,
    failStreak: 0,
  };
}

export function emptyInstrument(): InstrumentState {
  return { timeMs: 0, cycleMs: 0, monitoring: false, logging: false, connected: false, channels: [] };
}

export interface PageState {
  device: DeviceInfo;
  conn: ConnectionInfo;
  inst: InstrumentState;
  setpoints: Map<number, ChannelSetValue>;
  /** Oldest first, at most MAX_NOTICES. */
  notices: Notice[];
  warnings: number;
  logging: boolean;
  progress: ProgressUpdate | null;
  prefs: Prefs;
  /** Number format language ("de" → decimal comma), chosen once at start-up. */
  lang: string;
  /** Channels whose outputs were on at the last measurement while connected. */
  outputsOn: number[];
  /** Notices collected while the compact view is shown. */
  compactNotices: Notice[];
  /** The debug mode, once fetched or announced. */
  debug: DebugState | null;
}

export function initialState(): PageState {
  return {
    device: emptyDevice(),
    conn: emptyConnection(),
    inst: emptyInstrument(),
    setpoints: new Map(),
    notices: [],
    warnings: 0,
    logging: false,
    progress: null,
    prefs: defaultPrefs(),
    lang: 'en',
    outputsOn: [],
    compactNotices: [],
    debug: null,
  };
}

/** The page state with its notifications. Every subscription returns its disposer. */
export class Store {
  state: PageState = initialState();
  private readonly topics = new Emitter<Topics>('page notification');

  subscribe<K extends Topic>(topic: K, fn: (...args: PayloadArgs<Topics[K]>) => void): Dispose {
    return this.topics.on(topic, fn);
  }

  /** Subscribes one function to several topics; one disposer for all. */
  subscribeAll(topics: readonly Topic[], fn: () => void): Dispose {
    const disposers = topics.map((topic) => this.topics.on(topic, fn));
    return () => disposers.forEach((d) => d());
  }

  /** Tells every subscriber; one that throws is logged and does not stop the others. */
  notify<K extends Topic>(topic: K, ...args: PayloadArgs<Topics[K]>): void {
    this.topics.emit(topic, ...args);
  }

  /** Appends a notice (keeping the newest MAX_NOTICES) and notifies "notice". */
  addNotice(notice: Notice): void {
    const notices = this.state.notices;
    notices.push(notice);
    if (notices.length > MAX_NOTICES) notices.splice(0, notices.length - MAX_NOTICES);
    this.notify('notice');
  }

  /**
   * Takes the backend's list: notices already here (raised by the page, or
   * received as events meanwhile) are kept once, in time order.
   */
  setNotices(list: readonly Notice[]): void {
    const key = (n: Notice) => `${n.timeMs}|${n.code}|${n.text}`;
    const fetched = new Set(list.map(key));
    const merged = [...list, ...this.state.notices.filter((n) => !fetched.has(key(n)))];
    merged.sort((a, b) => a.timeMs - b.timeMs);
    this.state.notices = merged.slice(-MAX_NOTICES);
    this.notify('notice');
  }

  /**
   * Stores a connection record and notifies "connection". True when the record
   * stepped into "connected" (the caller then fetches device info and setpoints).
   */
  setConnection(conn: ConnectionInfo): boolean {
    const was = this.state.conn.state;
    this.state.conn = conn;
    this.notify('connection');
    return conn.state === 'connected' && was !== 'connected';
  }

  /**
   * The poll's view of the connection: a record whose state, profile or
   * channel count differs is stored and announced (true); otherwise it is
   * stored silently (false).
   */
  pollConnection(conn: ConnectionInfo): boolean {
    const old = this.state.conn;
    const changed =
      old.state !== conn.state || old.profile !== conn.profile || old.channels !== conn.channels;
    if (!changed) {
      this.state.conn = conn;
      return false;
    }
    this.setConnection(conn);
    return true;
  }

  setDevice(device: DeviceInfo): void {
    this.state.device = device;
    this.notify('device');
  }

  /** Stores a measurement; while connected it also remembers the outputs that are on. */
  setInstrument(inst: InstrumentState): void {
    this.state.inst = inst;
    if (inst.connected && this.state.conn.state === 'connected') {
      this.state.outputsOn = inst.channels
        .filter((c) => c.outputKnown && c.output)
        .map((c) => c.channel);
    }
    this.notify('measurement');
  }

  setMonitoring(on: boolean): void {
    this.state.inst = { ...this.state.inst, monitoring: on };
    this.notify('measurement');
  }

  setLogging(on: boolean): void {
    this.state.logging = on;
    if (!on) this.state.progress = null;
    this.notify('logging');
  }

  loggingEnded(): void {
    this.setLogging(false);
  }

  setProgress(progress: ProgressUpdate): void {
    this.state.progress = progress;
    this.notify('logging');
  }

  setWarnings(count: number): void {
    this.state.warnings = count;
    this.notify('warnings');
  }

  /** Writes one preference and notifies "prefs" with its key (the saver listens there). */
  setPref<K extends PrefKey>(key: K, value: Prefs[K]): void {
    this.state.prefs[key] = value;
    this.notify('prefs', key);
  }

  setDebug(debug: DebugState): void {
    this.state.debug = debug;
    this.notify('debug');
  }

  setSetpoints(list: readonly ChannelSetValue[]): void {
    this.state.setpoints = new Map(list.map((v) => [v.channel, v]));
    this.notify('setpoints');
  }
}

/** The page's one store. */
export const store = new Store();

/** Channels the connection-lost banner names: none while connected. */
export function lostOutputs(state: Pick<PageState, 'conn' | 'outputsOn'>): number[] {
  return state.conn.state === 'connected' ? [] : state.outputsOn;
}
