import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setCatalogue } from '../src/i18n';
import {
  MAX_TOASTS,
  TOAST_MS,
  type Toast,
  ToastQueue,
  collectToasts,
  cycleText,
  noticeArrived,
  statusText,
} from '../src/notices';
import { type Notice, Store } from '../src/state';

const notice = (level: Notice['level'], text: string): Notice => ({ level, code: 'x', text, timeMs: 0 });

function queue() {
  const seen: string[][] = [];
  const q = new ToastQueue({
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    changed: (shown: readonly Toast[]) => seen.push(shown.map((t) => t.notice.text)),
  });
  const texts = () => q.toasts.map((t) => t.notice.text);
  return { q, seen, texts };
}

describe('ToastQueue', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps four: the fifth warning pushes the first out', () => {
    const { q, texts } = queue();
    for (let i = 1; i <= 5; i++) q.add(notice('warn', `w${i}`));
    expect(MAX_TOASTS).toBe(4);
    expect(texts()).toEqual(['w2', 'w3', 'w4', 'w5']);
  });

  it('removes warnings after 6 s and errors after 12 s', () => {
    const { q, texts } = queue();
    q.add(notice('error', 'e'));
    q.add(notice('warn', 'w'));
    vi.advanceTimersByTime(TOAST_MS.other);
    expect(texts()).toEqual(['e']);
    vi.advanceTimersByTime(TOAST_MS.error - TOAST_MS.other);
    expect(texts()).toEqual([]);
  });

  it('closes one toast by hand without disturbing the others', () => {
    const { q, texts } = queue();
    q.add(notice('warn', 'a'));
    q.add(notice('warn', 'b'));
    q.remove(q.toasts[0]!);
    q.remove(q.toasts[0]!);
    q.add(notice('warn', 'c'));
    vi.advanceTimersByTime(TOAST_MS.other - 1);
    expect(texts()).toEqual(['c']);
  });

  it('clear removes every toast and stops their timers', () => {
    const { q, seen, texts } = queue();
    q.add(notice('warn', 'a'));
    q.add(notice('error', 'b'));
    q.clear();
    expect(texts()).toEqual([]);
    const reports = seen.length;
    vi.advanceTimersByTime(TOAST_MS.error);
    expect(seen).toHaveLength(reports);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('noticeArrived', () => {
  it('stores every notice, toasts all but info, and collects instead while compact', () => {
    const store = new Store();
    const toasted: string[] = [];
    const toasts = { add: (n: Notice) => toasted.push(n.text) };
    noticeArrived(store, toasts, notice('info', 'i'));
    noticeArrived(store, toasts, notice('error', 'e'));
    store.state.prefs.compact = true;
    noticeArrived(store, toasts, notice('warn', 'w'));
    noticeArrived(store, toasts, notice('info', 'i2'));
    expect(store.state.notices.map((n) => n.text)).toEqual(['i', 'e', 'w', 'i2']);
    expect(toasted).toEqual(['e']);
    expect(store.state.compactNotices.map((n) => n.text)).toEqual(['w']);
  });
});

describe('collectToasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('moves the shown toasts to the compact view\'s collected notices, after those collected already', () => {
    const store = new Store();
    store.state.compactNotices.push(notice('warn', 'earlier'));
    const { q, texts } = queue();
    q.add(notice('warn', 'a'));
    q.add(notice('error', 'b'));
    let told = 0;
    store.subscribe('notice', () => told++);
    collectToasts(store, q);
    expect(texts()).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    expect(store.state.compactNotices.map((n) => n.text)).toEqual(['earlier', 'a', 'b']);
    expect(told).toBe(1);
    collectToasts(store, q); // nothing shown: nothing changes
    expect(store.state.compactNotices).toHaveLength(3);
    expect(told).toBe(1);
  });
});

describe('status line texts', () => {
  afterEach(() => setCatalogue({}));

  it('shows the latest notice with its time and two blanks', () => {
    const at = new Date(2024, 0, 2, 9, 5, 7).getTime();
    expect(statusText({ level: 'info', code: 'status', text: 'Monitoring', timeMs: at })).toBe('09:05:07  Monitoring');
    expect(statusText(undefined)).toBe('');
  });

  it('joins the cycle time and the last value, each only when known', () => {
    setCatalogue({ 'ui.cycle': 'cycle %s ms', 'ui.lastmeas': 'last value %s' });
    const at = new Date(2024, 0, 2, 14, 0, 1).getTime();
    expect(cycleText(85, at)).toBe('cycle 85 ms · last value 14:00:01');
    expect(cycleText(0, at)).toBe('last value 14:00:01');
    expect(cycleText(85, 0)).toBe('cycle 85 ms');
    expect(cycleText(0, 0)).toBe('');
  });
});
