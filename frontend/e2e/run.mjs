// Browser test of the page pipeline: starts the page server program given as
// the first argument (it prints its page address, answers GetVersion and
// emits a "notice" each second), opens the address in headless Chromium and
// checks that the page got in, that a bound call answered and that a backend
// event arrived.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const serverProgram = process.argv[2];
const browserProgram = process.env.CHROMIUM ?? '/usr/bin/chromium';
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
    'a bound call answers (GetVersion shows the version)',
    async ({ page }) => {
      await page.waitForFunction(
        () => /^\d+\.\d+\.\d+$/.test(document.getElementById('version')?.textContent ?? ''),
        null,
        { timeout: WAIT_MS },
      );
    },
  ],
  [
    'a backend event reaches the status line',
    async ({ page }) => {
      await page.waitForFunction(
        () => {
          const line = document.getElementById('status-line');
          return line?.dataset.level === 'info' && /notice: .*"text":"tick \d+"/.test(line.textContent ?? '');
        },
        null,
        { timeout: WAIT_MS },
      );
    },
  ],
  [
    'the page raised no script errors',
    async ({ errors }) => {
      if (errors.length) throw new Error(errors.join('\n'));
    },
  ],
];

const server = spawn(serverProgram, ['60'], { stdio: ['ignore', 'pipe', 'inherit'] });
const profile = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
let context;
let passed = 0;
let failed = 0;
try {
  const address = await firstLine(server);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: browserProgram,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  page.on('response', (res) => {
    if (res.status() >= 400) errors.push(`${res.status()} for ${res.url()}`);
  });

  for (const [name, check] of checks) {
    try {
      await check({ page, address, errors });
      passed++;
      console.log(`ok   ${name}`);
    } catch (err) {
      failed++;
      const lines = String(err?.message ?? err).split('\n').slice(0, 5);
      console.log(`FAIL ${name}\n${lines.map((l) => `     ${l}`).join('\n')}`);
    }
  }
} catch (err) {
  failed++;
  console.log(`FAIL setting up: ${err?.message ?? err}`);
} finally {
  await context?.close().catch(() => {});
  if (server.exitCode === null) {
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.kill('SIGTERM');
    await ended;
  }
  rmSync(profile, { recursive: true, force: true });
}

console.log(`page e2e: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
