// Headless Debian Chromium for the browser tests, and the runner that prints
// one line per check.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const browserProgram = process.env.CHROMIUM ?? '/usr/bin/chromium';

/** A fresh browser profile with one page whose script and console errors are collected. */
export async function openBrowser(extra = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: browserProgram,
      headless: true,
      ...extra,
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
  } catch (err) {
    rmSync(profile, { recursive: true, force: true });
    throw err;
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  const close = async () => {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { page, errors, close };
}

/** Waits until fn(arg) in the page is truthy; fails naming what it waited for. */
export async function until(page, what, fn, arg, timeout = 30_000) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch {
    throw new Error(`timed out waiting until ${what}`);
  }
}

/**
 * Resolves once every call the page started before has been sent: a call
 * the page makes from a handler that already ran is on its way by then.
 */
export async function settled(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await page.evaluate(() => fetch('/', { method: 'HEAD' }).then(() => undefined));
}

/** The bound operations the page calls by name, in order (cleared by the caller). */
export function recordCalls(page) {
  const calls = [];
  page.on('request', (req) => {
    const m = /\/api\/call\/(\w+)$/.exec(new URL(req.url()).pathname);
    if (m) calls.push({ op: m[1], args: JSON.parse(req.postData() ?? '[]') });
  });
  return calls;
}

/** Runs each [name, check] with ctx; a failing check does not stop the others. */
export async function runChecks(checks, ctx) {
  let passed = 0;
  let failed = 0;
  for (const [name, check] of checks) {
    try {
      await check(ctx);
      passed++;
      console.log(`ok   ${name}`);
    } catch (err) {
      failed++;
      const lines = String(err?.message ?? err).split('\n').slice(0, 5);
      console.log(`FAIL ${name}\n${lines.map((l) => `     ${l}`).join('\n')}`);
    }
  }
  return { passed, failed };
}
