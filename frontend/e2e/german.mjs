// Browser test of the page in German against the real program in demo mode
// with "language: de": the first argument is the built program. Checks that
// the header and the front panel show the German catalogue's texts, that
// symbol buttons are named in German, that the setups menu and editor speak
// German, that the header with its German texts
// wraps within the least window width, that the readings use the decimal
// comma, and that the page raised no script errors.
import { catalogue, finish, runSession, until } from './browser.mjs';
import { DEMO_CONFIG, startDemoProgram } from './demo_program.mjs';
import { headerProblems } from './layout_checks.mjs';

const program = process.argv[2];
const WAIT_MS = 30_000;

if (!program) {
  console.error('usage: node e2e/german.mjs <program>');
  process.exit(2);
}

const de = catalogue('de');
const en = catalogue('en');

/** The German text of a key; one the same as the English proves nothing here. */
function german(key) {
  const text = de[key];
  if (!text || text === en[key]) throw new Error(`"${key}" has no German text of its own`);
  return text;
}

/** Waits until the element's text (or its tooltip) is exactly the wanted text. */
async function shows(page, selector, wanted, attribute = 'textContent') {
  try {
    await page.waitForFunction(
      ([selector, wanted, attribute]) => document.querySelector(selector)?.[attribute] === wanted,
      [selector, wanted, attribute],
      { timeout: WAIT_MS },
    );
  } catch {
    const got = await page.evaluate(
      ([s, a]) => document.querySelector(s)?.[a] ?? '(missing)',
      [selector, attribute],
    );
    throw new Error(`${selector} ${attribute} is "${got}", not "${wanted}"`);
  }
}

const checks = [
  [
    'the page is German and the header shows the German catalogue',
    async ({ page, address }) => {
      await page.goto(address);
      await until(page, 'the document language is de', () => document.documentElement.lang === 'de');
      await shows(page, '#all-off', german('ui.alloff'));
      await shows(page, '#all-off', german('ui.alloff.title'), 'title');
      await shows(page, '#mon-button', german('ui.mon.title'), 'title');
      await shows(page, '#conn-text', german('ui.conn.connected'));
      const monitor = (await page.locator('#mon-button').textContent()) ?? '';
      const wanted = [`❚❚ ${german('ui.mon.on')}`, `▶ ${german('ui.mon.off')}`];
      if (!wanted.includes(monitor)) throw new Error(`monitoring button is "${monitor}"`);
    },
  ],
  [
    'the front panel shows the German catalogue',
    async ({ page }) => {
      await shows(page, '#front-allon', german('ui.allon'));
      await shows(page, '#front-alloff', german('ui.alloff'));
      const outputs = await page.locator('.strip .out-button').allTextContents();
      const captions = ['ui.out.state.on', 'ui.out.state.off', 'ui.out.state.unknown'].map(german);
      if (outputs.length === 0 || !outputs.every((c) => captions.includes(c))) {
        throw new Error(`output buttons read ${JSON.stringify(outputs)}`);
      }
    },
  ],
  [
    'readings, power and total use the decimal comma',
    async ({ page }) => {
      await until(page, 'channel 1 shows a voltage', () =>
        /\d/.test(document.querySelector('.strip[data-ch="1"] .volts .digits')?.textContent ?? ''),
      );
      const shown = await page.evaluate(() => ({
        readings: [...document.querySelectorAll('.strip .reading')].map((r) =>
          [r.querySelector('.digits')?.textContent, r.querySelector('.unit')?.textContent].join(' '),
        ),
        power: [...document.querySelectorAll('.strip .derived.power')].map((p) => p.textContent),
        total: document.getElementById('front-total')?.textContent ?? '',
      }));
      // The demo's readings are always read, so each is a number with its decimals.
      const bad = [
        ...shown.readings.filter((r) => !/^-?\d+,\d{3} [VA]$/.test(r)),
        ...shown.power.filter((p) => !/^P -?\d+,\d{2} W$/.test(p)),
      ];
      if (shown.readings.length === 0 || bad.length) {
        throw new Error(`not in German number format: ${JSON.stringify(bad.length ? bad : shown)}`);
      }
      const total = new RegExp(`^${german('ui.total')} -?\\d+,\\d{2} W$`);
      if (!total.test(shown.total)) throw new Error(`the total reads "${shown.total}"`);
    },
  ],
  [
    'symbol buttons and the label chooser are named from the German catalogue',
    async ({ page }) => {
      const names = [
        ['#compact-button', 'ui.compact.enter'],
        ['#options-button', 'ui.options'],
        ['#help-button', 'help.tooltip'],
        ['#about-button', 'about.tooltip'],
      ];
      for (const [selector, key] of names) await shows(page, selector, german(key), 'ariaLabel');
      await shows(page, '.strip[data-ch="1"] .strip-name', german('labels.open').replace('%s', 'CH1'), 'ariaLabel');
      await page.locator('#options-button').click();
      await shows(page, '.modal .modal-close', german('btn.close.label'), 'ariaLabel');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached', timeout: WAIT_MS });
    },
  ],
  [
    'the setup button, the setups menu and the editor show the German catalogue',
    async ({ page }) => {
      await shows(page, '#setup-button', german('setup.button.none'));
      await page.locator('#setup-button').click();
      await shows(page, '.setups-menu .modal-head h2', german('setup.menu.title'));
      await shows(page, '#setup-new', german('setup.menu.new'));
      await shows(page, '#setup-edit', german('setup.menu.edit'));
      await shows(page, '#setup-load', german('setup.menu.load'));
      await page.locator('#setup-edit').click();
      await shows(page, '#setup-ed-saveload', german('setup.ed.saveload'));
      await shows(page, '.setup-editor .setup-hint', german('setup.ed.hint'));
      await shows(page, '.setup-editor .setup-facts dt', german('setup.ed.on'));
      await page.keyboard.press('Escape');
      await page.waitForSelector('.setup-editor', { state: 'detached', timeout: WAIT_MS });
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached', timeout: WAIT_MS });
    },
  ],
  [
    'at 760 px the header with its German texts wraps: nothing cut off, no control over another',
    async ({ page }) => {
      await page.setViewportSize({ width: 760, height: 800 });
      await until(page, 'the window is 760 px wide', () => innerWidth === 760);
      const problems = await headerProblems(page);
      await page.setViewportSize({ width: 1200, height: 800 });
      if (problems.length) throw new Error(problems.join('\n'));
    },
  ],
];

finish('german', await runSession(() => startDemoProgram(program, `${DEMO_CONFIG}language: de\n`), checks, { viewport: { width: 1200, height: 800 } }));
