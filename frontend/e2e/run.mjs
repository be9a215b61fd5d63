// Browser test of the page: starts the page server program given as the
// first argument (it prints its page address, answers the start-up calls,
// emits a "notice" each second and lets the test emit events and ask
// questions through DemoEmit and DemoAsk), opens the address in headless
// Chromium and checks the page frame against it.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { callFromPage, finish, openBrowser, runChecks, showsText } from './browser.mjs';

const serverProgram = process.argv[2];
const WAIT_MS = 20_000;

if (!serverProgram) {
  console.error('usage: npm run e2e -- <page server program>');
  process.exit(2);
}

function firstLine(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error('the page server printed no address')), WAIT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', (code) => reject(new Error(`the page server ended early (${code})`)));
  });
}

function connection(state, over = {}) {
  return {
    state,
    resource: '127.0.0.1:5025',
    idn: 'DEMO,PS3,0,1.0',
    profile: 'Demo supply',
    channels: 3,
    sinceMs: Date.now(),
    lastOkMs: Date.now(),
    lastError: '',
    errorCode: '',
    reconnects: 0,
    attempt: 1,
    nextRetryMs: 0,
    failStreak: 0,
    ...over,
  };
}

function measurement(onChannels) {
  return {
    timeMs: Date.now(),
    cycleMs: 20,
    monitoring: true,
    logging: false,
    connected: true,
    channels: [1, 2, 3].map((channel) => ({
      channel,
      voltage: 5,
      current: 0.1,
      vOk: true,
      cOk: true,
      vRaw: '5',
      cRaw: '0.1',
      output: onChannels.includes(channel),
      outputKnown: true,
      mode: 'CV',
    })),
  };
}

// An operation the demo does not have: its 404 is expected once.
const MISSING_OP = '/api/call/OpenHelpFile';

const checks = [
  [
    'the address with the token lands on the page without the token',
    async ({ page, address }) => {
      await page.goto(address);
      const expected = new URL('/', address).href;
      if (page.url() !== expected) throw new Error(`landed on ${page.url()}, not ${expected}`);
    },
  ],
  [
    'the page script cannot read the access cookie',
    async ({ page }) => {
      const cookie = await page.evaluate(() => document.cookie);
      if (cookie !== '') throw new Error(`document.cookie is "${cookie}"`);
    },
  ],
  [
    'start-up fills the header from the catalogue and the device info',
    async ({ page }) => {
      await showsText(page, '#profile-name', 'Demo supply');
      await showsText(page, '#all-off', 'All off');
      await showsText(page, '#conn-text', 'Not connected');
      await showsText(page, '#tabs', '◧ Panel');
      if (!(await page.isVisible('#demo-badge'))) throw new Error('no DEMO badge in demo mode');
      if (!(await page.isDisabled('#all-off'))) throw new Error('"All off" is enabled while not connected');
    },
  ],
  [
    'the badge follows "connection" events and the banner names the outputs left on',
    async ({ page }) => {
      await callFromPage(page, 'DemoEmit', 'connection', connection('connected'));
      await showsText(page, '#conn-text', 'Connected');
      if (!(await page.isEnabled('#all-off'))) throw new Error('"All off" stays disabled when connected');
      await callFromPage(page, 'DemoEmit', 'measurement', measurement([1, 3]));
      await callFromPage(page, 'DemoEmit', 'connection', connection('lost', { lastError: 'connection refused', errorCode: 'refused', reconnects: 1 }));
      await showsText(page, '#conn-text', 'Connection lost');
      const look = await page.getAttribute('#conn-badge', 'data-look');
      if (look !== 'error') throw new Error(`badge look is ${look}, not error`);
      await showsText(page, '#connlost-banner', 'outputs on: CH1 · VDD1, CH3.');

      await page.click('#conn-badge');
      await showsText(page, '.conn-details', 'The device refused the connection');
      await showsText(page, '.conn-details', 'connection refused');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.conn-details', { state: 'detached', timeout: WAIT_MS });

      await callFromPage(page, 'DemoEmit', 'connection', connection('connected'));
      await page.waitForSelector('#connlost-banner', { state: 'hidden', timeout: WAIT_MS });
    },
  ],
  [
    'notices reach the status line, the history and, unless info, a toast',
    async ({ page }) => {
      const line = await page.waitForFunction(
        () => {
          const text = document.getElementById('status-line')?.textContent ?? '';
          return /^\d\d:\d\d:\d\d  tick \d+$/.test(text) && text;
        },
        null,
        { timeout: WAIT_MS },
      );
      const tick = (await line.jsonValue()).split('  ')[1];
      await callFromPage(page, 'DemoEmit', 'notice', { level: 'warn', code: 'conn.failed', text: 'Cannot connect: probe', timeMs: Date.now() });
      await showsText(page, '#toasts', 'Cannot connect: probe');
      await page.click('#status-line');
      await showsText(page, '.history', 'Cannot connect: probe');
      await showsText(page, '.history', tick);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.history', { state: 'detached', timeout: WAIT_MS });
    },
  ],
  [
    'a call the backend does not have becomes an error notice',
    async ({ page }) => {
      await page.click('#help-button');
      await showsText(page, '#toasts', 'unknown operation OpenHelpFile');
    },
  ],
  [
    'a backend question is shown by the page and its answer returns to the backend',
    async ({ page }) => {
      const answer = callFromPage(page, 'DemoAsk', 'Logging is running', 'Stop logging and exit?', ['Stop and exit', 'Keep running']);
      await showsText(page, '.question', 'Stop logging and exit?');
      const focused = await page.evaluate(() => document.activeElement?.textContent);
      if (focused !== 'Keep running') throw new Error(`focus on "${focused}", not the default button`);
      await page.click('.question button.choice:text("Stop and exit")');
      const got = await answer;
      if (got !== 'Stop and exit') throw new Error(`the backend got ${JSON.stringify(got)}`);
      await page.waitForSelector('.question', { state: 'detached', timeout: WAIT_MS });
    },
  ],
  [
    'the page raised no script errors',
    async ({ errors }) => {
      const unexpected = errors.filter((e) => !e.endsWith(MISSING_OP) && !e.includes('404 (Not Found)'));
      if (unexpected.length) throw new Error(unexpected.join('\n'));
      if (!errors.some((e) => e.endsWith(MISSING_OP))) throw new Error(`no 404 for ${MISSING_OP} seen`);
    },
  ],
];

const server = spawn(serverProgram, ['60'], { stdio: ['ignore', 'pipe', 'inherit'] });
let browser;
let passed = 0;
let failed = 0;
try {
  const address = await firstLine(server);
  browser = await openBrowser();
  const { page, errors } = browser;
  page.on('response', (res) => {
    if (res.status() >= 400) errors.push(`${res.status()} for ${res.url()}`);
  });
  ({ passed, failed } = await runChecks(checks, { page, address, errors }));
} catch (err) {
  failed++;
  console.log(`FAIL setting up: ${err?.message ?? err}`);
} finally {
  await browser?.close();
  if (server.exitCode === null) {
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.kill('SIGTERM');
    await ended;
  }
}

finish('page', { passed, failed });
