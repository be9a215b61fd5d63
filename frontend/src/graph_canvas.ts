// The graph's only canvas calls: draws a worked-out layout (graph_model.ts),
// or "No data", at the device pixel ratio; during a drag only the selection
// over a copy of the drawn graph.

import { channelColour } from './channels';
import type { Layout, Line } from './graph_model';

/** The colours of the page's scheme. */
export interface Palette {
  background: string;
  grid: string;
  text: string;
  frame: string;
}

export const DARK_PALETTE: Palette = { background: '#12161b', grid: '#2a323c', text: '#9aa7b4', frame: '#3a4450' };
export const SELECTION = 'rgba(120,170,255,0.18)';
const FONT = '11px system-ui, sans-serif';
const LINE_WIDTH = 1.6;
const DOT_RADIUS = 2.5;
const MINOR_ALPHA = 0.4;

/**
 * Sizes the backing store of canvas to width × height CSS pixels times the
 * pixel ratio and returns its context scaled to CSS pixels.
 */
export function prepareCanvas(
  canvas: HTMLCanvasElement,
  width: number,
  height: number,
  ratio: number,
): CanvasRenderingContext2D | null {
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  const ctx = canvas.getContext('2d');
  ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

function fill(ctx: CanvasRenderingContext2D, width: number, height: number, palette: Palette): void {
  ctx.fillStyle = palette.background;
  ctx.fillRect(0, 0, width, height);
}

/** The background and a message in the middle. */
export function drawMessage(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  palette: Palette,
  text: string,
): void {
  fill(ctx, width, height, palette);
  ctx.fillStyle = palette.text;
  ctx.font = '14px system-ui, sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, width / 2, height / 2);
}

function drawLine(ctx: CanvasRenderingContext2D, line: Line): void {
  const colour = channelColour(line.channel);
  const { xs, ys } = line;
  if (line.valid === 1) {
    const k = ys.findIndex((y) => !Number.isNaN(y));
    ctx.fillStyle = colour;
    ctx.beginPath();
    ctx.arc(xs[k]!, ys[k]!, DOT_RADIUS, 0, 2 * Math.PI);
    ctx.fill();
    return;
  }
  ctx.strokeStyle = colour;
  ctx.beginPath();
  let down = false;
  for (let k = 0; k < xs.length; k++) {
    const y = ys[k]!;
    if (Number.isNaN(y)) {
      down = false;
    } else if (down) {
      ctx.lineTo(xs[k]!, y);
    } else {
      ctx.moveTo(xs[k]!, y);
      down = true;
    }
  }
  ctx.stroke();
}

/** The whole graph. */
export function drawLayout(ctx: CanvasRenderingContext2D, layout: Layout, palette: Palette): void {
  const { width, height, left, plotWidth } = layout;
  fill(ctx, width, height, palette);
  ctx.font = FONT;
  ctx.lineWidth = 1;

  for (const band of layout.bands) {
    // Grid lines, faint ones at 40 %, and their labels left of the band.
    ctx.strokeStyle = palette.grid;
    ctx.fillStyle = palette.text;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (const line of band.grid) {
      ctx.globalAlpha = line.minor ? MINOR_ALPHA : 1;
      const y = Math.round(line.y) + 0.5;
      ctx.beginPath();
      ctx.moveTo(left, y);
      ctx.lineTo(left + plotWidth, y);
      ctx.stroke();
      if (line.label !== null) ctx.fillText(line.label, left - 6, line.y);
    }
    ctx.globalAlpha = 1;

    // The axis title, upright along the left edge.
    ctx.save();
    ctx.translate(12, band.top + band.height / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textAlign = 'center';
    ctx.fillText(band.title, 0, 0);
    ctx.restore();

    ctx.strokeStyle = palette.frame;
    ctx.strokeRect(left + 0.5, Math.round(band.top) + 0.5, plotWidth - 1, Math.round(band.height) - 1);

    ctx.save();
    ctx.lineWidth = LINE_WIDTH;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    for (const line of band.lines) drawLine(ctx, line);
    ctx.restore();
  }

  ctx.fillStyle = palette.text;
  ctx.textBaseline = 'top';
  const labelY = layout.plotBottom + 8;
  for (const label of layout.timeLabels) {
    ctx.textAlign = label.align;
    const x = left + (plotWidth * (label.t - layout.start)) / (layout.end - layout.start);
    ctx.fillText(label.text, x, labelY);
  }

}

/** A copy of what the canvas shows, to draw a drag's selection over. */
export function copyCanvas(canvas: HTMLCanvasElement): HTMLCanvasElement {
  const copy = document.createElement('canvas');
  copy.width = canvas.width;
  copy.height = canvas.height;
  copy.getContext('2d')?.drawImage(canvas, 0, 0);
  return copy;
}

/** The copied graph with a drag's selection over the full plot height. */
export function drawSelection(
  ctx: CanvasRenderingContext2D,
  graph: HTMLCanvasElement,
  layout: Layout,
  selection: readonly [number, number],
): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(graph, 0, 0);
  ctx.restore();
  const [a, b] = selection;
  ctx.fillStyle = SELECTION;
  ctx.fillRect(Math.min(a, b), layout.plotTop, Math.abs(b - a), layout.plotBottom - layout.plotTop);
}
