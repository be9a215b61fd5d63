import { describe, expect, it } from 'vitest';

import { setText } from '../src/dom';
import { type FrameClock, FrameBatch } from '../src/frame';
import { type InstrumentState, Store } from '../src/state';

/** A frame clock the test advances by hand. */
class Frames implements FrameClock {
  private next = 1;
  readonly waiting = new Map<number, () => void>();

  request(fn: () => void): number {
    const id = this.next++;
    this.waiting.set(id, fn);
    return id;
  }

  cancel(id: number): void {
    this.waiting.delete(id);
  }

  /** Runs what the frame was asked for, as the browser does before painting. */
  run(): void {
    const due = [...this.waiting.values()];
    this.waiting.clear();
    for (const fn of due) fn();
  }
}

/** The parts of a text node that setText uses, counting writes. */
class FakeText {
  readonly nodeType = 3;
  writes = 0;
  constructor(private value: string) {}
  get data(): string {
    return this.value;
  }
  set data(text: string) {
    this.writes++;
    this.value = text;
  }
}

/** An element with at most one text child; replacing its text makes a new node. */
class FakeElement {
  child: FakeText | null = null;
  replaced = 0;
  get firstChild(): FakeText | null {
    return this.child;
  }
  get lastChild(): FakeText | null {
    return this.child;
  }
  get textContent(): string {
    return this.child?.data ?? '';
  }
  set textContent(text: string) {
    this.replaced++;
    this.child = text === '' ? null : new FakeText(text);
  }
}

const measurement = (timeMs: number): InstrumentState => ({
  timeMs,
  cycleMs: 40,
  monitoring: true,
  logging: false,
  connected: true,
  channels: [],
});

/** A store, a frame clock and a view that draws the last measurement's time into one element. */
function view() {
  const store = new Store();
  const frames = new Frames();
  const node = new FakeElement();
  let draws = 0;
  const frame = new FrameBatch(() => {
    draws++;
    setText(node as unknown as Node, String(store.state.inst.timeMs));
  }, frames);
  store.subscribe('measurement', frame.schedule);
  return { store, frames, node, frame, draws: () => draws };
}

describe('FrameBatch', () => {
  it('draws the events of one frame once, with the last values, writing only what changed', () => {
    const { store, frames, node, draws } = view();
    store.setInstrument(measurement(1));
    store.setInstrument(measurement(2));
    store.setInstrument(measurement(3));
    expect(draws()).toBe(0); // nothing is written before the frame
    expect(frames.waiting.size).toBe(1);

    frames.run();
    expect(draws()).toBe(1);
    expect(node.textContent).toBe('3');
    const text = node.firstChild;

    // A later frame with a new value rewrites the same text node.
    store.setInstrument(measurement(4));
    store.setInstrument(measurement(5));
    frames.run();
    expect(draws()).toBe(2);
    expect(node.firstChild).toBe(text);
    expect(text?.writes).toBe(1);
    expect(node.replaced).toBe(1); // only the first text made a node
    expect(node.textContent).toBe('5');

    // A frame whose values are unchanged draws and writes nothing new.
    store.setInstrument(measurement(5));
    frames.run();
    expect(draws()).toBe(3);
    expect(text?.writes).toBe(1);
    expect(node.replaced).toBe(1);
  });

  it('draws at once on request and then skips the frame already asked for; cancel drops it', () => {
    const { store, frames, node, frame, draws } = view();
    store.setInstrument(measurement(7));
    frame.now();
    expect(draws()).toBe(1);
    expect(node.textContent).toBe('7');
    frames.run();
    expect(draws()).toBe(1);

    store.setInstrument(measurement(8));
    frame.cancel();
    frames.run();
    expect(draws()).toBe(1);
    expect(node.textContent).toBe('7');

    // After a cancel the next event asks for a frame again.
    store.setInstrument(measurement(9));
    frames.run();
    expect(node.textContent).toBe('9');
  });
});

describe('setText', () => {
  it('writes an element without a single text child through its text content', () => {
    const node = new FakeElement();
    setText(node as unknown as Node, '');
    expect(node.replaced).toBe(0); // empty stays empty without a write
    setText(node as unknown as Node, '1.000');
    expect(node.replaced).toBe(1);
    setText(node as unknown as Node, '1.000');
    expect(node.replaced).toBe(1);
    expect(node.firstChild?.writes).toBe(0);
  });
});
