// The shared pieces of the browser tests: headless Debian Chromium, the
// runner that prints one line per check, a whole session against a started
// program, and the waits and calls the checks share.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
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

/**
 * Resolves once the page has drawn a whole frame after this call: what its
 * resize observers set (after a window resize, say) is in place by then.
 */
export function afterFrame(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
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

/** The check that ends every session. */
const noScriptErrors = [
  'the page raised no script errors',
  async ({ errors }) => {
    if (errors.length) throw new Error(errors.join('\n'));
  },
];

/**
 * Starts what the page is served by (start resolves to { address, home?,
 * stop }), opens a browser and runs the checks with { page, errors, calls,
 * address, home }, then the check that the page raised no script errors.
 * The browser is closed and the program stopped whatever happened; a failure
 * to set up counts as one failed check. label names the session in that line.
 */
export async function runSession(start, checks, { viewport, label } = {}) {
  let served;
  let browser;
  try {
    served = await start();
    browser = await openBrowser(viewport ? { viewport } : {});
    const { page, errors } = browser;
    const ctx = { page, errors, calls: recordCalls(page), address: served.address, home: served.home };
    return await runChecks([...checks, noScriptErrors], ctx);
  } catch (err) {
    console.log(`FAIL setting up${label ? ` (${label})` : ''}: ${err?.message ?? err}`);
    return { passed: 0, failed: 1 };
  } finally {
    await browser?.close();
    await served?.stop();
  }
}

/** Prints the tally of the sessions and ends the test: exit code 1 when a check failed. */
export function finish(name, ...results) {
  const passed = results.reduce((sum, r) => sum + r.passed, 0);
  const failed = results.reduce((sum, r) => sum + r.failed, 0);
  console.log(`${name} e2e: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

/** Waits until the element's text contains the wanted text; fails with what it shows. */
export async function showsText(page, selector, wanted, timeout = 30_000) {
  try {
    await page.waitForFunction(
      ([s, w]) => (document.querySelector(s)?.textContent ?? '').includes(w),
      [selector, wanted],
      { timeout },
    );
  } catch {
    const got = await page.evaluate((s) => document.querySelector(s)?.textContent ?? '(missing)', selector);
    throw new Error(`${selector} shows "${got}", not "${wanted}"`);
  }
}

/** Calls a bound operation from inside the page, as the page itself would; the answer as text (a refusal's too). */
export function callTextFromPage(page, op, ...args) {
  return page.evaluate(
    async ([op, args]) => {
      const answer = await fetch(`/api/call/${op}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return answer.text();
    },
    [op, args],
  );
}

/** The same, the answer read as JSON. */
export async function callFromPage(page, op, ...args) {
  return JSON.parse(await callTextFromPage(page, op, ...args));
}

/** The message catalogue of the language, as the program ships it. */
export function catalogue(lang) {
  return JSON.parse(readFileSync(new URL(`../../resources/catalogues/${lang}.json`, import.meta.url), 'utf8'));
}
