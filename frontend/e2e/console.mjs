// Browser test of the SCPI tab and the About dialog's debug switch against
// the real program (first argument) in demo mode: queries pass the locked
// console and commands are refused by the program, the lock switch is a
// preference that survives a reload, the history walks on the arrow keys,
// *RST asks first, a sequence file runs through the page's file question,
// Copy and Clear work, the log is read only while the tab is shown, and the
// debug mode can be switched on and off.
import { join } from 'node:path';

import { finish, runSession, settled, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];

if (!program) {
  console.error('usage: node e2e/console.mjs <program>');
  process.exit(2);
}

const CONFIG = 'demo: true\nscpi_config_file: SCPI_HMP4040.yaml\n';
const SEQUENCE = 'send: INSTrument:NSELect 2\nVOLTage 4.25\n';

const logText = (page) => page.locator('.console-log').textContent();

async function type(page, text) {
  const input = page.locator('.console-input');
  await input.fill(text);
  await input.press('Enter');
}

async function logShows(page, what, needle) {
  await until(page, what, (n) => document.querySelector('.console-log')?.textContent.includes(n), needle);
}

/** Polls a condition on this side (recorded calls) for up to 5 s. */
async function eventually(what, fn) {
  for (let waited = 0; !fn(); waited += 50) {
    if (waited >= 5000) throw new Error(`timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function openConsole(page, address) {
  await page.goto(address);
  await page.waitForSelector('.tab[data-tab="scpi"]', { timeout: 30_000 });
  await page.locator('.tab[data-tab="scpi"]').click();
  await until(page, 'Send is enabled (connected)', () => {
    const b = document.querySelector('.console-send');
    return b && !b.disabled;
  });
}

const checks = [
  [
    'the locked console sends a query and shows the exchange',
    async ({ page, address, calls }) => {
      await openConsole(page, address);
      const locked = await page.locator('.console-lock input').isChecked();
      if (!locked) throw new Error('the lock is off by default');
      if (!calls.some((c) => c.op === 'SetConsoleLocked' && c.args[0] === true)) {
        throw new Error('the stored lock was not sent at start');
      }
      const placeholder = await page.locator('.console-input').getAttribute('placeholder');
      if (!placeholder?.includes('?')) throw new Error(`placeholder ${placeholder}`);
      await type(page, '*IDN?');
      await logShows(page, 'the reply is in the log', '<< KORVEL DEMO');
      if ((await page.locator('.console-input').inputValue()) !== '') throw new Error('input not cleared');
    },
  ],
  [
    'a command in the locked console is refused by the program',
    async ({ page }) => {
      await type(page, 'VOLTage 9');
      await until(page, 'the refusal shows as a toast', () =>
        [...document.querySelectorAll('.toast-text')].some((t) => t.textContent.startsWith('Console locked')),
      );
      await settled(page);
      if ((await logText(page)).includes('VOLTage 9')) throw new Error('the refused command reached the device');
    },
  ],
  [
    'unlocking is stored and sent; commands then reach the device',
    async ({ page, calls }) => {
      calls.length = 0;
      await page.locator('.console-lock input').uncheck();
      await until(page, 'the placeholder offers commands', () =>
        !document.querySelector('.console-input')?.getAttribute('placeholder')?.startsWith('Query'),
      );
      await type(page, 'VOLTage 7.5');
      await logShows(page, 'the command is in the log', '>> VOLTage 7.5');
      await type(page, 'VOLTage?');
      await logShows(page, 'the device took it', '<< 7.5');
      const sentLock = calls.find((c) => c.op === 'SetConsoleLocked');
      if (!sentLock || sentLock.args[0] !== false) throw new Error(`lock call ${JSON.stringify(sentLock)}`);
      await eventually('the preference is saved', () =>
        calls.some((c) => c.op === 'SaveUIPrefs' && JSON.parse(c.args[0]).consoleLocked === false),
      );
    },
  ],
  [
    'the arrow keys walk the history',
    async ({ page }) => {
      const input = page.locator('.console-input');
      const seen = [];
      for (let i = 0; i < 5; i++) {
        await input.press('ArrowUp');
        seen.push(await input.inputValue());
      }
      for (let i = 0; i < 5; i++) {
        await input.press('ArrowDown');
        seen.push(await input.inputValue());
      }
      const want = ['VOLTage?', 'VOLTage 7.5', 'VOLTage 9', '*IDN?', '*IDN?', 'VOLTage 9', 'VOLTage 7.5', 'VOLTage?', '', ''];
      if (JSON.stringify(seen) !== JSON.stringify(want)) throw new Error(`history ${JSON.stringify(seen)}`);
    },
  ],
  [
    '*RST in the unlocked console asks first; Cancel keeps the line',
    async ({ page, calls }) => {
      calls.length = 0;
      await type(page, '*rst');
      await page.waitForSelector('.question', { timeout: 10_000 });
      await page.locator('.question button.cancel').click();
      await page.waitForSelector('.question', { state: 'detached', timeout: 10_000 });
      await settled(page);
      if (calls.some((c) => c.op === 'ConsoleSend')) throw new Error('sent despite Cancel');
      if ((await page.locator('.console-input').inputValue()) !== '*rst') throw new Error('the line was not kept');
      await page.locator('.console-input').fill('');
    },
  ],
  [
    'a sequence file runs through the file question and reports its count',
    async ({ page, home }) => {
      await page.locator('.console-load').click();
      await page.waitForSelector('.question .question-input', { timeout: 10_000 });
      const start = await page.locator('.question .question-input').inputValue();
      if (!start.endsWith('SCPI_sequences')) throw new Error(`the question starts at ${start}`);
      await page.locator('.question .question-input').fill(join(home, 'seq.scpi'));
      await page.locator('.question button.ok').click();
      await until(page, 'the result is shown', () =>
        [...document.querySelectorAll('.question-text')].some((t) => t.textContent === 'Sequence finished: ok (2 commands)'),
      );
      await page.locator('.question button.choice').click();
      await logShows(page, 'the sequence reached the device', '>> VOLTage 4.25');
    },
  ],
  [
    'Copy says so for a moment; Clear empties the log',
    async ({ page }) => {
      await page.locator('.console-copy').click();
      await until(page, 'Copied!', () => document.querySelector('.console-copy')?.textContent === 'Copied!');
      await until(page, 'the caption is back', () => document.querySelector('.console-copy')?.textContent === 'Copy');
      await page.locator('.console-clear').click();
      await until(page, 'the log is empty', () => document.querySelector('.console-log')?.textContent === '');
    },
  ],
  [
    'the log is read only while the tab is shown',
    async ({ page, calls }) => {
      await page.locator('.tab[data-tab="panel"]').click();
      await settled(page);
      calls.length = 0;
      await page.waitForTimeout(2500);
      const reads = calls.filter((c) => c.op === 'GetSCPILog').length;
      if (reads !== 0) throw new Error(`${reads} log reads while the tab was hidden`);
      const read = page.waitForRequest((r) => r.url().endsWith('/GetSCPILog'), { timeout: 5000 });
      await page.locator('.tab[data-tab="scpi"]').click();
      await read;
    },
  ],
  [
    'after a reload the lock stays off and the history is gone',
    async ({ page, calls }) => {
      calls.length = 0;
      await page.reload();
      await page.waitForSelector('.console-lock input', { state: 'attached', timeout: 30_000 });
      await until(page, 'the lock shows the stored choice', () => {
        const box = document.querySelector('.console-lock input');
        return box && !box.checked;
      });
      await settled(page);
      const sentLock = calls.find((c) => c.op === 'SetConsoleLocked');
      if (!sentLock || sentLock.args[0] !== false) throw new Error(`start sent ${JSON.stringify(sentLock)}`);
      await page.locator('.tab[data-tab="scpi"]').click();
      await page.locator('.console-input').press('ArrowUp');
      if ((await page.locator('.console-input').inputValue()) !== '') throw new Error('the history survived');
    },
  ],
  [
    'the About dialog switches the debug mode on and off',
    async ({ page }) => {
      await page.locator('#about-button').click();
      const box = page.locator('.about-debug input[type="checkbox"]');
      await box.waitFor({ timeout: 10_000 });
      if (await box.isChecked()) throw new Error('debug mode on at start');
      await box.check();
      await until(page, 'the file line shows the debug file', () =>
        /^File: .*debug_.*\.log$/.test(document.querySelector('.about-debug-file')?.textContent ?? ''),
      );
      if (await page.locator('.about-debug-folder').isHidden()) throw new Error('no folder button');
      await box.uncheck();
      await until(page, 'the file line is gone', () => document.querySelector('.about-debug-file')?.hidden === true);
      await page.keyboard.press('Escape');
    },
  ],
];

finish('console', await runSession(() => startDemoProgram(program, CONFIG, { 'seq.scpi': SEQUENCE }), checks, { viewport: { width: 1200, height: 800 } }));
