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
