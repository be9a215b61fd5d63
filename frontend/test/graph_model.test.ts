import { describe, expect, it } from 'vitest';

import type { GraphAnchors } from '../gen/contract';
import { dateTime } from '../src/format';
import {
  BAND_GAP,
  type Layout,
  MARGIN,
  type Point,
  type Series,
  applyZoom,
  chooseAnchor,
  chosenQuantities,
  clampToPlot,
  infoLine,
  layoutGraph,
  localTimeField,
  nearestIndex,
  parseLocalTime,
  pointsIn,
  timeRange,
  toSeries,
  tooltipAt,
  tooltipPlace,
  valueOf,
  xToTime,
  zoomFromDrag,
} from '../src/graph_model';
import { defaultPrefs } from '../src/prefs';

const T0 = new Date(2025, 2, 14, 12, 0, 0).getTime();
const S = 1000;

const pt = (s: number, voltage: number, current = 0.5): Point => ({ timeMs: T0 + s * S, voltage, current });

function series(entries: Record<number, Point[]>): Series {
  return new Map(Object.entries(entries).map(([ch, points]) => [Number(ch), points]));
}

const prefs = defaultPrefs();

function layoutOf(data: Series, quantities = chosenQuantities(['voltage', 'current']), size = { width: 680, height: 400 }): Layout {
  const channels = [...data.keys()];
  const range = timeRange(data, channels, null)!;
  return layoutGraph({ ...size, series: data, channels, quantities, range, logY: false, prefs, lang: 'en' });
}

describe('the backend answer', () => {
  it('becomes series in time order under channel numbers', () => {
    const p = (timeMs: number, voltage: number) => ({ time: '', timeMs, voltage, current: 0, channel: 1 });
    const s = toSeries({ 2: [p(30, 3), p(10, 1), p(20, 2)], 1: [] });
    expect([...s.keys()].sort()).toEqual([1, 2]);
    expect(s.get(2)!.map((x) => x.voltage)).toEqual([1, 2, 3]);
    expect(toSeries(undefined).size).toBe(0);
  });
});

describe('values of the quantities', () => {
  it.each([
    ['voltage', 5, 0.2, 1, 5],
    ['current', 5, 0.2, 1, 0.2],
    ['power', 5, 0.2, 1, 1],
    ['resistance', 5, 0.2, 1, 25],
    // R only above the least current (mA); 0.5 mA is not above 1 mA.
    ['resistance', 5, 0.0005, 1, null],
    ['resistance', 5, 0.0005, 0.1, 10000],
    ['resistance', 5, 0, -1, null],
    ['resistance', 5, -0.002, Number.NaN, -2500],
  ] as const)('%s of U=%s I=%s (least %s mA) is %s', (quantity, u, i, least, value) => {
    expect(valueOf({ timeMs: 1, voltage: u, current: i }, quantity, { rMinCurrentmA: least })).toBe(value);
  });

  it('keeps the fixed band order whatever the preference lists', () => {
    expect(chosenQuantities(['resistance', 'voltage', 'bogus', 'power'])).toEqual(['voltage', 'power', 'resistance']);
  });
});

describe('time axis start', () => {
  const anchors: GraphAnchors = { programStartMs: 111, logStartMs: 222, logging: false };
  const noRun: GraphAnchors = { programStartMs: 111, logStartMs: 0, logging: false };
  it.each([
    ['auto', 'live', anchors, '', null, null],
    ['program', 'live', anchors, '', 111, null],
    ['program', 'log', anchors, '', 111, null],
    ['program', 'live', undefined, '', null, null],
    ['log', 'live', anchors, '', 222, null],
    ['log', 'live', noRun, '', null, 'ui.graph.anchor.nolog'],
    ['log', 'log', anchors, '', null, null],
    ['log', 'log', noRun, '', null, null],
    ['custom', 'live', anchors, '2025-03-14T12:00:05', T0 + 5 * S, null],
    ['custom', 'log', anchors, '2025-03-14 12:00', T0, null],
    ['custom', 'live', anchors, '', null, 'ui.graph.anchor.nocustom'],
    ['custom', 'live', anchors, 'yesterday', null, 'ui.graph.anchor.nocustom'],
    ['custom', 'live', anchors, '2025-02-30T12:00:00', null, 'ui.graph.anchor.nocustom'],
  ] as const)('%s on %s source', (choice, source, given, custom, anchor, message) => {
    expect(chooseAnchor(choice, source, given, custom)).toEqual({ anchor, message });
  });

  it('reads and writes the date-and-time field', () => {
    expect(localTimeField(T0 + 7 * S)).toBe('2025-03-14T12:00:07');
    expect(parseLocalTime(localTimeField(T0 + 7 * S))).toBe(T0 + 7 * S);
    expect(parseLocalTime('2025-13-01T00:00:00')).toBeNull();
  });
});

describe('information line', () => {
  const tr = (key: string, ...args: unknown[]) => [key, ...args].join(':');
  it.each([
    [{ error: null, anchorMessage: null, anchor: null, logY: false }, ''],
    [{ error: 'No database', anchorMessage: null, anchor: null, logY: true }, 'No database · ui.graph.logy.info'],
    [{ error: null, anchorMessage: 'ui.graph.anchor.nolog', anchor: null, logY: false }, 'ui.graph.anchor.nolog'],
    [{ error: null, anchorMessage: null, anchor: T0, logY: true }, `ui.graph.anchor.info:${dateTime(T0)} · ui.graph.logy.info`],
  ])('%o', (parts, line) => {
    expect(infoLine(parts, tr)).toBe(line);
  });
});

describe('time range', () => {
  const data = series({ 1: [pt(10, 1), pt(20, 1)], 2: [{ timeMs: 0, voltage: 1, current: 1 }, pt(5, 1), pt(30, 1)] });
  it.each([
    ['all channels', [1, 2], null, [5, 30]],
    ['one channel', [1], null, [10, 20]],
    ['an anchor starts the range and hides what lies before it', [1], T0 + 15 * S, [15, 20]],
    ['an anchor before the data', [2], T0, [0, 30]],
  ] as const)('%s', (_name, channels, anchor, [from, to]) => {
    expect(timeRange(data, channels, anchor)).toEqual({ start: T0 + from * S, end: T0 + to * S });
  });

  it.each([
    ['no channels', [], null],
    ['a single time stamp (no anchor)', [3], null],
    ['no data since the anchor, though older data exist', [1], T0 + 25 * S],
    ['an anchor at the last point', [1], T0 + 20 * S],
  ] as const)('is empty for %s', (_name, channels, anchor) => {
    const withSingle = new Map(data).set(3, [pt(7, 1), pt(7, 2)]);
    expect(timeRange(withSingle, channels, anchor)).toBeNull();
  });

  it('is cut to the zoom, and the zoom dropped when nothing is left', () => {
    const range = { start: 100, end: 200 };
    expect(applyZoom(range, { start: 150, end: 300 })).toEqual({ range: { start: 150, end: 200 }, zoom: { start: 150, end: 300 } });
    expect(applyZoom(range, { start: 250, end: 300 })).toEqual({ range, zoom: null });
    expect(applyZoom(range, null)).toEqual({ range, zoom: null });
  });

  it('holds the points inside it, end included', () => {
    const points = [pt(1, 1), pt(2, 2), pt(3, 3), pt(4, 4)];
    expect(pointsIn(points, { start: T0 + 2 * S, end: T0 + 3 * S }).map((p) => p.voltage)).toEqual([2, 3]);
  });
});

describe('layout', () => {
  it.each([
    // bands, height → band height
    [1, 400, 356],
    [2, 400, 171],
    [4, 400, (400 - 44 - 3 * BAND_GAP) / 4],
  ])('%s bands in %s pixels are %s high each, 14 apart', (count, height, bandHeight) => {
    const quantities = chosenQuantities(['voltage', 'current', 'power', 'resistance']).slice(0, count);
    const layout = layoutOf(series({ 1: [pt(0, 1), pt(10, 2)] }), quantities, { width: 680, height });
    expect(layout.bands.map((b) => b.height)).toEqual(Array(count).fill(bandHeight));
    expect(layout.bands.map((b) => b.top)).toEqual(layout.bands.map((_b, i) => MARGIN.top + i * (bandHeight + BAND_GAP)));
    expect(layout.plotWidth).toBe(680 - 64 - 16);
    expect(layout.plotBottom).toBe(height - 34);
  });

  it('maps time to x across the plot and values into the band, gaps lifted', () => {
    const data = series({ 1: [pt(0, 0), pt(5, 10), pt(10, 20)], 2: [pt(5, 5, 0)] });
    const quantities = chosenQuantities(['voltage', 'resistance']);
    const layout = layoutOf(data, quantities);
    const [u, r] = layout.bands;
    expect(u!.title).toBe('U / V');
    expect(r!.title).toBe('R / Ω');
    const line = u!.lines.find((l) => l.channel === 1)!;
    expect([...line.xs]).toEqual([64, 64 + 300, 64 + 600]);
    // 0 to 20 widened by 8 % above only: 0 at the bottom edge.
    expect(line.ys[0]).toBeCloseTo(u!.top + u!.height, 9);
    expect(line.ys[2]).toBeCloseTo(u!.top + u!.height * (1 - 20 / 21.6), 9);
    // Channel 2 draws no current: no resistance, a gap.
    const gap = r!.lines.find((l) => l.channel === 2)!;
    expect(gap.valid).toBe(0);
    expect(Number.isNaN(gap.ys[0])).toBe(true);
    // Its one voltage point is a single valid point (a dot).
    expect(u!.lines.find((l) => l.channel === 2)!.valid).toBe(1);
  });

  it('labels a linear band in the quantity decimals without unit, and a log band with prefixes', () => {
    const data = series({ 1: [pt(0, 0.002, 1), pt(10, 5, 1)] });
    const linear = layoutOf(data, ['voltage']);
    expect(linear.bands[0]!.grid.map((g) => g.label)).toEqual(['0.000', '1.800', '3.600', '5.400']);
    const log = layoutGraph({ width: 680, height: 400, series: data, channels: [1], quantities: ['voltage', 'current'], range: timeRange(data, [1], null)!, logY: true, prefs, lang: 'de' });
    expect(log.bands[0]!.title).toBe('U / V (log)');
    expect(log.bands[0]!.grid.map((g) => g.label)).toEqual(['1 m', '10 m', '100 m', '1', '10']);
    // All currents alike: still log (one decade); all zero would be linear.
    const zero = series({ 1: [pt(0, 1, 0), pt(10, 2, 0)] });
    const flat = layoutGraph({ width: 680, height: 400, series: zero, channels: [1], quantities: ['current'], range: timeRange(zero, [1], null)!, logY: true, prefs, lang: 'en' });
    expect(flat.bands[0]!.title).toBe('I / A');
    expect(flat.bands[0]!.scale).toMatchObject({ log: false, lo: -0.5, hi: 0.5 });
    const ys = flat.bands[0]!.lines[0]!.ys;
    expect(ys[0]).toBe(ys[1]);
  });
});

describe('zoom by dragging', () => {
  const layout = layoutOf(series({ 1: [pt(0, 1), pt(600, 2)] }));
  // 600 px of plot for 600 s: one second a pixel from x = 64 on.
  it.each([
    ['8 pixels do not zoom', 100, 108, null],
    ['9 pixels do', 100, 109, [36, 45]],
    ['right to left is the same', 209, 100, [36, 145]],
    ['the left end stops at the plot', 10, 164, [0, 100]],
  ] as const)('%s', (_name, x0, x1, zoom) => {
    const got = zoomFromDrag(layout, x0, x1);
    expect(got && [(got.start - T0) / S, (got.end - T0) / S]).toEqual(zoom);
  });

  it('keeps the moving end on the plot', () => {
    expect([clampToPlot(layout, 20), clampToPlot(layout, 300), clampToPlot(layout, 900)]).toEqual([64, 300, 664]);
    expect(xToTime(layout, 64 + 300)).toBe(T0 + 300 * S);
  });
});

describe('tooltip', () => {
  const data = series({ 1: [pt(0, 1, 0.25), pt(10, 2, 0.5), pt(20, 3, 0)], 3: [pt(0, 12, 0.1), pt(20, 12, 0.2)] });

  it('names the time and, per band and channel, the value nearest in time', () => {
    const layout = layoutOf(data, ['voltage', 'resistance']);
    // x for t = 16 s: nearer to 20 s than to 10 s.
    const tip = tooltipAt(layout, 64 + 16 * 30, new Map([[3, 'LOAD']]), prefs, 'en')!;
    expect(tip.time).toBe(dateTime(T0 + 16 * S));
    expect(tip.rows.map((r) => `${r.name}: ${r.value}`)).toEqual([
      'U1: 3.000 V',
      'U3 LOAD: 12.000 V',
      'R1: — Ω',
      'R3 LOAD: 60.00 Ω',
    ]);
  });

  it('is shown only over the plot', () => {
    const layout = layoutOf(data);
    expect(tooltipAt(layout, 63, new Map(), prefs, 'en')).toBeNull();
    expect(tooltipAt(layout, 665, new Map(), prefs, 'en')).toBeNull();
  });

  it.each([
    ['right of and below the mouse', { x: 100, y: 100 }, { left: 114, top: 110 }],
    ['left of the mouse near the right edge', { x: 550, y: 100 }, { left: 336, top: 110 }],
    ['kept inside at the bottom', { x: 100, y: 380 }, { left: 114, top: 320 }],
  ])('is placed %s', (_name, mouse, place) => {
    expect(tooltipPlace(mouse, { width: 200, height: 80 }, { width: 600, height: 400 })).toEqual(place);
  });

  it('finds the nearest point by time', () => {
    const points = [pt(0, 0), pt(10, 1), pt(20, 2)];
    expect([-5, 4, 5, 6, 19, 99].map((s) => nearestIndex(points, T0 + s * S))).toEqual([0, 0, 0, 1, 2, 2]);
    expect(nearestIndex([], T0)).toBe(-1);
  });
});
