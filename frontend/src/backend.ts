// The backend's records into the page state: the fetches at start-up, the
// connection poll, and the backend events the page subscribes to.

import type { Call, EventName, Events } from './bridge';
import type { Dispose } from './emitter';
import type { Notice, Store } from './state';

export async function fetchDevice(store: Store, call: Call): Promise<void> {
  const device = await call('GetDeviceInfo');
  if (device) store.setDevice(device);
}

/** Fetches the set values of all channels into the page state. */
export async function fetchSetpoints(store: Store, call: Call): Promise<void> {
  const list = await call('GetChannelSetValues');
  if (list) store.setSetpoints(list);
}

/**
 * The first records: device, connection, instrument state and notices. A
 * failed fetch keeps the defaults; the logging flag comes from the instrument.
 */
export async function fetchStart(store: Store, call: Call): Promise<void> {
  const [device, conn, inst, notices] = await Promise.all([
    call('GetDeviceInfo'),
    call('GetConnectionState'),
    call('GetInstrumentState'),
    call('GetNotices'),
  ]);
  if (device) store.state.device = device;
  if (conn) store.state.conn = conn;
  if (inst) {
    store.setInstrument(inst);
    store.state.logging = inst.logging;
  }
  // Notices that arrived as events meanwhile are in the fetched list too.
  store.setNotices(notices ?? []);
  if (store.state.conn.state === 'connected') void fetchSetpoints(store, call);
}

/** The connection poll: a changed connection brings the device info (and set values) again. */
export async function poll(store: Store, call: Call): Promise<void> {
  const conn = await call('GetConnectionState');
  if (!conn || !store.pollConnection(conn)) return;
  await fetchDevice(store, call);
  if (conn.state === 'connected') await fetchSetpoints(store, call);
}

export type Subscribe = <K extends EventName>(event: K, handler: (data: Events[K]) => void) => Dispose;

/** Subscribes the page state to the backend's events; returns one disposer for all. */
export function subscribeBackend(
  on: Subscribe,
  store: Store,
  call: Call,
  noticeArrived: (notice: Notice) => void,
): Dispose {
  const disposers = [
    on('connection', (conn) => {
      if (store.setConnection(conn)) {
        void fetchDevice(store, call);
        void fetchSetpoints(store, call);
      }
    }),
    on('profile', (device) => store.setDevice(device)),
    on('measurement', (inst) => store.setInstrument(inst)),
    on('notice', noticeArrived),
    on('monitoring-state', (running) => store.setMonitoring(running)),
    on('logging-state', (logging) => store.setLogging(logging)),
    on('logging-ended', () => store.loggingEnded()),
    on('progress-update', (progress) => store.setProgress(progress)),
    on('warnings-count', (count) => store.setWarnings(count)),
    on('graph-refresh', () => store.notify('graph-refresh')),
    on('debug-state', (debug) => store.setDebug(debug)),
  ];
  return () => disposers.forEach((d) => d());
}
