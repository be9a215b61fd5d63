// Browser test of the settings tab against the real program in demo mode: the
// first argument is the built program. Checks that the tab loads the running
// settings, that a refused field is marked while the other edits stay, that
// a save is applied (nickname in the header) and keeps the password out of
// the page, that only the chosen interface's fields are shown, that the
// connection test reports the demo device and a refused connection, that the
// data card shows the database, and that the tab speaks German too.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { openBrowser, runChecks, until } from './browser.mjs';
import { DEMO_CONFIG, startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];
const WAIT_MS = 30_000;

if (!program) {
  console.error('usage: node e2e/settings.mjs <program>');
  process.exit(2);
}

const catalogue = (lang) =>
  JSON.parse(readFileSync(new URL(`../../resources/catalogues/${lang}.json`, import.meta.url), 'utf8'));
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

/** Waits until the element's text contains the wanted text; fails with what it shows. */
async function showsText(page, selector, wanted) {
  try {
    await page.waitForFunction(
      ([s, w]) => (document.querySelector(s)?.textContent ?? '').includes(w),
      [selector, wanted],
      { timeout: WAIT_MS },
    );
  } catch {
    const got = await page.evaluate((s) => document.querySelector(s)?.textContent ?? '(missing)', selector);
    throw new Error(`${selector} shows "${got}", not "${wanted}"`);
  }
}

async function openSettings(page, address) {
  await page.goto(address);
  await page.waitForSelector('#compact', { state: 'attached', timeout: WAIT_MS });
  if (await page.locator('#compact').isVisible()) await page.locator('#compact-exit').click();
  await page.locator('button.tab[data-tab="config"]').click();
  await until(page, 'the settings are loaded', () => document.querySelector('.cfg-path')?.textContent?.endsWith('config.yaml'));
}

async function isMarked(page, key) {
  return page.locator(row(key)).evaluate((n) => n.classList.contains('invalid') && !n.querySelector('.cfg-mark').hidden);
}

/** GetSettings as the page receives it, as text. */
function settingsText(page) {
  return page.evaluate(() =>
    fetch('/api/call/GetSettings', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '[]',
    }).then((r) => r.text()),
  );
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
      await page.locator('#cfg-save').click();
      await showsText(page, '.cfg-message', en['config.save.invalid']);
      if ((await page.locator('.cfg-message').getAttribute('data-tone')) !== 'error') throw new Error('the message is not red');
      if (!(await isMarked(page, 'port'))) throw new Error('port is not marked');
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
      await page.locator('#cfg-save').click();
      await showsText(page, '.cfg-message', en['config.save.ok']);
      if ((await page.locator('.cfg-message').getAttribute('data-tone')) !== 'ok') throw new Error('the message is not green');
      if (await isMarked(page, 'port')) throw new Error('port is still marked');
      await showsText(page, '#nickname', 'E2E bench');
      await showsText(page, '.cfg-password-state', en['cfg.smtp.pw.file']);
      const field = await page.locator(control('newPassword')).inputValue();
      if (field !== '') throw new Error('the password field was filled again');
      const answer = await settingsText(page);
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
    'the page raised no script errors',
    async ({ errors }) => {
      if (errors.length) throw new Error(errors.join('\n'));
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
      await showsText(page, '.cfg-password-state', de['cfg.smtp.pw.none']);
      await page.locator(control('port')).fill('0');
      await page.locator('#cfg-save').click();
      await showsText(page, '.cfg-message', de['config.save.invalid']);
    },
  ],
];

const keys = mkdtempSync(join(tmpdir(), 'korvel-keys-'));
process.env.XDG_CONFIG_HOME = keys; // the protected password's key stays in the test
let passed = 0;
let failed = 0;
for (const [config, list] of [
  [DEMO_CONFIG, checks],
  [`${DEMO_CONFIG}language: de\n`, germanChecks],
]) {
  let browser;
  let running;
  try {
    running = await startDemoProgram(program, config);
    browser = await openBrowser({ viewport: { width: 1280, height: 900 } });
    const result = await runChecks(list, { page: browser.page, errors: browser.errors, address: running.address });
    passed += result.passed;
    failed += result.failed;
  } catch (err) {
    failed++;
    console.log(`FAIL setting up: ${err?.message ?? err}`);
  } finally {
    await browser?.close();
    await running?.stop();
  }
}
rmSync(keys, { recursive: true, force: true });

console.log(`settings e2e: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
