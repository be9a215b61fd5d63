// Automated accessibility check of the page with axe-core, against the real
// program (first argument) in demo mode with four channels: the front panel
// in the dark and the light scheme, the display options, a question dialog,
// the setups menu with its load question, the setup editor, the SCPI console,
// the About dialog, the compact view, the graph, logging, status, warnings,
// misc, settings and device tabs. No violation of impact "serious" or
// "critical" may be found.
//
// The readings are checked while they are fresh: outdated readings are faded
// on purpose, far below any contrast a text must have.
import { createRequire } from 'node:module';

import { callTextFromPage, finish, runSession, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];

if (!program) {
  console.error('usage: node e2e/axe.mjs <program>');
  process.exit(2);
}

const CONFIG = 'demo: true\nscpi_config_file: SCPI_HMP4040.yaml\nnickname: Bench A\n';
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const BLOCKING = new Set(['serious', 'critical']);

/** Runs axe over the whole document; fails listing each blocking violation and where. */
async function audit(page, what) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}${n.failureSummary ? ` (${n.failureSummary.split('\n').slice(1).join(' ').trim()})` : ''}`),
    }));
  });
  const blocking = violations.filter((v) => BLOCKING.has(v.impact));
  if (blocking.length) {
    throw new Error(
      `${what}:\n${blocking.map((v) => `${v.impact} ${v.id}: ${v.help}\n  ${v.nodes.slice(0, 4).join('\n  ')}`).join('\n')}`,
    );
  }
}

async function freshReadings(page) {
  await until(page, 'the readings are fresh and the outputs known', () => {
    const stale = document.getElementById('front-stale')?.textContent ?? 'missing';
    const strips = [...document.querySelectorAll('.strip')];
    return stale === '' && strips.length === 4 && strips.every((s) => s.getAttribute('data-out') !== 'unknown');
  });
}

async function closeDialogs(page) {
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached', timeout: 10_000 });
}

const checks = [];
for (const scheme of ['dark', 'light']) {
  checks.push(
    [
      `${scheme} scheme: the front panel`,
      async ({ page, address }) => {
        await page.emulateMedia({ colorScheme: scheme });
        if (page.url() === 'about:blank') await page.goto(address);
        await freshReadings(page);
        await audit(page, 'front panel');
      },
    ],
    [
      `${scheme} scheme: the front panel with outputs on, a notice toast and an invalid setpoint`,
      async ({ page }) => {
        await page.locator('.strip[data-ch="1"] .out-button').click();
        await until(page, 'channel 1 is on', () => document.querySelector('.strip[data-ch="1"]')?.dataset.out === 'on');
        const field = page.locator('#edit-voltage');
        await field.fill('');
        await field.pressSequentially('abc');
        await until(page, 'the field is marked invalid', () => document.getElementById('edit-voltage')?.getAttribute('aria-invalid') === 'true');
        await page.locator('#edit-apply').click();
        // A refused call raises an error notice (one of its own each time): it shows as a toast.
        await callTextFromPage(page, 'SetChannelLabel', scheme === 'dark' ? 98 : 99, 'x');
        await page.waitForSelector('.toast.error', { timeout: 10_000 });
        await freshReadings(page);
        await audit(page, 'front panel, busy');
        await page.keyboard.press('Escape'); // back to the known set value
        await page.locator('.strip[data-ch="1"] .out-button').click();
        await until(page, 'channel 1 is off', () => document.querySelector('.strip[data-ch="1"]')?.dataset.out === 'off');
      },
    ],
    [
      `${scheme} scheme: the display options`,
      async ({ page }) => {
        await page.locator('#options-button').click();
        await page.waitForSelector('.modal.options', { timeout: 10_000 });
        await audit(page, 'display options');
        await closeDialogs(page);
      },
    ],
    [
      `${scheme} scheme: a question dialog`,
      async ({ page }) => {
        await page.locator('#front-allon').click();
        await page.waitForSelector('.question', { timeout: 10_000 });
        await audit(page, 'question dialog');
        await closeDialogs(page);
      },
    ],
    [
      `${scheme} scheme: the setups menu, its load question and the setup editor`,
      async ({ page }) => {
        await page.locator('#setup-button').click();
        await page.waitForSelector('.setups-menu .setup-row.selected', { timeout: 10_000 });
        await audit(page, 'setups menu');
        await page.locator('#setup-load').click();
        await page.waitForSelector('.question .question-table', { timeout: 10_000 });
        await audit(page, 'load question');
        await page.locator('.question button.cancel').click();
        await page.locator('#setup-edit').click();
        await until(page, 'the editor shows its check', () => !!document.querySelector('.setup-editor .setup-check p'));
        await audit(page, 'setup editor');
        await page.keyboard.press('Escape'); // the editor, unchanged, closes at once
        await page.waitForSelector('.setup-editor', { state: 'detached', timeout: 10_000 });
        await closeDialogs(page);
      },
    ],
    [
      `${scheme} scheme: the SCPI console and the About dialog with the debug switch`,
      async ({ page }) => {
        await page.locator('.tab[data-tab="scpi"]').click();
        await until(page, 'the log shows traffic', () => /<< /.test(document.querySelector('.console-log')?.textContent ?? ''));
        await audit(page, 'SCPI console');
        await page.locator('#about-button').click();
        await page.waitForSelector('.about-debug input', { timeout: 10_000 });
        await audit(page, 'About dialog');
        await closeDialogs(page);
        await page.locator('.tab[data-tab="panel"]').click();
      },
    ],
    [
      `${scheme} scheme: the device tab, form and YAML view`,
      async ({ page }) => {
        await page.locator('.tab[data-tab="device"]').click();
        await until(page, 'the profile is in the form', () => document.querySelector('#tab-device [data-field="name"] input')?.value !== '');
        await audit(page, 'device tab, form');
        await page.locator('#tab-device .dev-view[data-view="yaml"]').click();
        await page.waitForSelector('#tab-device .dev-yaml', { state: 'visible', timeout: 10_000 });
        await audit(page, 'device tab, YAML view');
        await page.locator('#tab-device .dev-view[data-view="form"]').click();
        await page.waitForSelector('#tab-device .dev-form', { state: 'visible', timeout: 10_000 });
        await page.locator('.tab[data-tab="panel"]').click();
      },
    ],
    [
      `${scheme} scheme: the settings tab with a marked field and a test result`,
      async ({ page }) => {
        await page.locator('button.tab[data-tab="config"]').click();
        await until(page, 'the settings are loaded', () => document.querySelector('.cfg-path')?.textContent);
        await page.locator('#cfg-port').fill('0');
        await page.locator('#cfg-save').click();
        await until(page, 'the port is marked', () => document.getElementById('cfg-port')?.getAttribute('aria-invalid') === 'true');
        await page.locator('#cfg-test').click();
        await until(page, 'the test has a result', () => document.querySelector('.cfg-test-result')?.dataset.tone === 'error');
        await audit(page, 'settings tab');
        await page.locator('#cfg-reload').click();
        await page.locator('button.tab[data-tab="panel"]').click();
      },
    ],
    [
      `${scheme} scheme: the compact view`,
      async ({ page }) => {
        await page.locator('#compact-button').click();
        await until(page, 'the compact view is shown', () => document.getElementById('compact')?.hidden === false);
        await until(page, 'the compact rows show values', () =>
          [...document.querySelectorAll('.compact-row .digits')].every((d) => /\d/.test(d.textContent)),
        );
        await audit(page, 'compact view');
        await page.locator('#compact-exit').click();
        await until(page, 'the page is back', () => document.getElementById('compact')?.hidden === true);
      },
    ],
    [
      `${scheme} scheme: the graph tab with its tooltip, the log axis and a custom time axis`,
      async ({ page }) => {
        await page.locator('.tab[data-tab="graph"]').click();
        await until(page, 'the graph is drawn', () => document.querySelector('.graph-wrap')?.dataset.state === 'drawn');
        await page.locator('#graph-logy').check();
        await page.locator('#graph-anchor').selectOption('custom');
        await until(page, 'the information line tells the axis', () => /·/.test(document.getElementById('graph-info')?.textContent ?? ''));
        const box = await page.locator('#graph-canvas').boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
        await page.locator('#graph-tip').waitFor({ state: 'visible', timeout: 10_000 });
        await audit(page, 'graph tab');
        await page.mouse.move(1, 1);
        await page.locator('#graph-logy').uncheck();
        await page.locator('#graph-anchor').selectOption('auto');
        await page.locator('.tab[data-tab="panel"]').click();
      },
    ],
    [
      `${scheme} scheme: the logging tab with a deviation and a bad duration`,
      async ({ page }) => {
        await page.locator('.tab[data-tab="logging"]').click();
        await page.locator('#log-opt-off').uncheck();
        await page.locator('#log-hours').fill('abc');
        await until(page, 'the end line says the duration is bad', () => document.getElementById('log-ends')?.dataset.tone === 'bad');
        await audit(page, 'logging tab');
        await page.locator('#log-opt-off').check();
        await page.locator('#log-hours').fill('30');
        await until(page, 'the end line is amber', () => document.getElementById('log-ends')?.dataset.tone === 'long');
        await audit(page, 'logging tab, long run');
        await page.locator('.tab[data-tab="panel"]').click();
      },
    ],
    [
      `${scheme} scheme: the status, warnings and misc tabs`,
      async ({ page }) => {
        await page.locator('.tab[data-tab="status"]').click();
        await page.waitForSelector('#tab-status .status-card dd', { timeout: 10_000 });
        await audit(page, 'status tab');
        // Channel 2 off for a while: its warning shows triggered among the others.
        const output2 = (on) => callTextFromPage(page, 'SetOutput', 2, on);
        await output2(false);
        await page.locator('.tab[data-tab="warnings"]').click();
        await page.locator('#tab-warnings .refresh').click();
        await page.waitForSelector('#tab-warnings tr[data-mark="alert"]', { timeout: 15_000 });
        await audit(page, 'warnings tab');
        await output2(true);
        await page.locator('.tab[data-tab="misc"]').click();
        await page.waitForSelector('#tab-misc tbody tr', { timeout: 10_000 });
        await audit(page, 'misc tab');
        await page.locator('.tab[data-tab="panel"]').click();
      },
    ],
  );
}

finish('axe', await runSession(() => startDemoProgram(program, CONFIG), checks, { viewport: { width: 1200, height: 800 } }));
