// The graph tab: its controls, fetching the points from the live database or
// the newest log file, drawing them as stacked bands on a canvas, zoom by
// dragging, the tooltip and the full-window toggle. What is drawn where is
// worked out in graph_model.ts; graph_canvas.ts holds the canvas calls.

import './graph.css';

import type { GraphAnchors, GraphResponse } from '../gen/contract';
import { channelColour, channelName, channelTitle } from './channels';
import { button, el, keepFocus, setHidden, setText } from './dom';
import { Disposables } from './emitter';
import {
  DARK_PALETTE,
  type Palette,
  copyCanvas,
  drawLayout,
  drawMessage,
  drawSelection,
  prepareCanvas,
} from './graph_canvas';
import {
  type AnchorResult,
  type Layout,
  MIN_SIZE,
  QUANTITIES,
  type Series,
  type Source,
  type TimeRange,
  applyZoom,
  chooseAnchor,
  chosenQuantities,
  clampToPlot,
  infoLine,
  layoutGraph,
  localTimeField,
  parseLocalTime,
  timeRange,
  toSeries,
  tooltipAt,
  tooltipPlace,
  zoomFromDrag,
} from './graph_model';
import { t } from './i18n';
import type { Mount } from './view';

/** Sent to the tab's element when it is shown and hidden. */
export const GRAPH_SHOWN = 'graph-shown';
export const GRAPH_HIDDEN = 'graph-hidden';

const ANCHOR_CHOICES = ['auto', 'program', 'log', 'custom'] as const;
const ANCHOR_KEYS = new Set(['graphAnchor', 'graphAnchorTime']);
const HOUR_MS = 3600_000;

function checkbox(className: string, caption: string | Node[]): [HTMLLabelElement, HTMLInputElement] {
  const box = el('input');
  box.type = 'checkbox';
  const label = el('label', className);
  label.append(box, ...(typeof caption === 'string' ? [el('span', undefined, caption)] : caption));
  return [label, box];
}

// The fonts at hand have no "⛶": the same four corners drawn.
function fullWindowIcon(): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', 'M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4');
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.6');
  svg.append(path);
  return svg;
}

/** The colours of the page's scheme, as the style sheet gives them to the graph. */
function paletteOf(node: HTMLElement): Palette {
  const style = getComputedStyle(node);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    background: read('--graph-bg', DARK_PALETTE.background),
    grid: read('--graph-grid', DARK_PALETTE.grid),
    text: read('--graph-text', DARK_PALETTE.text),
    frame: read('--graph-frame', DARK_PALETTE.frame),
  };
}

export const mountGraphView: Mount = (root, { store, call }) => {
  const own = new Disposables();
  const view = el('div', 'graph');
  view.id = 'graph';

  // --- controls, left to right
  const controls = el('div', 'graph-controls');
  const sourceGroup = el('div', 'graph-source');
  sourceGroup.setAttribute('role', 'group');
  sourceGroup.setAttribute('aria-label', t('ui.graph.source'));
  const liveButton = button('graph-seg', t('ui.graph.live'), 'graph-src-live');
  const logButton = button('graph-seg', t('ui.graph.log'), 'graph-src-log');
  sourceGroup.append(liveButton, logButton);

  const quantityGroup = el('div', 'graph-quantities');
  quantityGroup.setAttribute('role', 'group');
  quantityGroup.setAttribute('aria-label', t('ui.graph.quantities'));
  const quantityBoxes = QUANTITIES.map((q) => {
    const [label, box] = checkbox('graph-check', q.caption);
    box.dataset.quantity = q.key;
    quantityGroup.append(label);
    return box;
  });

  const channelGroup = el('div', 'graph-channels');
  channelGroup.id = 'graph-channels';
  channelGroup.setAttribute('role', 'group');
  channelGroup.setAttribute('aria-label', t('ui.graph.channels'));

  const anchorLabel = el('label', 'graph-anchor', t('ui.graph.anchor'));
  const anchorSelect = el('select');
  anchorSelect.id = 'graph-anchor';
  for (const choice of ANCHOR_CHOICES) {
    const option = el('option', undefined, t(`ui.graph.anchor.${choice}`));
    option.value = choice;
    anchorSelect.append(option);
  }
  anchorLabel.htmlFor = anchorSelect.id;
  const anchorTime = el('input');
  anchorTime.id = 'graph-anchor-time';
  anchorTime.type = 'datetime-local';
  anchorTime.step = '1';
  anchorTime.setAttribute('aria-label', t('ui.graph.anchor.custom'));

  const [logLabel, logBox] = checkbox('graph-check', t('ui.graph.logy'));
  logBox.id = 'graph-logy';
  const resetButton = button(undefined, t('btn.resetgraph'), 'graph-reset');
  const zoomOutButton = button(undefined, t('ui.graph.zoomout'), 'graph-zoomout');
  const fullButton = button('tool', undefined, 'graph-full');
  fullButton.append(fullWindowIcon());
  fullButton.title = t('ui.graph.fullwindow');
  fullButton.setAttribute('aria-label', t('ui.graph.fullwindow'));
  fullButton.setAttribute('aria-pressed', 'false');

  controls.append(sourceGroup, quantityGroup, channelGroup, anchorLabel, anchorSelect, anchorTime);
  controls.append(logLabel, resetButton, zoomOutButton, fullButton);

  // --- the canvas with its tooltip, and the information line
  const wrap = el('div', 'graph-wrap');
  const canvas = el('canvas', 'graph-canvas');
  canvas.id = 'graph-canvas';
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', t('ui.graph.canvas'));
  const tip = el('div', 'graph-tip');
  tip.id = 'graph-tip';
  tip.hidden = true;
  tip.setAttribute('aria-hidden', 'true');
  wrap.append(canvas, tip);
  const info = el('div', 'graph-info');
  info.id = 'graph-info';
  info.setAttribute('aria-live', 'polite');

  view.append(controls, wrap, info);
  root.append(view);

  // --- view state (not stored)
  let source: Source = 'live';
  const switchedOff = new Set<number>();
  let zoom: TimeRange | null = null;
  let drag: { x0: number; x1: number } | null = null;
  // The graph as drawn when the drag began: a drag redraws only its selection.
  let dragImage: HTMLCanvasElement | null = null;
  let layout: Layout | null = null;
  let visible = false;
  let fetching = false;
  let fetchAgain = false;
  let anchor: AnchorResult = { anchor: null, message: null };
  let error: string | null = null;
  let series: Series = new Map();
  let channelsKey = '';
  let frame = 0;

  const prefs = () => store.state.prefs;

  const syncControls = () => {
    const p = prefs();
    liveButton.setAttribute('aria-pressed', String(source === 'live'));
    logButton.setAttribute('aria-pressed', String(source === 'log'));
    for (const box of quantityBoxes) box.checked = p.graphQuantities.includes(box.dataset.quantity!);
    const choice = (ANCHOR_CHOICES as readonly string[]).includes(p.graphAnchor) ? p.graphAnchor : 'auto';
    if (anchorSelect.value !== choice) anchorSelect.value = choice;
    setHidden(anchorTime, choice !== 'custom');
    const at = parseLocalTime(p.graphAnchorTime);
    const field = at === null ? '' : localTimeField(at);
    if (document.activeElement !== anchorTime && parseLocalTime(anchorTime.value) !== at) anchorTime.value = field;
    logBox.checked = p.graphLogY;
    setHidden(resetButton, !(source === 'live' && choice === 'auto'));
  };

  const rebuildChannels = () => {
    const present = [...series.keys()].sort((a, b) => a - b);
    channelsKey = present.join(',');
    const infoList = store.state.device.channels;
    keepFocus(channelGroup, () => {
      channelGroup.replaceChildren(
        ...present.map((ch) => {
          const swatch = el('span', 'graph-swatch');
          swatch.style.background = channelColour(ch);
          const parts: Node[] = [swatch, el('span', undefined, channelName(ch, infoList))];
          const label = infoList.find((c) => c.channel === ch)?.label;
          if (label) parts.push(el('b', undefined, label));
          const [node, box] = checkbox('graph-check graph-channel', parts);
          node.title = channelTitle(ch, infoList);
          box.dataset.ch = String(ch);
          box.checked = !switchedOff.has(ch);
          box.addEventListener('change', () => {
            if (box.checked) switchedOff.delete(ch);
            else switchedOff.add(ch);
            draw();
          });
          return node;
        }),
      );
    });
  };

  const shownChannels = () =>
    [...series.keys()].filter((ch) => !switchedOff.has(ch)).sort((a, b) => a - b);

  const size = () => {
    const box = wrap.getBoundingClientRect();
    return {
      width: Math.max(MIN_SIZE.width, Math.floor(box.width)),
      height: Math.max(MIN_SIZE.height, Math.floor(box.height)),
    };
  };

  /** Draws from the fetched data; during a drag the layout is reused. */
  function draw(): void {
    if (!visible) return;
    const { width, height } = size();
    const ctx = prepareCanvas(canvas, width, height, window.devicePixelRatio || 1);
    const palette = paletteOf(view);
    const p = prefs();
    setText(info, infoLine({ error, anchorMessage: anchor.message, anchor: anchor.anchor, logY: p.graphLogY }, t));
    if (!ctx) return;
    if (drag && layout && layout.width === width && layout.height === height) {
      if (!dragImage) dragImage = copyCanvas(canvas);
      drawSelection(ctx, dragImage, layout, [drag.x0, drag.x1]);
      return;
    }
    dragImage = null;
    const quantities = chosenQuantities(p.graphQuantities);
    const channels = shownChannels();
    const full = quantities.length && channels.length ? timeRange(series, channels, anchor.anchor) : null;
    if (!full) {
      layout = null;
      wrap.dataset.state = 'nodata';
      drawMessage(ctx, width, height, palette, t('graph.nodata'));
      return;
    }
    wrap.dataset.state = 'drawn';
    const zoomed = applyZoom(full, zoom);
    zoom = zoomed.zoom;
    const range = zoomed.range;
    layout = layoutGraph({ width, height, series, channels, quantities, range, logY: p.graphLogY, prefs: p, lang: store.state.lang });
    drawLayout(ctx, layout, palette);
  }

  /** One redraw per display frame, however many mouse moves ask for it. */
  const drawSoon = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  };
  own.add(() => cancelAnimationFrame(frame));

  /**
   * Fetches and draws. One fetch at a time: a refresh while one runs is
   * dropped, a changed request (source, time axis, reset) runs once more after it.
   */
  async function refetch(changed = false): Promise<void> {
    if (!visible) return;
    if (fetching) {
      if (changed) fetchAgain = true;
      return;
    }
    fetching = true;
    try {
      const anchors: GraphAnchors | undefined = await call('GetGraphAnchors');
      const p = prefs();
      anchor = chooseAnchor(p.graphAnchor, source, anchors, p.graphAnchorTime);
      const channels = store.state.device.channels.map((c) => c.channel);
      let answer: GraphResponse | undefined;
      if (source === 'log') answer = await call('GetGraphData', []);
      else if (anchor.anchor !== null) answer = await call('GetGraphDataDBSince', channels, Math.floor(anchor.anchor));
      else answer = await call('GetGraphDataDB', channels);
      if (answer !== undefined) {
        if (answer.error) {
          series = new Map();
          error = answer.error;
        } else {
          series = toSeries(answer.data);
          error = null;
        }
      }
      if ([...series.keys()].sort((a, b) => a - b).join(',') !== channelsKey) rebuildChannels();
      draw();
    } finally {
      fetching = false;
      if (fetchAgain) {
        fetchAgain = false;
        void refetch();
      }
    }
  }

  // --- controls
  const chooseSource = (next: Source) => {
    if (source === next) return;
    source = next;
    zoom = null;
    syncControls();
    void refetch(true);
  };
  own.listen(liveButton, 'click', () => chooseSource('live'));
  own.listen(logButton, 'click', () => chooseSource('log'));
  for (const box of quantityBoxes) {
    own.listen(box, 'change', () => {
      const chosen = quantityBoxes.filter((b) => b.checked).map((b) => b.dataset.quantity!);
      store.setPref('graphQuantities', chosen);
    });
  }
  own.listen(anchorSelect, 'change', () => {
    const choice = anchorSelect.value;
    if (choice === 'custom' && parseLocalTime(prefs().graphAnchorTime) === null) {
      store.setPref('graphAnchorTime', localTimeField(Date.now() - HOUR_MS));
    }
    store.setPref('graphAnchor', choice);
  });
  own.listen(anchorTime, 'change', () => {
    const at = parseLocalTime(anchorTime.value);
    store.setPref('graphAnchorTime', at === null ? anchorTime.value : localTimeField(at));
  });
  own.listen(logBox, 'change', () => store.setPref('graphLogY', logBox.checked));
  own.listen(resetButton, 'click', async () => {
    await call('ResetGraphTime');
    zoom = null;
    void refetch(true);
  });
  own.listen(zoomOutButton, 'click', () => {
    zoom = null;
    draw();
  });
  own.listen(fullButton, 'click', () => {
    const on = !view.classList.contains('graph-full');
    view.classList.toggle('graph-full', on);
    fullButton.setAttribute('aria-pressed', String(on));
    draw();
  });

  // --- zoom by dragging, and the tooltip
  const canvasX = (ev: MouseEvent) => ev.clientX - canvas.getBoundingClientRect().left;
  const hideTip = () => setHidden(tip, true);
  const showTip = (ev: MouseEvent) => {
    if (!layout || drag) return hideTip();
    const box = canvas.getBoundingClientRect();
    const mouse = { x: ev.clientX - box.left, y: ev.clientY - box.top };
    const labels = new Map(store.state.device.channels.filter((c) => c.label).map((c) => [c.channel, c.label]));
    const content = tooltipAt(layout, mouse.x, labels, prefs(), store.state.lang);
    if (!content) return hideTip();
    tip.replaceChildren(
      el('b', undefined, content.time),
      ...content.rows.map((row) => {
        const line = el('div', 'graph-tip-row');
        const swatch = el('span', 'graph-swatch');
        swatch.style.background = channelColour(row.channel);
        line.append(swatch, `${row.name}: ${row.value}`);
        return line;
      }),
    );
    setHidden(tip, false);
    const size = { width: tip.offsetWidth, height: tip.offsetHeight };
    const place = tooltipPlace(mouse, size, { width: box.width, height: box.height });
    tip.style.left = `${place.left}px`;
    tip.style.top = `${place.top}px`;
  };
  own.listen(canvas, 'mousedown', (ev) => {
    if (ev.button !== 0 || !layout) return;
    ev.preventDefault();
    const x = canvasX(ev);
    drag = { x0: x, x1: x };
    hideTip();
  });
  own.listen(window, 'mousemove', (ev) => {
    if (drag && layout) {
      drag.x1 = clampToPlot(layout, canvasX(ev));
      drawSoon();
    }
  });
  own.listen(window, 'mouseup', () => {
    if (!drag) return;
    const span = drag;
    drag = null;
    if (layout) zoom = zoomFromDrag(layout, span.x0, span.x1) ?? zoom;
    draw();
  });
  own.listen(canvas, 'mousemove', showTip);
  own.listen(canvas, 'mouseleave', hideTip);
  own.listen(canvas, 'dblclick', () => {
    zoom = null;
    draw();
  });

  // --- visibility, size, scheme and page notifications
  const shown = () => {
    visible = true;
    syncControls();
    draw();
    void refetch(true);
  };
  const hidden = () => {
    visible = false;
    drag = null;
    hideTip();
  };
  root.addEventListener(GRAPH_SHOWN, shown);
  root.addEventListener(GRAPH_HIDDEN, hidden);
  own.add(() => {
    root.removeEventListener(GRAPH_SHOWN, shown);
    root.removeEventListener(GRAPH_HIDDEN, hidden);
  });
  const resize = new ResizeObserver(() => drawSoon());
  resize.observe(wrap);
  own.add(() => resize.disconnect());
  const scheme = matchMedia('(prefers-color-scheme: light)');
  scheme.addEventListener('change', draw);
  own.add(() => scheme.removeEventListener('change', draw));

  own.add(
    store.subscribe('graph-refresh', () => {
      if (!drag) void refetch();
    }),
    store.subscribe('device', () => {
      if (!visible) return;
      rebuildChannels();
      void refetch(true);
    }),
    store.subscribe('prefs', (key) => {
      syncControls();
      if (ANCHOR_KEYS.has(key)) {
        zoom = null;
        void refetch(true);
      } else {
        draw();
      }
    }),
  );

  syncControls();
  own.add(() => view.remove());
  return () => own.dispose();
};
