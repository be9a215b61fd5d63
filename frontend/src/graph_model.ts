// What the graph tab shows, worked out from its data and its size: the time
// axis's start, the time range, the information line, the layout of the
// bands with their scales and polylines, the zoom by dragging and the
// tooltip. Pure: no DOM and no canvas (graph_canvas.ts draws the scene).

import type { GraphAnchors, GraphDataPoint } from '../gen/contract';
import { type Quantity, dateTime, formatNumber, formatWithUnit } from './format';
import { type Prefs, decimals } from './prefs';
import {
  type Extent,
  type TimeLabel,
  type YScale,
  extentOf,
  linearScale,
  logScale,
  scaleFraction,
  timeLabels,
} from './graph_scale';

export type Source = 'live' | 'log';
export type AnchorChoice = 'auto' | 'program' | 'log' | 'custom';

export interface Point {
  timeMs: number;
  voltage: number;
  current: number;
}

/** Channel → its points in time order. */
export type Series = Map<number, Point[]>;

export interface QuantityDef {
  key: Quantity;
  symbol: string;
  unit: string;
  /** The check box caption. */
  caption: string;
}

/** The bands in their fixed order. */
export const QUANTITIES: readonly QuantityDef[] = [
  { key: 'voltage', symbol: 'U', unit: 'V', caption: 'U' },
  { key: 'current', symbol: 'I', unit: 'A', caption: 'I' },
  { key: 'power', symbol: 'P', unit: 'W', caption: 'P = U·I' },
  { key: 'resistance', symbol: 'R', unit: 'Ω', caption: 'R = U/I' },
];

export function quantityDef(key: Quantity): QuantityDef {
  return QUANTITIES.find((q) => q.key === key)!;
}

/** The chosen quantities (the preference's list) in the fixed order. */
export function chosenQuantities(list: readonly string[]): Quantity[] {
  return QUANTITIES.filter((q) => list.includes(q.key)).map((q) => q.key);
}

/** The backend's answer as series: channels by number, points in time order. */
export function toSeries(data: Record<number, GraphDataPoint[]> | undefined): Series {
  const series: Series = new Map();
  for (const [key, points] of Object.entries(data ?? {})) {
    const channel = Number(key);
    if (!Number.isInteger(channel) || !Array.isArray(points)) continue;
    const list = points.map((p) => ({ timeMs: p.timeMs, voltage: p.voltage, current: p.current }));
    // A log file's rows may be out of time order; lines and the tooltip need it.
    list.sort((a, b) => a.timeMs - b.timeMs);
    series.set(channel, list);
  }
  return series;
}

type DerivedPrefs = Pick<Prefs, 'rMinCurrentmA'>;

/** A point's value of a quantity; null for none (R at a current too small). */
export function valueOf(point: Point, quantity: Quantity, prefs: DerivedPrefs): number | null {
  const { voltage: u, current: i } = point;
  let v: number | null;
  switch (quantity) {
    case 'voltage':
      v = u;
      break;
    case 'current':
      v = i;
      break;
    case 'power':
      v = u * i;
      break;
    case 'resistance': {
      const least = Number.isFinite(prefs.rMinCurrentmA) && prefs.rMinCurrentmA > 0 ? prefs.rMinCurrentmA / 1000 : 0;
      v = i !== 0 && Math.abs(i) > least ? u / i : null;
      break;
    }
  }
  return v !== null && Number.isFinite(v) ? v : null;
}

export interface AnchorResult {
  anchor: number | null;
  /** Catalogue key of the message that says why there is no anchor. */
  message: string | null;
}

const LOCAL_TIME = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?$/;

/** Local date and time (seconds optional) in ms, null when it is no real moment. */
export function parseLocalTime(text: string): number | null {
  const m = LOCAL_TIME.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((x) => Number(x ?? 0)) as number[];
  const date = new Date(y!, mo! - 1, d, h, mi, s);
  // A day or time that does not exist rolls over: then it was no moment.
  const same =
    date.getFullYear() === y &&
    date.getMonth() === mo! - 1 &&
    date.getDate() === d &&
    date.getHours() === h &&
    date.getMinutes() === mi &&
    date.getSeconds() === s;
  return same ? date.getTime() : null;
}

/** A moment as the date-and-time field holds it: YYYY-MM-DDThh:mm:ss. */
export function localTimeField(ms: number): string {
  return dateTime(ms).replace(' ', 'T');
}

/** Where the time axis starts, and the message when the choice gives no start. */
export function chooseAnchor(
  choice: string,
  source: Source,
  anchors: GraphAnchors | undefined,
  customTime: string,
): AnchorResult {
  switch (choice) {
    case 'program':
      return { anchor: anchors && anchors.programStartMs > 0 ? anchors.programStartMs : null, message: null };
    case 'log':
      if (source === 'log') return { anchor: null, message: null };
      if (anchors && anchors.logStartMs > 0) return { anchor: anchors.logStartMs, message: null };
      return { anchor: null, message: 'ui.graph.anchor.nolog' };
    case 'custom': {
      const at = parseLocalTime(customTime);
      return at === null ? { anchor: null, message: 'ui.graph.anchor.nocustom' } : { anchor: at, message: null };
    }
    default:
      return { anchor: null, message: null };
  }
}

/** The information line: the error, the anchor's message or start, the log axis note. */
export function infoLine(
  parts: { error: string | null; anchorMessage: string | null; anchor: number | null; logY: boolean },
  tr: (key: string, ...args: unknown[]) => string,
): string {
  const out: string[] = [];
  if (parts.error) out.push(parts.error);
  if (parts.anchorMessage) out.push(tr(parts.anchorMessage));
  else if (parts.anchor !== null) out.push(tr('ui.graph.anchor.info', dateTime(parts.anchor)));
  if (parts.logY) out.push(tr('ui.graph.logy.info'));
  return out.join(' · ');
}

export interface TimeRange {
  start: number;
  end: number;
}

/**
 * The range of the channels' times above 0 (and not before the anchor); with
 * an anchor it starts at the anchor. Null when it is empty.
 */
export function timeRange(series: Series, channels: readonly number[], anchor: number | null): TimeRange | null {
  let earliest = Infinity;
  let latest = -Infinity;
  const from = anchor ?? 0;
  for (const ch of channels) {
    for (const p of series.get(ch) ?? []) {
      if (p.timeMs <= 0 || p.timeMs < from) continue;
      if (p.timeMs < earliest) earliest = p.timeMs;
      if (p.timeMs > latest) latest = p.timeMs;
    }
  }
  if (latest === -Infinity) return null;
  const start = anchor ?? earliest;
  return latest > start ? { start, end: latest } : null;
}

/** The range cut to the zoom; the zoom is dropped when nothing of the range is left. */
export function applyZoom(range: TimeRange, zoom: TimeRange | null): { range: TimeRange; zoom: TimeRange | null } {
  if (!zoom) return { range, zoom: null };
  const start = Math.max(range.start, zoom.start);
  const end = Math.min(range.end, zoom.end);
  return end > start ? { range: { start, end }, zoom } : { range, zoom: null };
}

export const MARGIN = { left: 64, right: 16, top: 10, bottom: 34 } as const;
export const BAND_GAP = 14;
export const MIN_SIZE = { width: 300, height: 220 } as const;
/** A drag must span more than this many pixels to zoom. */
export const DRAG_THRESHOLD = 8;

/** One channel's line in a band: x and y per point in the range, y NaN at a gap. */
export interface Line {
  channel: number;
  xs: Float64Array;
  ys: Float64Array;
  /** Points with a value. */
  valid: number;
  /** The points the line was made of, for the tooltip. */
  points: readonly Point[];
}

export interface GridLine {
  y: number;
  label: string | null;
  minor: boolean;
}

export interface Band {
  quantity: Quantity;
  top: number;
  height: number;
  scale: YScale;
  title: string;
  grid: GridLine[];
  lines: Line[];
}

export interface Layout {
  width: number;
  height: number;
  start: number;
  end: number;
  left: number;
  plotWidth: number;
  /** From the top of the first band to the bottom of the last. */
  plotTop: number;
  plotBottom: number;
  bands: Band[];
  timeLabels: TimeLabel[];
}

export interface LayoutInput {
  width: number;
  height: number;
  series: Series;
  channels: readonly number[];
  quantities: readonly Quantity[];
  range: TimeRange;
  logY: boolean;
  prefs: Pick<Prefs, 'decV' | 'decA' | 'decW' | 'decR' | 'rMinCurrentmA'>;
  lang: string;
}

/** The first index whose time is at least t (points in time order). */
export function lowerBound(points: readonly Point[], t: number): number {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (points[mid]!.timeMs < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first index whose time is above t (points in time order). */
export function upperBound(points: readonly Point[], t: number): number {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (points[mid]!.timeMs <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The points inside the range; unreadable times (0) never are. */
export function pointsIn(points: readonly Point[], range: TimeRange): readonly Point[] {
  return points.slice(lowerBound(points, Math.max(range.start, 1)), upperBound(points, range.end));
}

function decimalsOf(quantity: Quantity, prefs: LayoutInput['prefs']): number {
  return decimals({ voltage: prefs.decV, current: prefs.decA, power: prefs.decW, resistance: prefs.decR }[quantity]);
}

/** Time → x in the plot. */
export function timeToX(layout: Pick<Layout, 'left' | 'plotWidth' | 'start' | 'end'>, t: number): number {
  return layout.left + (layout.plotWidth * (t - layout.start)) / (layout.end - layout.start);
}

/** x in the plot → time. */
export function xToTime(layout: Pick<Layout, 'left' | 'plotWidth' | 'start' | 'end'>, x: number): number {
  return layout.start + ((x - layout.left) / layout.plotWidth) * (layout.end - layout.start);
}

/** The layout of the graph at a size (CSS pixels) for data inside a non-empty range. */
export function layoutGraph(input: LayoutInput): Layout {
  const { width, height, range, quantities } = input;
  const plotWidth = width - MARGIN.left - MARGIN.right;
  const count = quantities.length;
  const bandHeight = (height - MARGIN.top - MARGIN.bottom - BAND_GAP * (count - 1)) / count;
  const base = { left: MARGIN.left, plotWidth, start: range.start, end: range.end };
  const inRange = new Map(input.channels.map((ch) => [ch, pointsIn(input.series.get(ch) ?? [], range)]));

  const bands = quantities.map((quantity, index): Band => {
    const top = MARGIN.top + index * (bandHeight + BAND_GAP);
    const def = quantityDef(quantity);
    const values = new Map<number, Float64Array>();
    for (const [ch, points] of inRange) {
      const v = new Float64Array(points.length);
      for (let k = 0; k < points.length; k++) v[k] = valueOf(points[k]!, quantity, input.prefs) ?? NaN;
      values.set(ch, v);
    }
    const extent = extentOfAll(values.values());
    const places = decimalsOf(quantity, input.prefs);
    const scale = bandScale(extent, input.logY, (v) => formatNumber(v, places, input.lang), input.lang);
    const yOf = (v: number) => top + bandHeight * (1 - scaleFraction(scale, v));
    const lines: Line[] = [];
    for (const [ch, points] of inRange) {
      const v = values.get(ch)!;
      const xs = new Float64Array(points.length);
      const ys = new Float64Array(points.length);
      let valid = 0;
      for (let k = 0; k < points.length; k++) {
        xs[k] = timeToX(base, points[k]!.timeMs);
        const value = v[k]!;
        if (Number.isNaN(value)) {
          ys[k] = NaN;
        } else {
          ys[k] = yOf(value);
          valid++;
        }
      }
      lines.push({ channel: ch, xs, ys, valid, points });
    }
    return {
      quantity,
      top,
      height: bandHeight,
      scale,
      title: `${def.symbol} / ${def.unit}${scale.log ? ' (log)' : ''}`,
      grid: scale.ticks.map((tick) => ({ y: yOf(tick.value), label: tick.label, minor: tick.minor })),
      lines,
    };
  });

  return {
    width,
    height,
    ...base,
    plotTop: MARGIN.top,
    plotBottom: height - MARGIN.bottom,
    bands,
    timeLabels: timeLabels(range.start, range.end, plotWidth),
  };
}

function extentOfAll(arrays: Iterable<Float64Array>): Extent | null {
  let all: Extent | null = null;
  for (const values of arrays) {
    const e = extentOf(values);
    if (e) all = all ? mergeExtents(all, e) : e;
  }
  return all;
}

function mergeExtents(x: Extent, y: Extent): Extent {
  const a = x.minPositive;
  const b = y.minPositive;
  const minPositive = a === null ? b : b === null ? a : Math.min(a, b);
  return { min: Math.min(x.min, y.min), max: Math.max(x.max, y.max), minPositive };
}

/** Logarithmic when asked for and some value is above 0; linear otherwise. */
export function bandScale(extent: Extent | null, logY: boolean, label: (v: number) => string, lang: string): YScale {
  return (logY ? logScale(extent, lang) : null) ?? linearScale(extent, label);
}

/** A drag's x clamped to the plot. */
export function clampToPlot(layout: Pick<Layout, 'left' | 'plotWidth'>, x: number): number {
  return Math.min(layout.left + layout.plotWidth, Math.max(layout.left, x));
}

/** The zoom a finished drag gives; null when it spans 8 pixels or less. */
export function zoomFromDrag(layout: Layout, x0: number, x1: number): TimeRange | null {
  if (Math.abs(x1 - x0) <= DRAG_THRESHOLD) return null;
  const left = Math.max(layout.left, Math.min(x0, x1));
  const right = Math.max(x0, x1);
  return { start: xToTime(layout, left), end: xToTime(layout, right) };
}

/** The index of the point nearest in time to t; -1 for none. */
export function nearestIndex(points: readonly Point[], t: number): number {
  if (points.length === 0) return -1;
  const i = lowerBound(points, t);
  if (i === 0) return 0;
  if (i === points.length) return i - 1;
  return t - points[i - 1]!.timeMs <= points[i]!.timeMs - t ? i - 1 : i;
}

export interface TooltipRow {
  channel: number;
  /** "U1" and the channel's label when it has one. */
  name: string;
  /** The value with its unit, "—" at a gap. */
  value: string;
}

export interface Tooltip {
  time: string;
  rows: TooltipRow[];
}

/** What the tooltip says at x: the time there and per band and channel the nearest point's value. */
export function tooltipAt(
  layout: Layout,
  x: number,
  labels: ReadonlyMap<number, string>,
  prefs: Pick<Prefs, 'decV' | 'decA' | 'decW' | 'decR' | 'autoPrefix' | 'rMinCurrentmA'>,
  lang: string,
): Tooltip | null {
  if (x < layout.left || x > layout.left + layout.plotWidth) return null;
  const t = xToTime(layout, x);
  const rows: TooltipRow[] = [];
  for (const band of layout.bands) {
    const symbol = quantityDef(band.quantity).symbol;
    for (const line of band.lines) {
      const i = nearestIndex(line.points, t);
      if (i < 0) continue;
      const label = labels.get(line.channel);
      rows.push({
        channel: line.channel,
        name: `${symbol}${line.channel}${label ? ` ${label}` : ''}`,
        value: formatWithUnit(valueOf(line.points[i]!, band.quantity, prefs), band.quantity, prefs, lang),
      });
    }
  }
  return { time: dateTime(t), rows };
}

/** The tooltip's place: 14 px right of the mouse (left when it would leave), 10 px below, inside the canvas. */
export function tooltipPlace(
  mouse: { x: number; y: number },
  tip: { width: number; height: number },
  canvas: { width: number; height: number },
): { left: number; top: number } {
  let left = mouse.x + 14;
  if (left + tip.width > canvas.width) left = mouse.x - 14 - tip.width;
  let top = mouse.y + 10;
  if (top + tip.height > canvas.height) top = canvas.height - tip.height;
  return { left: Math.max(0, left), top: Math.max(0, top) };
}
