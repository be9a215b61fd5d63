// Benchmark of the page in headless Chromium against the program in demo
// mode (the first argument is the built program). Prints these figures:
//  - the time to apply one "measurement" event of 8 channels to the page,
//    delivered through the page's own event stream and drawn by the frame it
//    asks for, without and with the style and layout it causes, as ratios to
//    the same event delivered to a listener that only decodes it; once with
//    every output switching at every event, once with the outputs steady;
//    as a ratio to the same visible changes made in a plain DOM, and to the
//    page's own DOM with its style sheets switched off; the same again in
//    WebKitGTK, the desktop window's engine (the build's bench/page_webkit
//    on a virtual display);
//  - the page's script and task time while idle, as a fraction of wall time.
//  - a full redraw of the graph tab with 4 bands × 4 channels × 2000 points
//    (the data served in place of the database's answer), as a ratio to a
//    bare canvas polyline of the same points on a canvas of the same size,
//    and the frame time while the mouse drags a zoom span over it.
// Figures only: nothing here fails on a slow machine.
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { openBrowser } from '../e2e/browser.mjs';
import { startDemoProgram } from '../e2e/demo_program.mjs';

const run = promisify(execFile);

const program = process.argv[2];
const CHANNELS = 8;
const ROUNDS = 15;
const ROUND_MS = 100;
const IDLE_MS = 10_000;
const WAIT_MS = 30_000;

if (!program) {
  console.error('usage: node bench/page.mjs <program>');
  process.exit(2);
}

// Keeps the page's event streams reachable, so that events can be delivered
// through them exactly as the server's are.
function keepEventStreams() {
  const Native = window.EventSource;
  const streams = [];
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      streams.push(this);
    }
  };
  Object.defineProperty(window, 'benchEventStreams', { value: streams });
}

// The page draws what events bring once an animation frame. This lets the
// benchmark run, right after an event, what the next frame would run, so that
// an event's time includes its drawing; the browser's own frame then finds
// nothing left to do.
function holdAnimationFrames() {
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  const waiting = new Map();
  window.requestAnimationFrame = (fn) => {
    const id = request((at) => {
      waiting.delete(id);
      fn(at);
    });
    waiting.set(id, fn);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    waiting.delete(id);
    cancel(id);
  };
  Object.defineProperty(window, 'benchRunFrame', {
    value: () => {
      const due = [...waiting];
      waiting.clear();
      const at = performance.now();
      for (const [id, fn] of due) {
        cancel(id);
        fn(at);
      }
    },
  });
}

/** Script and task seconds the page has used so far, and the metrics' clock. */
async function pageWork(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const value = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  return { script: value('ScriptDuration'), task: value('TaskDuration'), at: value('Timestamp') };
}

async function idleWork(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const before = await pageWork(cdp);
  await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
  const after = await pageWork(cdp);
  await cdp.detach();
  const wall = after.at - before.at;
  return { wall, script: (after.script - before.script) / wall, task: (after.task - before.task) / wall };
}

/**
 * Runs in the page, in either engine: makes the device an 8-channel one
 * through a "profile" event, then times "measurement" events through the
 * page's stream against the same events decoded by a bare listener.
 * Milliseconds per event, median of rounds.
 */
async function measureInPage([channels, rounds, roundMs]) {
  const stream = window.benchEventStreams.at(-1);
  if (!stream) throw new Error('the page opened no event stream');
  const deliver = (target, name, data) => target.dispatchEvent(new MessageEvent(name, { data }));

  const res = await fetch('/api/call/GetDeviceInfo', { method: 'POST', body: '[]' });
  const device = await res.json();
  const template = device.channels[0] ?? { maxVoltage: 30, maxCurrent: 3 };
  const eight = Array.from({ length: channels }, (_, i) => ({
    ...template,
    channel: i + 1,
    name: `CH${i + 1}`,
    label: '',
  }));
  deliver(stream, 'profile', JSON.stringify({ ...device, channels: eight }));

  // Different readings per event, so every one changes the page's texts.
  // With switching, every output also turns over at every event (the
  // whole look of every strip changes); steady outputs are the usual case.
  // Made anew for each round: their time stamps stay fresh, as the
  // backend's are, so that the strips are never drawn as outdated.
  const makePayloads = (switching) =>
    Array.from({ length: 16 }, (_, k) =>
      JSON.stringify({
        timeMs: Date.now(),
        cycleMs: 40,
        monitoring: true,
        logging: false,
        connected: true,
        channels: eight.map(({ channel }) => ({
          channel,
          voltage: channel + k / 1000,
          current: 0.1 + k / 1000,
          vOk: true,
          cOk: true,
          vRaw: String(channel + k / 1000),
          cRaw: String(0.1 + k / 1000),
          output: (channel + (switching ? k : 0)) % 2 === 0,
          outputKnown: true,
          mode: 'CV',
        })),
      }),
    );
  const switching = () => makePayloads(true);
  const steady = () => makePayloads(false);

  const bare = new EventTarget();
  bare.addEventListener('measurement', (ev) => JSON.parse(ev.data));

  // The same visible changes in the plainest DOM that shows them: per
  // channel the voltage, current and power texts, the current's bar and
  // percentage (hidden while the output is off), the output's caption,
  // and the digits, units and power dimmed while it is off. It lies over
  // the page, out of its flow, so that neither lays out the other.
  const plainStyle = document.createElement('style');
  plainStyle.textContent = `
    .plain-strips { position: fixed; inset: 0 auto auto 0; width: 1000px; z-index: 9;
      display: grid; grid-template-columns: repeat(4, 1fr); gap: 8px; background: #222; color: #fb3; }
    .plain-strips .big { font: 2rem monospace; }
    .plain-strips [data-out='off'] :is(.big, .unit, .power) { color: #777; }
    .plain-strips .bar { height: 6px; background: #444; }
    .plain-strips .fill { height: 100%; background: #fb3; }
    .plain-strips [data-out='on'] button { font-weight: bold; }`;
  const plainArea = document.createElement('div');
  plainArea.className = 'plain-strips';
  const plainNode = (parent, tag, className = '') => {
    const node = parent.appendChild(document.createElement(tag));
    node.className = className;
    node.append('');
    return node;
  };
  const plainStrips = eight.map(() => {
    const node = plainNode(plainArea, 'div');
    const reading = (unit) => {
      const line = plainNode(node, 'div');
      const digits = plainNode(line, 'span', 'big');
      plainNode(line, 'span', 'unit').firstChild.data = unit;
      return digits;
    };
    const v = reading('V');
    const i = reading('A');
    const bar = plainNode(node, 'div', 'bar');
    const fill = plainNode(bar, 'div', 'fill');
    const percent = plainNode(node, 'div');
    const power = plainNode(node, 'div', 'power');
    const caption = plainNode(node, 'button');
    return { node, v, i, bar, fill, percent, power, caption };
  });
  const write = (node, text) => {
    if (node.firstChild.data !== text) node.firstChild.data = text;
  };
  const plain = new EventTarget();
  plain.addEventListener('measurement', (ev) => {
    for (const c of JSON.parse(ev.data).channels) {
      const s = plainStrips[c.channel - 1];
      const out = c.output ? 'on' : 'off';
      if (s.node.dataset.out !== out) s.node.dataset.out = out;
      write(s.v, c.voltage.toFixed(3));
      write(s.i, c.current.toFixed(3));
      write(s.power, `P ${(c.voltage * c.current).toFixed(3)} W`);
      if (s.bar.hidden === c.output) {
        s.bar.hidden = !c.output;
        s.percent.hidden = !c.output;
      }
      if (c.output) {
        write(s.percent, `${Math.round(c.current * 100)} %`);
        s.fill.style.width = `${Math.min(100, c.current * 100).toFixed(1)}%`;
      }
      write(s.caption, c.output ? 'ON' : 'OFF');
    }
  });
  document.head.append(plainStyle);
  document.body.append(plainArea);
  // Each round runs for at least roundMs, well above the timer's
  // resolution. Each event to the page is followed by the frame it asked
  // for; with layout, the style and layout that frame causes are forced
  // after it: the browser would do them before painting it anyway.
  let last = '';
  const timeRound = ([target, makeRound, withLayout]) => {
    const payloads = makeRound();
    const start = performance.now();
    let events = 0;
    let elapsed = 0;
    do {
      last = payloads[events % payloads.length];
      deliver(target, 'measurement', last);
      if (target === stream) window.benchRunFrame();
      if (withLayout) void document.body.offsetHeight;
      events++;
      elapsed = performance.now() - start;
    } while (elapsed < roundMs);
    return elapsed / events;
  };
  // The page's own DOM without its style sheets: what its elements and
  // texts cost the engine before any of the look is drawn.
  const pageSheets = [...document.styleSheets].filter((sheet) => sheet.ownerNode !== plainStyle);
  const styled = (on) => {
    for (const sheet of pageSheets) sheet.disabled = !on;
    void document.body.offsetHeight; // the whole restyle, outside the timing
  };
  const kinds = {
    script: [stream, switching, false],
    layout: [stream, switching, true],
    steadyScript: [stream, steady, false],
    steadyLayout: [stream, steady, true],
    unstyledLayout: [stream, switching, true, true],
    unstyledSteadyLayout: [stream, steady, true, true],
    baseline: [bare, switching, false],
    plainLayout: [plain, switching, true],
    plainSteadyLayout: [plain, steady, true],
  };
  const times = Object.fromEntries(Object.keys(kinds).map((kind) => [kind, []]));
  let applied = '';
  for (let r = -1; r < rounds; r++) {
    for (const [kind, how] of Object.entries(kinds)) {
      const unstyled = how[3] === true;
      if (unstyled) styled(false);
      const perEvent = timeRound(how);
      if (unstyled) styled(true);
      if (r >= 0) times[kind].push(perEvent); // round -1 warms up
      if (how[0] === stream) applied = last;
    }
  }
  const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
  plainArea.remove();
  plainStyle.remove();

  const wanted = JSON.parse(applied).channels[channels - 1];
  const strips = document.querySelectorAll('.strip').length;
  const strip = document.querySelector(`.strip[data-ch="${channels}"]`);
  const shown = strip?.querySelector('.volts .digits')?.textContent;
  const look = strip?.dataset.out;
  const stale = strip?.classList.contains('stale');
  if (
    strips !== channels ||
    shown?.replace(',', '.') !== wanted.voltage.toFixed(3) ||
    look !== (wanted.output ? 'on' : 'off') ||
    stale
  ) {
    throw new Error(
      `the page did not apply the events: ${strips} strips, channel ${channels} shows ${shown}, ${look}` +
        (stale ? ', as outdated' : ''),
    );
  }
  return Object.fromEntries(Object.entries(times).map(([kind, xs]) => [kind, median(xs)]));
}

/** The measurement event in Chromium, through the page the benchmark opened. */
function measurementEvent(page) {
  return page.evaluate(measureInPage, [CHANNELS, ROUNDS, ROUND_MS]);
}

/**
 * The same in WebKitGTK, the desktop window's engine, through a page of its
 * own opened by the build's page_webkit beside the program, on a virtual
 * display; null when that runner is not built.
 */
async function measurementEventInWebKit(address) {
  const runner = join(dirname(program), 'bench', 'page_webkit');
  if (!existsSync(runner)) return null;
  const dir = mkdtempSync(join(tmpdir(), 'korvel-bench-'));
  try {
    const init = join(dir, 'init.js');
    const measure = join(dir, 'measure.js');
    writeFileSync(init, `(${keepEventStreams})();\n(${holdAnimationFrames})();\n`);
    writeFileSync(measure, `return await (${measureInPage})(${JSON.stringify([CHANNELS, ROUNDS, ROUND_MS])});\n`);
    const { stdout } = await run('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', runner, address, init, measure]);
    return JSON.parse(stdout);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const GRAPH_POINTS = 2000;
const GRAPH_CHANNELS = 4;
const DRAG_FRAMES = 60;

/** A database answer of GRAPH_CHANNELS channels with GRAPH_POINTS points each, one a second. */
function graphAnswer() {
  const start = Date.now() - GRAPH_POINTS * 1000;
  const data = {};
  for (let ch = 1; ch <= GRAPH_CHANNELS; ch++) {
    data[ch] = Array.from({ length: GRAPH_POINTS }, (_, i) => ({
      time: '',
      timeMs: start + i * 1000,
      voltage: 5 * ch + Math.sin(i / 50 + ch) + ((i * 7919) % 13) / 100,
      current: 0.1 * ch + 0.05 * Math.cos(i / 80) + ((i * 104729) % 7) / 1000,
      channel: ch,
    }));
  }
  return { channels: Object.keys(data).map(Number), data };
}

/**
 * Milliseconds of one full redraw of the graph tab (a double click redraws
 * it at once: layout, scales and every line) and of the bare polylines, each
 * followed by reading a pixel so that the drawing is done, median of rounds.
 */
async function graphRedraw(page) {
  const answer = JSON.stringify(graphAnswer());
  await page.route('**/api/call/GetGraphDataDB', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: answer }),
  );
  await page.locator('.tab[data-tab="graph"]').click();
  for (const q of ['voltage', 'current', 'power', 'resistance']) {
    await page.locator(`.graph-quantities input[data-quantity="${q}"]`).check();
  }
  await page.waitForFunction(() => document.querySelector('.graph-wrap')?.dataset.state === 'drawn', null, {
    timeout: WAIT_MS,
  });
  return page.evaluate(
    async ([text, rounds, roundMs, DRAG_FRAMES]) => {
      const canvas = document.getElementById('graph-canvas');
      const ctx = canvas.getContext('2d');
      const redraw = () => {
        canvas.dispatchEvent(new MouseEvent('dblclick'));
        ctx.getImageData(0, 0, 1, 1);
      };

      // The same points at the same places as bare polylines of the same
      // width, on a canvas of the same size: the bands' linear scales
      // worked out here as the graph does.
      const bare = document.createElement('canvas');
      bare.width = canvas.width;
      bare.height = canvas.height;
      const plain = bare.getContext('2d');
      const ratio = window.devicePixelRatio || 1;
      plain.setTransform(ratio, 0, 0, ratio, 0, 0);
      const width = canvas.width / ratio;
      const height = canvas.height / ratio;
      const series = Object.values(JSON.parse(text).data);
      const quantities = [(p) => p.voltage, (p) => p.current, (p) => p.voltage * p.current, (p) => p.voltage / p.current];
      const t0 = Math.min(...series.map((points) => points[0].timeMs));
      const t1 = Math.max(...series.map((points) => points.at(-1).timeMs));
      const plotWidth = width - 64 - 16;
      const bandHeight = (height - 44 - 14 * 3) / 4;
      const lines = [];
      quantities.forEach((value, band) => {
        const all = series.flatMap((points) => points.map(value));
        const min = Math.min(...all);
        const max = Math.max(...all);
        const lo = Math.max(min >= 0 ? 0 : -Infinity, min - (max - min) * 0.08);
        const hi = max + (max - min) * 0.08;
        const top = 10 + band * (bandHeight + 14);
        for (const points of series) {
          const xs = new Float64Array(points.length);
          const ys = new Float64Array(points.length);
          points.forEach((p, i) => {
            xs[i] = 64 + (plotWidth * (p.timeMs - t0)) / (t1 - t0);
            ys[i] = top + bandHeight * (1 - (value(p) - lo) / (hi - lo));
          });
          lines.push([xs, ys]);
        }
      });
      const polylines = () => {
        plain.fillStyle = '#12161b';
        plain.fillRect(0, 0, width, height);
        plain.lineWidth = 1.6;
        for (const [xs, ys] of lines) {
          plain.strokeStyle = '#f2b233';
          plain.beginPath();
          plain.moveTo(xs[0], ys[0]);
          for (let i = 1; i < xs.length; i++) plain.lineTo(xs[i], ys[i]);
          plain.stroke();
        }
        plain.getImageData(0, 0, 1, 1);
      };

      const timeRound = (fn) => {
        const start = performance.now();
        let n = 0;
        let elapsed = 0;
        do {
          fn();
          n++;
          elapsed = performance.now() - start;
        } while (elapsed < roundMs);
        return elapsed / n;
      };
      const times = { graph: [], bare: [] };
      for (let r = -1; r < rounds; r++) {
        const graph = timeRound(redraw);
        const base = timeRound(polylines);
        if (r >= 0) {
          times.graph.push(graph);
          times.bare.push(base);
        }
      }
      const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];

      // A drag: the mouse moves every frame; the graph redraws its selection.
      const box = canvas.getBoundingClientRect();
      const mouse = (type, x) =>
        new MouseEvent(type, { button: 0, bubbles: true, clientX: box.left + x, clientY: box.top + 100 });
      canvas.dispatchEvent(mouse('mousedown', 100));
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      await nextFrame();
      const dragStart = performance.now();
      for (let i = 1; i <= DRAG_FRAMES; i++) {
        window.dispatchEvent(mouse('mousemove', 100 + i * 4));
        await nextFrame();
      }
      const frameMs = (performance.now() - dragStart) / DRAG_FRAMES;
      window.dispatchEvent(mouse('mouseup', 100 + DRAG_FRAMES * 4));
      return { graph: median(times.graph), bare: median(times.bare), frameMs, width, height };
    },
    [answer, ROUNDS, ROUND_MS * 2, DRAG_FRAMES],
  );
}

/** The figures of one engine's measurement event; name marks the engine. */
function printMeasurementEvent(event, name) {
  const ratio = (ms) => `${ms.toFixed(3)} ms = ${(ms / event.baseline).toFixed(1)} x decode`;
  const plainRatio = (ms, plain) => `${(ms / plain).toFixed(2)} x plain DOM (${plain.toFixed(3)} ms)`;
  const unstyledRatio = (ms, unstyled) =>
    `${(ms / unstyled).toFixed(2)} x without its styles (${unstyled.toFixed(3)} ms)`;
  console.log(
    `page_measurement_event/${CHANNELS}ch${name}  decode only ${event.baseline.toFixed(3)} ms  ` +
      `page script ${ratio(event.script)}  with style and layout ${ratio(event.layout)} = ` +
      `${plainRatio(event.layout, event.plainLayout)} = ${unstyledRatio(event.layout, event.unstyledLayout)}  ` +
      `(every output switching)`,
  );
  console.log(
    `page_measurement_event/${CHANNELS}ch_steady_outputs${name}  ` +
      `page script ${ratio(event.steadyScript)}  with style and layout ${ratio(event.steadyLayout)} = ` +
      `${plainRatio(event.steadyLayout, event.plainSteadyLayout)} = ` +
      `${unstyledRatio(event.steadyLayout, event.unstyledSteadyLayout)}`,
  );
}

const demo = await startDemoProgram(program);
let browser;
let status = 0;
try {
  browser = await openBrowser({ viewport: { width: 1200, height: 800 } });
  const { page, errors } = browser;
  await page.addInitScript(keepEventStreams);
  await page.addInitScript(holdAnimationFrames);
  await page.goto(demo.address);
  await page.waitForFunction(
    () => /\d/.test(document.querySelector('.strip[data-ch="1"] .volts .digits')?.textContent ?? ''),
    null,
    { timeout: WAIT_MS },
  );

  const graph = await graphRedraw(page);
  await page.locator('.tab[data-tab="panel"]').click();
  const idle = await idleWork(page);
  printMeasurementEvent(await measurementEvent(page), '');
  const inWebKit = await measurementEventInWebKit(demo.address);
  if (inWebKit) printMeasurementEvent(inWebKit, '_webkit');
  else console.log('page_measurement_event: page_webkit not built, WebKitGTK skipped');
  const pct = (x) => `${(x * 100).toFixed(2)} %`;
  console.log(
    `page_idle_demo/${idle.wall.toFixed(1)}s  script ${pct(idle.script)}  tasks ${pct(idle.task)} of wall time`,
  );
  console.log(
    `page_graph_redraw/4x${GRAPH_CHANNELS}x${GRAPH_POINTS} ${graph.width}x${graph.height}px  ` +
      `bare polylines ${graph.bare.toFixed(3)} ms  full redraw ${graph.graph.toFixed(3)} ms = ` +
      `${(graph.graph / graph.bare).toFixed(2)} x bare  drag ${graph.frameMs.toFixed(1)} ms a frame ` +
      `(${(1000 / graph.frameMs).toFixed(0)} frames/s)`,
  );
  if (errors.length) console.log(`page script errors: ${errors.join(' | ')}`);
} catch (err) {
  status = 1;
  console.error(`page benchmark failed: ${err?.message ?? err}`);
} finally {
  await browser?.close();
  await demo.stop();
}
process.exit(status);
