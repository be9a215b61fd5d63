// Browser test of the page's layout against the real program (first
// argument) in demo mode with four channels and five voltage decimals: no
// strip's content overflows at 880, 960 and 1040 px, the digits keep their
// unit beside them, and the editor goes under the four strips on a front
// narrower than 61 rem (at 880 px, not at 960); the header wraps within
// the 760 px least width; toasts shown when the compact view opens are
// collected instead of covering it; with "only outputs that are on" and none
// on, the compact view says so; the label chooser fits a compact window of
// one row.
import { afterFrame, callTextFromPage, finish, runSession, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';
import { headerProblems, overflowing } from './layout_checks.mjs';

const program = process.argv[2];

if (!program) {
  console.error('usage: node e2e/layout.mjs <program>');
  process.exit(2);
}

const CONFIG = 'demo: true\nscpi_config_file: SCPI_HMP4040.yaml\nnickname: Bench A\nrail_labels: [VDD_CORE]\n';
const PREFS = JSON.stringify({ decV: 5, showResistance: true });
const HEIGHT = 800;

/** Whether the element lies wholly inside the window. */
function inWindow(page, selector) {
  return page.evaluate((selector) => {
    const node = document.querySelector(selector);
    if (!node) return false;
    const r = node.getBoundingClientRect();
    return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  }, selector);
}

async function pressOutput(page, channel, want) {
  const strip = `.strip[data-ch="${channel}"]`;
  if ((await page.getAttribute(strip, 'data-out')) === want) return;
  await page.locator(`${strip} .out-button`).click();
  await until(page, `channel ${channel} is ${want}`, ([s, w]) => document.querySelector(s)?.dataset.out === w, [strip, want]);
}

const checks = [
  [
    'four channels are shown with five voltage decimals',
    async ({ page, address }) => {
      await page.goto(address);
      await until(page, 'four strips show 5-decimal voltages', () => {
        const digits = [...document.querySelectorAll('.strip .volts .digits')];
        return digits.length === 4 && digits.every((d) => /^\d+\.\d{5}$/.test(d.textContent));
      });
    },
  ],
  ...[
    [880, true],
    [960, false],
    [1040, false],
  ].map(([width, editorUnder]) => [
    `at ${width} px no strip's content overflows, the digits stay legible beside their unit, ` +
      `the editor is ${editorUnder ? 'under' : 'beside'} the strips`,
    async ({ page }) => {
      await page.setViewportSize({ width, height: HEIGHT });
      await until(page, `the window is ${width} px wide`, (w) => innerWidth === w, width);
      await afterFrame(page);
      const found = await overflowing(page, '.strip');
      if (found.length) throw new Error(found.slice(0, 6).join('\n'));
      const size = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector('.strip .digits')).fontSize));
      if (size < 16) throw new Error(`the digits are ${size} px high`);
      const placed = await page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        const digits = box('.strip .volts .digits');
        const unit = box('.strip .volts .unit');
        return {
          under: box('.editor-slot').top >= box('.strips').bottom,
          unitBeside: unit.left >= digits.right && unit.top < digits.bottom,
        };
      });
      if (!placed.unitBeside) throw new Error('the unit went under the digits');
      if (placed.under !== editorUnder) throw new Error(`the editor is ${placed.under ? 'under' : 'beside'} the strips`);
    },
  ]),
  [
    'at 760 px the header wraps: nothing cut off, no control over another',
    async ({ page }) => {
      await page.setViewportSize({ width: 760, height: HEIGHT });
      await until(page, 'the window is 760 px wide', () => innerWidth === 760);
      const problems = await headerProblems(page);
      if (problems.length) throw new Error(problems.join('\n'));
      await page.setViewportSize({ width: 1200, height: HEIGHT });
    },
  ],
  [
    'toasts shown when the compact view opens are collected for its warning button',
    async ({ page }) => {
      // A refused call raises an error notice, shown as a toast.
      await callTextFromPage(page, 'SetChannelLabel', 99, 'x');
      await page.waitForSelector('.toast.error', { timeout: 10_000 });
      await page.locator('#compact-button').click();
      await until(page, 'the compact view is shown', () => document.getElementById('compact')?.hidden === false);
      if (await page.locator('.toast').count()) throw new Error('a toast stays over the compact view');
      const warn = (await page.locator('#compact-warn').textContent()) ?? '';
      if (!(await page.locator('#compact-warn').isVisible()) || !/⚠ [1-9]/.test(warn)) {
        throw new Error(`the warning button reads "${warn}"`);
      }
      await page.locator('#compact-warn').click(); // clears them, back to the page, history open
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached', timeout: 10_000 });
    },
  ],
  [
    'with only outputs that are on and none on the compact view says so, sized for one row',
    async ({ page }) => {
      for (const ch of [1, 2, 3, 4]) await pressOutput(page, ch, 'off');
      await page.locator('#options-button').click();
      await page.locator('input[name="compactOnlyOn"]').check();
      await page.keyboard.press('Escape');
      const sized = page.waitForRequest((req) => req.url().endsWith('/api/call/SetCompactMode'), { timeout: 10_000 });
      await page.locator('#compact-button').click();
      const args = JSON.parse((await sized).postData() ?? '[]');
      if (args[2] !== 64 + 50 + 8) throw new Error(`SetCompactMode got ${JSON.stringify(args)}`);
      await until(page, 'the compact view says that no output is on', () => {
        const none = document.getElementById('compact-none');
        return none && !none.hidden && none.textContent === 'No output is on';
      });
      if (await page.locator('.compact-row:visible').count()) throw new Error('a row of an output that is off is shown');
      await page.locator('#compact-exit').click();
      await until(page, 'the page is back', () => document.getElementById('compact')?.hidden === true);
    },
  ],
  [
    'the label chooser fits a compact window of one row',
    async ({ page }) => {
      await pressOutput(page, 1, 'on');
      await page.locator('#compact-button').click();
      await page.setViewportSize({ width: 330, height: 64 + 50 + 8 });
      await until(page, 'one compact row is shown', () =>
        [...document.querySelectorAll('.compact-row')].filter((r) => !r.hidden).length === 1,
      );
      await page.locator('.compact-row[data-ch="1"]').focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.question .choice', { timeout: 10_000 });
      if (!(await inWindow(page, '.question'))) throw new Error('the chooser reaches out of the window');
      // Every button of the chooser can be reached and then lies in the window.
      const buttons = await page.locator('.question button:visible').all();
      for (const button of buttons) {
        await button.focus();
        await button.scrollIntoViewIfNeeded();
        const box = await button.boundingBox();
        if (!box || box.x < 0 || box.y < 0 || box.x + box.width > 330 || box.y + box.height > 122) {
          throw new Error(`"${await button.textContent()}" lies at ${JSON.stringify(box)}, outside the window`);
        }
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector('.question', { state: 'detached', timeout: 10_000 });
      await page.setViewportSize({ width: 1200, height: HEIGHT });
      await page.locator('#compact-exit').click();
    },
  ],
];

finish(
  'layout',
  await runSession(() => startDemoProgram(program, CONFIG, { 'ui_settings.json': PREFS }), checks, {
    viewport: { width: 1200, height: HEIGHT },
  }),
);
