// Browser test of the settings tab against the real program in demo mode: the
// first argument is the built program. Checks that the tab loads the running
// settings, that a refused field is marked while the other edits stay, that
// a save is applied (nickname in the header) and keeps the password out of
// the page, that only the chosen interface's fields are shown, that the
// connection test reports the demo device and a refused connection, that the
// data card shows the database, that the test mail goes out on the saved
// settings only and shows its failure, that the reply time-out is measured
// only on a real instrument (scpi-sim, second argument) and lands in the
// field and config.yaml, and that the tab speaks German too.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { callTextFromPage, catalogue, finish, runSession, showsText, until } from './browser.mjs';
import { DEMO_CONFIG, startDemoProgram } from './demo_program.mjs';
import { startScpiSim } from './scpi_sim.mjs';

const [program, simProgram] = process.argv.slice(2);
const WAIT_MS = 30_000;

if (!program || !simProgram) {
  console.error('usage: node e2e/settings.mjs <program> <scpi-sim>');
  process.exit(2);
}

const en = catalogue('en');
const de = catalogue('de');

const row = (key) => `.cfg-row[data-field="${key}"]`;
const control = (key) => `#cfg-${key}`;

/** A port on 127.0.0.1 that nobody listens on. */
function closedPort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function openSettings(page, address) {
  await page.goto(address);
  await page.waitForSelector('#compact', { state: 'attached', timeout: WAIT_MS });
  if (await page.locator('#compact').isVisible()) await page.locator('#compact-exit').click();
  await page.locator('button.tab[data-tab="config"]').click();
  await until(page, 'the settings are loaded', () => document.querySelector('.cfg-path')?.textContent?.endsWith('config.yaml'));
}

/** The message banner's text and colour once it contains wanted. */
async function message(page, wanted) {
  await showsText(page, '.cfg-message', wanted);
  return {
    text: await page.locator('.cfg-message').textContent(),
    tone: await page.locator('.cfg-message').getAttribute('data-tone'),
  };
}

async function waitConnected(page) {
  await until(page, 'the badge says connected', () => document.getElementById('conn-badge')?.dataset.look === 'connected');
}

async function isMarked(page, key) {
  return page.locator(row(key)).evaluate((n) => n.classList.contains('invalid') && !n.querySelector('.cfg-mark').hidden);
}

const checks = [
  [
    'the tab shows the running settings in its cards',
    async ({ page, address }) => {
      await openSettings(page, address);
      if (!(await page.locator(control('demo')).isChecked())) throw new Error('demo is not checked');
      const demoCard = await page.locator('.cfg-card[data-card="cfg.sec.demo"]').getAttribute('data-demo');
      if (demoCard !== 'on') throw new Error(`the demo card is ${demoCard}`);
      await showsText(page, '.cfg-card[data-card="cfg.sec.demo"]', en['cfg.demo.hint'].replace('%s', 'HAMEG HMP4040'));
      if (!(await page.locator('.cfg-demo-banner').isVisible())) throw new Error('no demo banner in the connection card');
      const profile = await page.locator(control('profile')).inputValue();
      if (profile !== 'auto') throw new Error(`profile choice is ${profile}`);
      await showsText(page, '.cfg-data', en['cfg.data.rows'].replace('%s', ''));
      await showsText(page, '.cfg-password-state', en['cfg.smtp.pw.none']);
    },
  ],
  [
    'only the chosen interface shows its fields',
    async ({ page }) => {
      const visible = async (key) => page.locator(row(key)).isVisible();
      if (!(await visible('ip')) || (await visible('comPort'))) throw new Error('Ethernet is not the one shown');
      await page.locator(control('interface')).selectOption('COM');
      if ((await visible('ip')) || !(await visible('comPort'))) throw new Error('COM did not replace Ethernet');
      await page.locator(control('interface')).selectOption('ETHERNET');
    },
  ],
  [
    'a refused field is marked and the other edits stay',
    async ({ page }) => {
      await page.locator(control('nickname')).fill('E2E bench');
      await page.locator(control('port')).fill('0');
      await page.locator(control('metricsListen')).fill('lab-pc:9464');
      await page.locator('#cfg-save').click();
      await showsText(page, '.cfg-message', en['config.save.invalid']);
      if ((await page.locator('.cfg-message').getAttribute('data-tone')) !== 'error') throw new Error('the message is not red');
      if (!(await isMarked(page, 'port'))) throw new Error('port is not marked');
      if (!(await isMarked(page, 'metricsListen'))) throw new Error('the metrics address is not marked');
      if (await isMarked(page, 'nickname')) throw new Error('nickname is marked');
      const kept = await page.locator(control('nickname')).inputValue();
      if (kept !== 'E2E bench') throw new Error(`the nickname field now holds "${kept}"`);
    },
  ],
  [
    'edits survive a tab change',
    async ({ page }) => {
      await page.locator('button.tab[data-tab="panel"]').click();
      await page.locator('button.tab[data-tab="config"]').click();
      const kept = await page.locator(control('port')).inputValue();
      if (kept !== '0') throw new Error(`the port field holds "${kept}" after a tab change`);
    },
  ],
  [
    'a save is applied and the password stays out of the page',
    async ({ page }) => {
      await page.locator(control('port')).fill('5025');
      await page.locator(control('newPassword')).fill('e2e-secret-pw');
      await page.locator(control('metricsListen')).fill(' 127.0.0.1:9464 ');
      await showsText(page, '.cfg-card[data-card="cfg.sec.metrics"]', en['cfg.metrics.network']);
      await page.locator('#cfg-save').click();
      await showsText(page, '.cfg-message', en['config.save.ok']);
      if ((await page.locator('.cfg-message').getAttribute('data-tone')) !== 'ok') throw new Error('the message is not green');
      if (await isMarked(page, 'port')) throw new Error('port is still marked');
      await showsText(page, '#nickname', 'E2E bench');
      await showsText(page, '.cfg-password-state', en['cfg.smtp.pw.file']);
      const field = await page.locator(control('newPassword')).inputValue();
      if (field !== '') throw new Error('the password field was filled again');
      const answer = await callTextFromPage(page, 'GetSettings');
      if (!answer.includes('"metricsListen":"127.0.0.1:9464"')) throw new Error('the metrics address was not saved');
      if (answer.includes('e2e-secret-pw') || answer.includes('korvel-protected')) {
        throw new Error('GetSettings carries the password');
      }
    },
  ],
  [
    'the connection test reports the demo device',
    async ({ page }) => {
      await page.locator('#cfg-test').click();
      await showsText(page, '.cfg-test-result', en['cfg.test.ok'].replace('%s', en['demo.resource']));
      await showsText(page, '.cfg-test-result', '*IDN?  KORVEL DEMO,HAMEG HMP4040 (simulated)');
      const tone = await page.locator('.cfg-test-result').getAttribute('data-tone');
      if (tone !== 'ok') throw new Error(`the result is ${tone}`);
    },
  ],
  [
    'the connection test of unsaved settings reports a refused connection',
    async ({ page }) => {
      const port = await closedPort();
      await page.locator(control('demo')).uncheck();
      await page.locator(control('ip')).fill('127.0.0.1');
      await page.locator(control('port')).fill(String(port));
      await page.locator('#cfg-test').click();
      await showsText(page, '.cfg-test-result', `No connection (127.0.0.1:${port})`);
      await showsText(page, '.cfg-test-result', en['ui.connerr.refused']);
      const tone = await page.locator('.cfg-test-result').getAttribute('data-tone');
      if (tone !== 'error') throw new Error(`the result is ${tone}`);
      // Nothing was saved: reloading brings demo mode back.
      await page.locator('#cfg-reload').click();
      await until(page, 'demo is checked again', () => document.getElementById('cfg-demo')?.checked === true);
    },
  ],
  [
    'the reply time-out is not measured in demo mode',
    async ({ page }) => {
      await waitConnected(page);
      await showsText(page, '#cfg-measure', en['cfg.timeout.measure']);
      if (!(await page.locator('#cfg-measure').isDisabled())) throw new Error('Measure is enabled in demo mode');
    },
  ],
  [
    'a test mail without an e-mail account says so in red',
    async ({ page }) => {
      await page.locator('#cfg-testmail').click();
      const shown = await message(page, en['error.emailconfig']);
      if (shown.tone !== 'error') throw new Error(`the answer is ${shown.tone}`);
    },
  ],
  [
    'unsaved edits stop the test mail before anything is sent',
    async ({ page, calls }) => {
      await page.locator(control('smtpServer')).fill('127.0.0.1');
      calls.length = 0;
      await page.locator('#cfg-testmail').click();
      const shown = await message(page, en['cfg.msg.savefirst']);
      if (shown.tone !== 'error') throw new Error(`the message is ${shown.tone}`);
      if (calls.some((c) => c.op === 'SendTestEmail')) throw new Error('SendTestEmail was called');
    },
  ],
  [
    'a saved account whose server does not listen shows the failure',
    async ({ page }) => {
      const port = await closedPort();
      await page.locator(control('smtpPort')).fill(String(port));
      await page.locator(control('smtpSender')).fill('bench@example.com');
      await page.locator(control('smtpRecipients')).fill('lab@example.com');
      await page.locator('#cfg-save').click();
      await message(page, en['config.save.ok']);
      await page.locator('#cfg-testmail').click();
      const shown = await message(page, en['error.smtpdial'].replace('%s', ''));
      if (shown.tone !== 'error') throw new Error(`the failure is ${shown.tone}`);
      await until(page, 'the button is ready again', (caption) => {
        const b = document.getElementById('cfg-testmail');
        return b && !b.disabled && b.textContent === caption;
      }, en['btn.testmail']);
    },
  ],
];

const measureChecks = [
  [
    'the time-out measured on the instrument lands in the field and config.yaml, other edits stay',
    async ({ page, address, home }) => {
      await openSettings(page, address);
      await waitConnected(page);
      await until(page, 'Measure is enabled', () => document.getElementById('cfg-measure')?.disabled === false);
      await page.locator(control('nickname')).fill('unsaved name');
      await page.locator('#cfg-measure').click();
      const shown = await message(page, 'ms (saved to config.yaml)');
      const m = /^Minimum stable timeout: (\d+) ms/.exec(shown.text ?? '');
      if (!m) throw new Error(`the answer is "${shown.text}"`);
      await until(page, 'the field shows the measured value', (ms) => document.getElementById('cfg-timeoutMs')?.value === ms, m[1]);
      const file = readFileSync(join(home, 'config.yaml'), 'utf8');
      if (!new RegExp(`^timeout_ms: ${m[1]}\\b`, 'm').test(file)) throw new Error(`config.yaml holds:\n${file}`);
      const kept = await page.locator(control('nickname')).inputValue();
      if (kept !== 'unsaved name') throw new Error(`the nickname field now holds "${kept}"`);
      await until(page, 'the button is ready again', (caption) => {
        const b = document.getElementById('cfg-measure');
        return b && !b.disabled && b.textContent === caption;
      }, en['cfg.timeout.measure']);
    },
  ],
];

const germanChecks = [
  [
    'the tab speaks German',
    async ({ page, address }) => {
      await openSettings(page, address);
      await showsText(page, '.cfg-title', de['cfg.title']);
      await showsText(page, '.cfg-card[data-card="cfg.sec.conn"] h3', de['cfg.sec.conn']);
      await showsText(page, '#cfg-test', de['cfg.test']);
      await showsText(page, '#cfg-measure', de['cfg.timeout.measure']);
      await showsText(page, '#cfg-testmail', de['btn.testmail']);
      await showsText(page, '.cfg-password-state', de['cfg.smtp.pw.none']);
      await page.locator(control('port')).fill('0');
      await page.locator('#cfg-save').click();
      await showsText(page, '.cfg-message', de['config.save.invalid']);
    },
  ],
];

const keys = mkdtempSync(join(tmpdir(), 'korvel-keys-'));
process.env.XDG_CONFIG_HOME = keys; // the protected password's key stays in the test
const sim = startScpiSim(simProgram);
const simConfig = async () =>
  `interface: ETHERNET\nscpi_config_file: SCPI_HMP4040.yaml\ntimeout_ms: 400\nethernet: {ip: 127.0.0.1, port: ${await sim.port}}\n`;
const session = (start, list) => runSession(start, list, { viewport: { width: 1280, height: 900 } });
const results = [
  await session(() => startDemoProgram(program, DEMO_CONFIG), checks),
  await session(() => startDemoProgram(program, `${DEMO_CONFIG}language: de\n`), germanChecks),
  await session(async () => startDemoProgram(program, await simConfig()), measureChecks),
];
await sim.stop();
rmSync(keys, { recursive: true, force: true });
finish('settings', ...results);
