// Benchmark of the page in headless Chromium against the program in demo
// mode (the first argument is the built program). Prints two figures:
//  - the time to apply one "measurement" event of 8 channels to the page,
//    delivered through the page's own event stream, without and with the
//    layout it causes, as ratios to the same event delivered to a listener
//    that only decodes it;
//  - the page's script and task time while idle, as a fraction of wall time.
// Figures only: nothing here fails on a slow machine.
import { openBrowser } from '../e2e/browser.mjs';
import { startDemoProgram } from '../e2e/demo_program.mjs';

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
 * In the page: makes the device an 8-channel one through a "profile" event,
 * then times "measurement" events through the page's stream against the same
 * events decoded by a bare listener. Milliseconds per event, median of rounds.
 */
async function measurementEvent(page) {
  return page.evaluate(
    async ([channels, rounds, roundMs]) => {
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
      const payloads = Array.from({ length: 16 }, (_, k) =>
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
            output: (channel + k) % 2 === 0,
            outputKnown: true,
            mode: 'CV',
          })),
        }),
      );

      const bare = new EventTarget();
      bare.addEventListener('measurement', (ev) => JSON.parse(ev.data));
      // Each round runs for at least roundMs, well above the timer's
      // resolution. With layout, the layout the event causes is forced after
      // it: the browser would do it before the next frame anyway.
      const timeRound = (target, withLayout) => {
        const start = performance.now();
        let events = 0;
        let elapsed = 0;
        do {
          deliver(target, 'measurement', payloads[events % payloads.length]);
          if (withLayout) void document.body.offsetHeight;
          events++;
          elapsed = performance.now() - start;
        } while (elapsed < roundMs);
        return { perEvent: elapsed / events, events };
      };
      const kinds = { script: [stream, false], layout: [stream, true], baseline: [bare, false] };
      const times = { script: [], layout: [], baseline: [] };
      let lastEvents = 0;
      for (let r = -1; r < rounds; r++) {
        for (const [kind, [target, withLayout]] of Object.entries(kinds)) {
          const round = timeRound(target, withLayout);
          if (r >= 0) times[kind].push(round.perEvent); // round -1 warms up
          if (target === stream) lastEvents = round.events;
        }
      }
      const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];

      const last = JSON.parse(payloads[(lastEvents - 1) % payloads.length]);
      const strips = document.querySelectorAll('.strip').length;
      const shown = document.querySelector(`.strip[data-ch="${channels}"] .volts .digits`)?.textContent;
      const wanted = last.channels[channels - 1].voltage.toFixed(3);
      if (strips !== channels || shown?.replace(',', '.') !== wanted) {
        throw new Error(`the page did not apply the events: ${strips} strips, channel ${channels} shows ${shown}`);
      }
      return {
        script: median(times.script),
        layout: median(times.layout),
        baseline: median(times.baseline),
      };
    },
    [CHANNELS, ROUNDS, ROUND_MS],
  );
}

const demo = await startDemoProgram(program);
let browser;
let status = 0;
try {
  browser = await openBrowser({ viewport: { width: 1200, height: 800 } });
  const { page, errors } = browser;
  await page.addInitScript(keepEventStreams);
  await page.goto(demo.address);
  await page.waitForFunction(
    () => /\d/.test(document.querySelector('.strip[data-ch="1"] .volts .digits')?.textContent ?? ''),
    null,
    { timeout: WAIT_MS },
  );

  const idle = await idleWork(page);
  const event = await measurementEvent(page);
  const pct = (x) => `${(x * 100).toFixed(2)} %`;
  const ratio = (ms) => `${ms.toFixed(3)} ms = ${(ms / event.baseline).toFixed(1)} x decode`;
  console.log(
    `page_measurement_event/${CHANNELS}ch  decode only ${event.baseline.toFixed(3)} ms  ` +
      `page script ${ratio(event.script)}  with layout ${ratio(event.layout)}`,
  );
  console.log(
    `page_idle_demo/${idle.wall.toFixed(1)}s  script ${pct(idle.script)}  tasks ${pct(idle.task)} of wall time`,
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
