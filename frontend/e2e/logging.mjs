// Browser test of the logging tab against the real program in demo mode
// (the first argument is the built program): the duration and the end-time
// line, the deviation hint, a refused start shown as an error, a run started
// from the tab whose progress and time left move, stopped with the backend's
// question answered in the page, the test mail's answer, and the tab in
// German.
import { finish, runSession, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];
const WAIT_MS = 30_000;

if (!program) {
  console.error('usage: node e2e/logging.mjs <program>');
  process.exit(2);
}

const text = (page, selector) => page.locator(selector).textContent();

async function typeHours(page, hours) {
  const field = page.locator('#log-hours');
  await field.fill('');
  await field.pressSequentially(hours);
}

/** Waits for the backend's dialog in the page, checks its title and presses a button. */
async function answerDialog(page, title, caption) {
  const dialog = page.locator('.question');
  await dialog.waitFor({ timeout: WAIT_MS });
  const shown = await dialog.locator('.modal-head h2').textContent();
  if (shown !== title) throw new Error(`the dialog is titled "${shown}", not "${title}"`);
  const message = await dialog.locator('.question-text').textContent();
  await dialog.locator('.choice', { hasText: caption }).click();
  await dialog.waitFor({ state: 'detached', timeout: WAIT_MS });
  return message;
}

async function openTab(page, address) {
  await page.goto(address);
  await page.waitForSelector('.tab[data-tab="logging"]', { timeout: WAIT_MS });
  await page.locator('.tab[data-tab="logging"]').click();
  await until(page, 'the demo supply is connected and Start is enabled', () => {
    const start = document.getElementById('log-start');
    return start && !start.disabled;
  });
}

const checks = [
  [
    'the duration says when the run would end, and bad input in red',
    async ({ page, address }) => {
      await openTab(page, address);
      const initial = await page.locator('#log-hours').inputValue();
      if (initial !== '96') throw new Error(`the duration starts at ${initial}`);
      await until(page, 'the end line shows 4 days', () =>
        /\(duration 4 days\)$/.test(document.getElementById('log-ends')?.textContent ?? ''));
      await typeHours(page, 'abc');
      if ((await page.locator('#log-ends').getAttribute('data-tone')) !== 'bad') throw new Error('abc is not marked');
      const bad = await text(page, '#log-ends');
      if (bad !== 'Enter the duration in hours, e.g. 2 or 0.5.') throw new Error(`abc gives "${bad}"`);
      await typeHours(page, '24,5');
      const long = await text(page, '#log-ends');
      if (!long.endsWith('(duration 1 day 30 min)')) throw new Error(`24,5 gives "${long}"`);
      if ((await page.locator('#log-ends').getAttribute('data-tone')) !== 'long') throw new Error('24,5 h is not marked');
    },
  ],
  [
    'options that differ from the settings are named; no mail option without an account',
    async ({ page }) => {
      const mail = page.locator('#log-opt-mail');
      if (!(await mail.isDisabled()) || (await mail.isChecked())) throw new Error('the mail option is usable');
      if (!(await page.locator('#log-opt-off').isChecked())) throw new Error('outputs-off is not checked');
      if (await page.locator('#log-deviation').isVisible()) throw new Error('a deviation is shown at the defaults');
      await page.locator('#log-opt-off').uncheck();
      const hint = await text(page, '#log-deviation');
      const wanted = 'Different from the settings, for this run only: The outputs stay ON at the end.';
      if (hint !== wanted) throw new Error(`the hint reads "${hint}"`);
      await page.locator('#log-opt-off').check();
      if (await page.locator('#log-deviation').isVisible()) throw new Error('the hint stays');
    },
  ],
  [
    'a refused start is shown as an error',
    async ({ page }) => {
      await typeHours(page, '0');
      await page.locator('#log-start').click();
      const message = await answerDialog(page, 'Error', 'OK');
      if (message !== 'Invalid timer value') throw new Error(`the error says "${message}"`);
    },
  ],
  [
    'a started run shows its progress and time left, and the controls are locked',
    async ({ page }) => {
      await typeHours(page, '0,01');
      await page.locator('#log-start').click();
      await until(page, 'Stop is enabled and the rest locked', () => {
        const id = (x) => document.getElementById(x);
        return !id('log-stop').disabled && id('log-start').disabled && id('log-hours').disabled && id('log-opt-off').disabled;
      });
      await until(page, 'the time left counts', () =>
        /^Time remaining: 00:00:[0-3]\d$/.test(document.getElementById('log-time')?.textContent ?? ''));
      const first = await page.locator('#log-progress').evaluate((b) => b.value);
      await until(page, 'the bar moves on', (v) => document.getElementById('log-progress').value > v, first);
      const ends = await text(page, '#log-ends');
      if (!/^Ends \w{3}, \d\d\/\d\d\/\d{4}, \d\d:\d\d$/.test(ends)) throw new Error(`the end line reads "${ends}"`);
      if (!(await page.locator('#log-chip').isVisible())) throw new Error('the header shows no run');
    },
  ],
  [
    'stop asks whether to delete the file and the tab returns to rest',
    async ({ page }) => {
      await page.locator('#log-stop').click();
      const message = await answerDialog(page, 'Delete log file?', 'No');
      if (!/logfiles\/.*_DEMO_nobody\.log/.test(message)) throw new Error(`the question reads "${message}"`);
      await until(page, 'the tab is at rest again', () => {
        const id = (x) => document.getElementById(x);
        return !id('log-start').disabled && id('log-stop').disabled && id('log-time').textContent === 'Time: --:--:--';
      });
      const value = await page.locator('#log-progress').evaluate((b) => b.value);
      if (value !== 0) throw new Error(`the bar stays at ${value}`);
      const hours = await page.locator('#log-hours').inputValue();
      if (hours !== '0,01') throw new Error(`the typed duration became ${hours}`);
      await until(page, 'the status line says the run stopped', () =>
        (document.getElementById('status-line')?.textContent ?? '').includes('Logging stopped'));
    },
  ],
  [
    'the test mail answers in a dialog and the button comes back',
    async ({ page }) => {
      await page.locator('#log-testmail').click();
      const message = await answerDialog(page, 'Test E-Mail', 'OK');
      if (message !== 'Email configuration incomplete (server, sender, recipients)') {
        throw new Error(`the answer reads "${message}"`);
      }
      const caption = await text(page, '#log-testmail');
      if (caption !== 'Test E-Mail' || (await page.locator('#log-testmail').isDisabled())) {
        throw new Error(`the button shows "${caption}"`);
      }
    },
  ],
];

const germanChecks = [
  [
    'the tab speaks German',
    async ({ page, address }) => {
      await openTab(page, address);
      const tab = await text(page, '.tab[data-tab="logging"]');
      const start = await text(page, '#log-start');
      if (tab !== 'Aufzeichnung' || start !== 'Aufzeichnung starten') throw new Error(`"${tab}", "${start}"`);
      await typeHours(page, '1,5');
      const ends = await text(page, '#log-ends');
      if (!/^Endet \w{2}\.?, \d\d\.\d\d\.\d{4}, \d\d:\d\d \(Dauer 1 h 30 min\)$/.test(ends)) {
        throw new Error(`the end line reads "${ends}"`);
      }
      const time = await text(page, '#log-time');
      if (time !== 'Zeit: --:--:--') throw new Error(`the time line reads "${time}"`);
    },
  ],
];

const session = (config, list) => runSession(() => startDemoProgram(program, config), list);
finish(
  'logging',
  await session('demo: true\nupdate_interval_sec: 1\n', checks),
  await session('demo: true\nlanguage: de\n', germanChecks),
);
