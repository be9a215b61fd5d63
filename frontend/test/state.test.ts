import { describe, expect, it, vi } from 'vitest';

import {
  type ConnectionInfo,
  MAX_NOTICES,
  type Notice,
  Store,
  emptyConnection,
  emptyInstrument,
  lostOutputs,
} from '../src/state';
import { channel } from './channel_state';

const conn = (over: Partial<ConnectionInfo>): ConnectionInfo => ({ ...emptyConnection(), ...over });
const notice = (i: number): Notice => ({ level: 'info', code: 'status', text: `n${i}`, timeMs: i });

describe('Store notifications', () => {
  it('calls every subscriber even when one throws, and stops after its disposer', () => {
    const store = new Store();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: (string | undefined)[] = [];
    store.subscribe('prefs', () => {
      throw new Error('broken view');
    });
    const off = store.subscribe('prefs', (key) => seen.push(key));
    store.setPref('decV', 4);
    off();
    store.setPref('decA', 1);
    expect(seen).toEqual(['decV']);
    expect(store.state.prefs.decA).toBe(1);
    expect(errors).toHaveBeenCalledTimes(2);
    errors.mockRestore();
  });

  it('keeps the newest 100 notices', () => {
    const store = new Store();
    for (let i = 1; i <= MAX_NOTICES + 5; i++) store.addNotice(notice(i));
    expect(store.state.notices).toHaveLength(MAX_NOTICES);
    expect(store.state.notices[0]!.text).toBe('n6');
    store.setNotices(Array.from({ length: 150 }, (_, i) => notice(i + 1000)));
    expect(store.state.notices[0]!.text).toBe('n1050');
  });

  it('merges the fetched list with notices that arrived before it, once each, in time order', () => {
    const store = new Store();
    const failedCall: Notice = { level: 'error', code: 'call', text: 'HTTP 404', timeMs: 5 };
    store.addNotice(failedCall);
    store.addNotice(notice(30)); // an event that the fetched list holds too
    store.setNotices([notice(10), notice(30)]);
    expect(store.state.notices).toEqual([failedCall, notice(10), notice(30)]);
  });
});

describe('connection records', () => {
  it('tells when the state steps into connected', () => {
    const store = new Store();
    expect(store.setConnection(conn({ state: 'connecting' }))).toBe(false);
    expect(store.setConnection(conn({ state: 'connected' }))).toBe(true);
    expect(store.setConnection(conn({ state: 'connected', lastOkMs: 5 }))).toBe(false);
  });

  it('announces a polled record only when state, profile or channel count differ', () => {
    const store = new Store();
    const heard = vi.fn();
    store.subscribe('connection', heard);
    store.setConnection(conn({ state: 'connected', profile: 'A', channels: 3 }));
    heard.mockClear();
    expect(store.pollConnection(conn({ state: 'connected', profile: 'A', channels: 3, lastOkMs: 9 }))).toBe(false);
    expect(store.state.conn.lastOkMs).toBe(9); // stored silently
    expect(heard).not.toHaveBeenCalled();
    for (const change of [{ profile: 'B' }, { channels: 4 }, { state: 'lost' as const }]) {
      expect(store.pollConnection(conn({ state: 'connected', profile: 'A', channels: 3, ...change }))).toBe(true);
    }
    expect(heard).toHaveBeenCalledTimes(3);
  });
});

describe('outputs named by the connection-lost banner', () => {
  it('lists the channels on at the last measurement before the loss, none once connected again', () => {
    const store = new Store();
    store.setConnection(conn({ state: 'connected' }));
    store.setInstrument({ ...emptyInstrument(), connected: true, channels: [channel(1, true), channel(2, false)] });
    store.setInstrument({
      ...emptyInstrument(),
      connected: true,
      channels: [channel(1, true), channel(2, true), channel(3, true, false)],
    });
    expect(lostOutputs(store.state)).toEqual([]);
    store.setConnection(conn({ state: 'lost' }));
    // A snapshot while not connected does not change what was on.
    store.setInstrument({ ...emptyInstrument(), channels: [channel(1, false)] });
    expect(lostOutputs(store.state)).toEqual([1, 2]);
    store.setConnection(conn({ state: 'connected' }));
    expect(lostOutputs(store.state)).toEqual([]);
  });
});

describe('logging', () => {
  it('clears the progress when logging ends', () => {
    const store = new Store();
    store.setLogging(true);
    store.setProgress({ progress: 40, remainingStr: '01:00:00', endMs: 1 });
    store.loggingEnded();
    expect(store.state.logging).toBe(false);
    expect(store.state.progress).toBeNull();
  });
});
