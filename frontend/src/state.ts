// The page state: the records fetched from the backend and received as
// events, plus a small publish/subscribe store through which the views learn
// what changed. Records are replaced whole; views read them from `state`.

import { type PrefKey, type Prefs, defaultPrefs } from './prefs';

export interface Notice {
  level: 'info' | 'warn' | 'error';
  code: string;
  text: string;
  timeMs: number;
}

export interface ChannelInfo {
  channel: number;
  name: string;
  label: string;
  maxVoltage: number;
  maxCurrent: number;
  voltageFromSetup: boolean;
  currentFromSetup: boolean;
}

export interface DeviceInfo {
  profile: string;
  idn: string;
  nickname: string;
  version: string;
  language: string;
  channels: ChannelInfo[];
  maxVoltage: number;
  maxCurrent: number;
  canSet: boolean;
  canSwitch: boolean;
  canReadOutput: boolean;
  canReadMode: boolean;
  intervalMs: number;
  smtp: boolean;
  demo: boolean;
  logDefaultHours: number;
  logEmailAtEnd: boolean;
  logOutputsOff: boolean;
  railLabels: string[];
  setupFile: string;
  setupName: string;
  setupOnSeq: boolean;
  setupOnOrder: number[] | null;
  setupOffSeq: boolean;
}

export type ConnState = 'disconnected' | 'connecting' | 'reconnecting' | 'connected' | 'lost';

export interface ConnectionInfo {
  state: ConnState;
  resource: string;
  idn: string;
  profile: string;
  channels: number;
  sinceMs: number;
  lastOkMs: number;
  lastError: string;
  errorCode: string;
  reconnects: number;
  attempt: number;
  nextRetryMs: number;
  failStreak: number;
}

export interface ChannelState {
  channel: number;
  voltage: number;
  current: number;
  vOk: boolean;
  cOk: boolean;
  vRaw: string;
  cRaw: string;
  output: boolean;
  outputKnown: boolean;
  mode: string;
}

export interface InstrumentState {
  timeMs: number;
  cycleMs: number;
  monitoring: boolean;
  logging: boolean;
  connected: boolean;
  channels: ChannelState[];
}

export interface ChannelSetValue {
  channel: number;
  voltage: number;
  current: number;
  error?: string;
}

export interface ProgressUpdate {
  progress: number;
  remainingStr: string;
  endMs: number;
}

export interface DebugState {
  enabled: boolean;
  file: string;
  dir: string;
  error?: string;
}

export interface ActionResult {
  ok: boolean;
  code: string;
  message: string;
  errors?: string[] | null;
}

/** Page notifications: what changed. "prefs" carries the changed key. */
export type Topic =
  | 'device'
  | 'connection'
  | 'measurement'
  | 'notice'
  | 'setpoints'
  | 'prefs'
  | 'tick'
  | 'logging'
  | 'warnings'
  | 'graph-refresh';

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
  };
}

type Listener = (detail?: string) => void;

/** The page state with its notifications. Every subscription returns its disposer. */
export class Store {
  state: PageState = initialState();
  private readonly listeners = new Map<Topic, Set<{ fn: Listener }>>();

  subscribe(topic: Topic, fn: Listener): () => void {
    const entry = { fn };
    let set = this.listeners.get(topic);
    if (!set) {
      set = new Set();
      this.listeners.set(topic, set);
    }
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  /** Subscribes one function to several topics; one disposer for all. */
  subscribeAll(topics: readonly Topic[], fn: Listener): () => void {
    const disposers = topics.map((topic) => this.subscribe(topic, fn));
    return () => disposers.forEach((d) => d());
  }

  /** Tells every subscriber; one that throws is logged and does not stop the others. */
  notify(topic: Topic, detail?: string): void {
    for (const { fn } of [...(this.listeners.get(topic) ?? [])]) {
      try {
        fn(detail);
      } catch (err) {
        console.error(`page notification ${topic}:`, err);
      }
    }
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
