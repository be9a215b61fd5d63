// Browser test of the graph tab against the real program in demo mode (the
// first argument is the built program): the bands of the live database drawn
// in the channel colours, the tooltip's values against the backend's points,
// zoom by dragging and its reset by double click, the channel selector, the
// logarithmic axis and time-axis messages in the information line, the log
// file source before and during a logging run, the full window filling the
// browser's, and the tab in German. Keeps a screenshot of the graph in the
// build folder (e2e-artifacts/graph.png).
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { callFromPage, finish, runSession, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];
const WAIT_MS = 30_000;
const CONFIG = 'demo: true\nscpi_config_file: SCPI_HMP4040.yaml\nupdate_interval_sec: 1\n';
const LEFT = 64; // the plot's left margin
const CHANNEL_COLOURS = ['#f2b233', '#35c2d1', '#b58cff', '#78d68a'];

if (!program) {
  console.error('usage: node e2e/graph.mjs <program>');
  process.exit(2);
}

const text = (page, selector) => page.locator(selector).textContent();

async function openGraph(page, address) {
  await page.goto(address);
  await page.waitForSelector('.tab[data-tab="graph"]', { timeout: WAIT_MS });
  await page.locator('.tab[data-tab="graph"]').click();
}

/** Waits until the canvas shows bands with at least two cycles of points. */
async function drawn(page) {
  await until(page, 'the graph is drawn', () => document.querySelector('.graph-wrap')?.dataset.state === 'drawn');
}

/** Per channel colour, how many canvas pixels have it (the lines are drawn in them). */
function colourPixels(page) {
  return page.evaluate((colours) => {
    const canvas = document.getElementById('graph-canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = colours.map((c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)));
    const counts = colours.map(() => 0);
    for (let i = 0; i < data.length; i += 4) {
      rgb.forEach(([r, g, b], k) => {
        if (Math.abs(data[i] - r) < 8 && Math.abs(data[i + 1] - g) < 8 && Math.abs(data[i + 2] - b) < 8) counts[k]++;
      });
    }
    return counts;
  }, CHANNEL_COLOURS);
}

/** Moves the mouse to x (CSS pixels from the canvas's left edge) and returns the tooltip. */
async function tooltipAt(page, x, timeout = WAIT_MS) {
  const box = await page.locator('#graph-canvas').boundingBox();
  await page.mouse.move(box.x + x, box.y + box.height / 2);
  await page.locator('#graph-tip').waitFor({ state: 'visible', timeout });
  const time = await text(page, '#graph-tip b');
  const rows = await page.locator('#graph-tip .graph-tip-row').allTextContents();
  return { time, rows };
}

async function leaveCanvas(page) {
  await page.mouse.move(1, 1);
  await page.locator('#graph-tip').waitFor({ state: 'hidden', timeout: WAIT_MS });
}

async function drag(page, from, to) {
  const box = await page.locator('#graph-canvas').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + from, y);
  await page.mouse.down();
  await page.mouse.move(box.x + (from + to) / 2, y, { steps: 4 });
  await page.mouse.move(box.x + to, y, { steps: 4 });
  await page.mouse.up();
}

/** Waits until the async fn gives true, asking every 200 ms. */
async function eventually(what, fn) {
  const end = Date.now() + WAIT_MS;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error(`timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

/** Local date and time as the graph shows it. */
function localText(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

const checks = [
  [
    'the live graph draws voltage and current bands of all four channels in their colours',
    async ({ page, address }) => {
      await openGraph(page, address);
      await drawn(page);
      // Wait for a few cycles, so that the lines have some length.
      await eventually('the database has a few points per channel', async () =>
        ((await callFromPage(page, 'GetGraphDataDB', [1])).data['1'] ?? []).length >= 4);
      const tip = await tooltipAt(page, LEFT + 5);
      const names = tip.rows.map((r) => r.split(':')[0]);
      if (names.join(' ') !== 'U1 U2 U3 U4 I1 I2 I3 I4') throw new Error(`the tooltip names ${names.join(' ')}`);
      await leaveCanvas(page);
      const pixels = await colourPixels(page);
      if (pixels.some((n) => n < 20)) throw new Error(`channel colours drawn: ${pixels.join(', ')} pixels`);
      const swatches = await page.locator('#graph-channels input').count();
      if (swatches !== 4) throw new Error(`${swatches} channel check boxes`);
      if ((await text(page, '#graph-info')) !== '') throw new Error(`the info line reads "${await text(page, '#graph-info')}"`);
    },
  ],
  [
    'the tooltip shows the backend point nearest in time, with units, in every chosen band',
    async ({ page }) => {
      await page.locator('.graph-quantities input[data-quantity="power"]').check();
      await drawn(page);
      const box = await page.locator('#graph-canvas').boundingBox();
      const tip = await tooltipAt(page, box.width - 16);
      const answer = await callFromPage(page, 'GetGraphDataDB', [1]);
      const volts = answer.data['1'].map((p) => `${p.voltage.toFixed(3)} V`);
      const u1 = tip.rows.find((r) => r.startsWith('U1: '))?.slice(4);
      if (!volts.includes(u1)) throw new Error(`U1 shows ${u1}, the backend has ${volts.slice(-3).join(', ')}`);
      const p1 = tip.rows.find((r) => r.startsWith('P1: '));
      if (!/^P1: \d+\.\d{2} W$/.test(p1 ?? '')) throw new Error(`the power row reads ${p1}`);
      if (tip.rows.length !== 12) throw new Error(`${tip.rows.length} rows for three bands of four channels`);
      if (!/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(tip.time)) throw new Error(`the time reads ${tip.time}`);
      await leaveCanvas(page);
      await page.locator('.graph-quantities input[data-quantity="power"]').uncheck();
    },
  ],
  [
    'dragging zooms in, a short drag does not, a double click zooms out',
    async ({ page }) => {
      // Stop the cycles, so the range stands still while zooming.
      await callFromPage(page, 'SetMonitoring', false);
      await page.waitForTimeout(1500);
      await drawn(page);
      const box = await page.locator('#graph-canvas').boundingBox();
      const before = (await tooltipAt(page, LEFT + 1)).time;
      await drag(page, LEFT + 200, LEFT + 206);
      const same = (await tooltipAt(page, LEFT + 1)).time;
      if (same !== before) throw new Error(`a 6 pixel drag moved the start from ${before} to ${same}`);
      await drag(page, box.width / 2, box.width - 40);
      const zoomed = (await tooltipAt(page, LEFT + 1)).time;
      if (!(zoomed > before)) throw new Error(`after the zoom the plot starts at ${zoomed}, before at ${before}`);
      await page.screenshot({ path: join(artefacts, 'graph-zoomed.png') });
      await page.locator('#graph-canvas').dblclick({ position: { x: LEFT + 100, y: box.height / 2 } });
      const reset = (await tooltipAt(page, LEFT + 1)).time;
      if (reset !== before) throw new Error(`after the double click the plot starts at ${reset}, not ${before}`);
      await leaveCanvas(page);
      await callFromPage(page, 'SetMonitoring', true);
    },
  ],
  [
    'a channel switched off leaves the tooltip and the canvas',
    async ({ page }) => {
      await page.locator('#graph-channels input[data-ch="2"]').uncheck();
      const tip = await tooltipAt(page, LEFT + 5);
      if (tip.rows.some((r) => /^[UI]2/.test(r))) throw new Error(`channel 2 is still in ${tip.rows.join(' | ')}`);
      await leaveCanvas(page);
      const pixels = await colourPixels(page);
      if (pixels[1] > 0) throw new Error(`${pixels[1]} pixels in channel 2's colour`);
      await page.locator('#graph-channels input[data-ch="2"]').check();
    },
  ],
  [
    'the logarithmic axis and the time axis choices are told in the information line',
    async ({ page }) => {
      await page.locator('#graph-logy').check();
      await until(page, 'the log axis note', () =>
        document.getElementById('graph-info')?.textContent === 'Log. axis: values <= 0 are drawn on the bottom edge');
      await page.locator('#graph-logy').uncheck();
      await page.locator('#graph-anchor').selectOption('log');
      await until(page, 'the no-logging message', () =>
        document.getElementById('graph-info')?.textContent === 'No logging since program start - time axis is automatic');
      if (!(await page.locator('#graph-reset').isHidden())) throw new Error('Reset Graph is shown with a fixed time axis');
      await page.locator('#graph-anchor').selectOption('program');
      await until(page, 'the program start as the axis start', () =>
        /^Time axis fixed from \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(document.getElementById('graph-info')?.textContent ?? ''));
      await drawn(page);
      await page.locator('#graph-anchor').selectOption('custom');
      const field = await page.locator('#graph-anchor-time').inputValue();
      if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/.test(field)) throw new Error(`the custom time field holds "${field}"`);
      await until(page, 'the custom start as the axis start', (want) =>
        document.getElementById('graph-info')?.textContent === `Time axis fixed from ${want.replace('T', ' ')}`, field);
      await page.locator('#graph-anchor').selectOption('auto');
      await until(page, 'the line is empty again', () => document.getElementById('graph-info')?.textContent === '');
      if (await page.locator('#graph-reset').isHidden()) throw new Error('Reset Graph is hidden on the live automatic axis');
    },
  ],
  [
    'Reset Graph starts the live graph afresh',
    async ({ page }) => {
      const before = (await tooltipAt(page, LEFT + 1)).time;
      await leaveCanvas(page);
      const resetAt = localText(Math.floor(Date.now() / 1000) * 1000);
      if (!(before < resetAt)) throw new Error(`the graph already starts at ${before}`);
      await page.locator('#graph-reset').click();
      // New cycles come in; the points from before the reset stay hidden.
      // A refresh may empty the graph just as the mouse arrives: ask again.
      await eventually('the graph starts at the reset', async () => {
        if ((await page.locator('.graph-wrap').getAttribute('data-state')) !== 'drawn') return false;
        const tip = await tooltipAt(page, LEFT + 1, 1000).catch(() => null);
        await page.mouse.move(1, 1);
        return tip !== null && tip.time >= resetAt;
      });
    },
  ],
  [
    'the log file source says there is none, then draws the running log',
    async ({ page }) => {
      await page.locator('#graph-src-log').click();
      await until(page, 'the missing log files are told', () => document.getElementById('graph-info')?.textContent === 'No log files found');
      if ((await page.locator('.graph-wrap').getAttribute('data-state')) !== 'nodata') throw new Error('a graph without data');
      if (!(await page.locator('#graph-reset').isHidden())) throw new Error('Reset Graph is shown for the log file');
      const started = await callFromPage(page, 'StartLoggingWith', { hours: '1', outputsOff: false, sendMail: false });
      if (started !== 'ok') throw new Error(`the run did not start: ${started}`);
      await until(page, 'the log file is drawn', () =>
        document.getElementById('graph-info')?.textContent === '' && document.querySelector('.graph-wrap')?.dataset.state === 'drawn');
      const tip = await tooltipAt(page, LEFT + 5);
      if (tip.rows.length !== 8) throw new Error(`the log file gives ${tip.rows.join(' | ')}`);
      await leaveCanvas(page);
      await page.locator('#graph-full').click();
      const filled = await page.evaluate(() => {
        const r = document.querySelector('.graph.graph-full')?.getBoundingClientRect();
        return r && r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight;
      });
      if (!filled) throw new Error('the full-window graph does not fill the window');
      await page.screenshot({ path: join(artefacts, 'graph.png') });
      await page.locator('#graph-full').click();
      await page.locator('#graph-src-live').click();
    },
  ],
];

const germanChecks = [
  [
    'in German the controls and the information line speak German with decimal commas',
    async ({ page, address }) => {
      await openGraph(page, address);
      await drawn(page);
      if ((await text(page, 'label.graph-anchor')) !== 'Zeitachse ab:') throw new Error('the anchor label is not German');
      const tip = await tooltipAt(page, LEFT + 5);
      if (!/^U1: \d+,\d{3} V$/.test(tip.rows[0])) throw new Error(`the tooltip reads ${tip.rows[0]}`);
      await page.locator('#graph-logy').check();
      await until(page, 'the German log axis note', () =>
        document.getElementById('graph-info')?.textContent === 'Log. Achse: Werte <= 0 werden am unteren Rand gezeichnet');
    },
  ],
];

const artefacts = join(dirname(program), 'e2e-artifacts');
mkdirSync(artefacts, { recursive: true });

const session = (config, list) => runSession(() => startDemoProgram(program, config), list, { viewport: { width: 1200, height: 800 } });
finish('graph', await session(CONFIG, checks), await session(`${CONFIG}language: de\n`, germanChecks));
