import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Bridge, type BridgeDeps, type EventStream, RECONNECT_DELAYS_MS } from '../src/bridge';

class FakeStream implements EventStream {
  readyState = 0;
  onopen: ((ev: Event) => unknown) | null = null;
  onerror: ((ev: Event) => unknown) | null = null;
  closed = false;
  readonly listeners = new Map<string, Set<(ev: MessageEvent) => void>>();

  constructor(readonly url: string) {}

  addEventListener(type: string, listener: (ev: MessageEvent) => void): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: (ev: MessageEvent) => void): void {
    this.listeners.get(type)?.delete(listener);
  }
  close(): void {
    this.closed = true;
    this.readyState = 2;
  }

  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  send(type: string, data: string): void {
    for (const l of [...(this.listeners.get(type) ?? [])]) l({ data } as MessageEvent);
  }
  // The browser's own retry keeps CONNECTING; a refusal or a vanished server gives CLOSED.
  drop(gaveUp: boolean): void {
    this.readyState = gaveUp ? 2 : 0;
    this.onerror?.(new Event('error'));
  }
}

function reply(status: number, body: string): Response {
  return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

function setup(fetchImpl: BridgeDeps['fetch'] = async () => reply(200, 'null')) {
  const streams: FakeStream[] = [];
  const fetchSpy = vi.fn(fetchImpl);
  const failures: [string, string][] = [];
  const bridge = new Bridge({
    fetch: fetchSpy,
    openStream: (url) => {
      const s = new FakeStream(url);
      streams.push(s);
      return s;
    },
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  });
  bridge.onCallFailed((op, message) => failures.push([op, message]));
  const latest = () => streams[streams.length - 1]!;
  return { bridge, streams, latest, fetchSpy, failures };
}

describe('call', () => {
  it('posts the arguments as a JSON array to the operation and yields the parsed result', async () => {
    const { bridge, fetchSpy, failures } = setup(async () => reply(200, '"8.0.0"'));
    const result = await bridge.call('GetVersion');
    expect(result).toBe('8.0.0');
    expect(failures).toEqual([]);
    const [url, init] = fetchSpy.mock.calls[0]!;
    expect(url).toBe('/api/call/GetVersion');
    expect(init.method).toBe('POST');
    expect(init.credentials).toBe('same-origin');
    expect(init.body).toBe('[]');
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
  });

  it('sends every argument in order', async () => {
    const { bridge, fetchSpy } = setup();
    // An operation with arguments, as the page's later operations have them.
    const untyped = bridge as unknown as { call(op: string, ...a: unknown[]): Promise<unknown> };
    await untyped.call('SetOutput', 2, true, { v: 1.5 });
    expect(fetchSpy.mock.calls[0]![1].body).toBe('[2,true,{"v":1.5}]');
  });

  it.each([
    ['a refusal with the backend message', async () => reply(403, '{"error":"refused: missing or wrong access token"}'), 'refused: missing or wrong access token'],
    ['a bad argument', async () => reply(400, '{"error":"bad argument 1 (channel): missing"}'), 'bad argument 1 (channel): missing'],
    ['an error without a JSON body', async () => reply(502, 'Bad Gateway'), 'HTTP 502'],
    ['a network failure', async () => { throw new TypeError('Failed to fetch'); }, 'Failed to fetch'],
    ['a reply that is not JSON', async () => reply(200, '<html>'), 'unreadable reply: <html>'],
  ] as const)('reports %s to the failure hook and yields undefined', async (_name, impl, message) => {
    const { bridge, failures } = setup(impl);
    await expect(bridge.call('GetVersion')).resolves.toBeUndefined();
    expect(failures).toEqual([['GetVersion', message]]);
  });

  it('survives a failure hook that throws', async () => {
    const { bridge } = setup(async () => reply(500, '{"error":"x"}'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.onCallFailed(() => {
      throw new Error('hook broke');
    });
    await expect(bridge.call('GetVersion')).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe('on', () => {
  it('shares one stream, delivers parsed payloads by name and stops after unsubscribe', () => {
    const { bridge, streams, latest } = setup();
    const notices: unknown[] = [];
    const counts: unknown[] = [];
    const offNotice = bridge.on('notice', (n) => notices.push(n));
    bridge.on('warnings-count', (c) => counts.push(c));
    expect(streams).toHaveLength(1);
    expect(latest().url).toBe('/api/events');

    latest().send('notice', '{"level":"info","code":"status","text":"hi","timeMs":1}');
    latest().send('warnings-count', '3');
    latest().send('graph-refresh', 'null'); // nobody listens
    offNotice();
    latest().send('notice', '{"level":"warn","code":"x","text":"late","timeMs":2}');

    expect(notices).toEqual([{ level: 'info', code: 'status', text: 'hi', timeMs: 1 }]);
    expect(counts).toEqual([3]);
    expect(latest().closed).toBe(false);
  });

  it('keeps delivering to the other handlers when one throws or the payload is bad', () => {
    const { bridge, latest } = setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    bridge.on('warnings-count', () => {
      throw new Error('broken view');
    });
    bridge.on('warnings-count', (c) => seen.push(c));
    latest().send('warnings-count', 'not json');
    latest().send('warnings-count', '2');
    expect(seen).toEqual([2]);
    expect(errors).toHaveBeenCalledTimes(2);
    errors.mockRestore();
  });

  it('treats two subscriptions of the same function as independent', () => {
    const { bridge, latest } = setup();
    const seen: unknown[] = [];
    const handler = (c: number) => seen.push(c);
    const off1 = bridge.on('warnings-count', handler);
    bridge.on('warnings-count', handler);
    off1();
    off1(); // a second call changes nothing
    latest().send('warnings-count', '1');
    expect(seen).toEqual([1]);
  });

  it('closes the stream when the last handler leaves and opens a new one for the next', () => {
    const { bridge, streams } = setup();
    const off = bridge.on('notice', () => {});
    off();
    expect(streams[0]!.closed).toBe(true);
    bridge.on('notice', () => {});
    expect(streams).toHaveLength(2);
  });
});

describe('reconnecting', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('leaves a stream the browser is retrying alone', () => {
    const { bridge, streams, latest } = setup();
    bridge.on('notice', () => {});
    latest().drop(false);
    vi.advanceTimersByTime(60_000);
    expect(streams).toHaveLength(1);
    expect(latest().closed).toBe(false);
  });

  it('reopens a stream the browser gave up on, with growing waits, and resubscribes', () => {
    const { bridge, streams, latest } = setup();
    const seen: unknown[] = [];
    bridge.on('warnings-count', (c) => seen.push(c));

    for (const [attempt, delay] of RECONNECT_DELAYS_MS.entries()) {
      latest().drop(true);
      expect(streams[attempt]!.closed).toBe(true);
      vi.advanceTimersByTime(delay - 1);
      expect(streams).toHaveLength(attempt + 1);
      vi.advanceTimersByTime(1);
      expect(streams).toHaveLength(attempt + 2);
    }
    // The longest wait repeats.
    const last = RECONNECT_DELAYS_MS[RECONNECT_DELAYS_MS.length - 1]!;
    latest().drop(true);
    vi.advanceTimersByTime(last);
    expect(streams).toHaveLength(RECONNECT_DELAYS_MS.length + 2);

    latest().open();
    latest().send('warnings-count', '7');
    expect(seen).toEqual([7]);

    // A successful open resets the waits.
    latest().drop(true);
    vi.advanceTimersByTime(RECONNECT_DELAYS_MS[0]!);
    expect(streams).toHaveLength(RECONNECT_DELAYS_MS.length + 3);
  });

  it('drops a pending reconnect when everyone unsubscribed meanwhile', () => {
    const { bridge, streams, latest } = setup();
    const off = bridge.on('notice', () => {});
    latest().drop(true);
    off();
    vi.advanceTimersByTime(60_000);
    expect(streams).toHaveLength(1);
  });

  it('subscribes a late handler on the reopened stream', () => {
    const { bridge, latest } = setup();
    bridge.on('notice', () => {});
    latest().drop(true);
    const counts: unknown[] = [];
    bridge.on('warnings-count', (c) => counts.push(c)); // while waiting to reconnect
    vi.advanceTimersByTime(RECONNECT_DELAYS_MS[0]!);
    latest().send('warnings-count', '4');
    expect(counts).toEqual([4]);
  });
});
