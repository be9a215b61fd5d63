import { afterEach, describe, expect, it, vi } from 'vitest';

import { Disposables, Emitter } from '../src/emitter';

interface Topics {
  count: number;
  ping: void;
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('Emitter', () => {
  it('delivers each payload to the listeners of its name only, until they leave', () => {
    const emitter = new Emitter<Topics>('test');
    const seen: string[] = [];
    const offCount = emitter.on('count', (n) => seen.push(`count ${n}`));
    emitter.on('ping', () => seen.push('ping'));
    emitter.emit('count', 1);
    emitter.emit('ping');
    offCount();
    offCount(); // a second call changes nothing
    emitter.emit('count', 2);
    expect(seen).toEqual(['count 1', 'ping']);
    expect(emitter.count('count')).toBe(0);
    expect(emitter.count('ping')).toBe(1);
  });

  it('keeps a function that listens twice until both subscriptions leave', () => {
    const emitter = new Emitter<Topics>('test');
    const seen: number[] = [];
    const fn = (n: number) => seen.push(n);
    const first = emitter.on('count', fn);
    const second = emitter.on('count', fn);
    emitter.emit('count', 1);
    first();
    emitter.emit('count', 2);
    second();
    emitter.emit('count', 3);
    expect(seen).toEqual([1, 1, 2]);
  });

  it('logs a listener that throws and still calls the others', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const emitter = new Emitter<Topics>('page notification');
    const seen: number[] = [];
    emitter.on('count', () => {
      throw new Error('broken view');
    });
    emitter.on('count', (n) => seen.push(n));
    emitter.emit('count', 7);
    expect(seen).toEqual([7]);
    expect(errors).toHaveBeenCalledWith('page notification count:', expect.any(Error));
  });

  it('lets listeners that come or go during an emit take effect from the next emit', () => {
    const emitter = new Emitter<Topics>('test');
    const seen: string[] = [];
    let offB = () => {};
    emitter.on('ping', () => {
      seen.push('a');
      offB();
      emitter.on('ping', () => seen.push('late'));
    });
    offB = emitter.on('ping', () => seen.push('b'));
    emitter.emit('ping');
    expect(seen).toEqual(['a', 'b']);
    seen.length = 0;
    emitter.emit('ping');
    expect(seen).toEqual(['a', 'late']);
  });
});

describe('Disposables', () => {
  it('runs every disposer once, newest first, past one that throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bag = new Disposables();
    const order: string[] = [];
    bag.add(() => order.push('first'));
    bag.add(() => {
      throw new Error('broken');
    });
    bag.add(() => order.push('last'));
    bag.dispose();
    bag.dispose();
    expect(order).toEqual(['last', 'first']);
  });

  it('clears its timers and removes its listeners', () => {
    vi.useFakeTimers();
    const bag = new Disposables();
    let ticks = 0;
    bag.interval(() => ticks++, 1000);
    const target = new EventTarget();
    let clicks = 0;
    bag.listen(target as unknown as HTMLElement, 'click', () => clicks++);
    vi.advanceTimersByTime(2000);
    target.dispatchEvent(new Event('click'));
    bag.dispose();
    vi.advanceTimersByTime(5000);
    target.dispatchEvent(new Event('click'));
    expect([ticks, clicks]).toEqual([2, 1]);
  });
});
