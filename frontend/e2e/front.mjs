// Browser test of the front panel against the real program in demo mode: the
// first argument is the built program (started here in a fresh demo folder)
// or the address, with its token, of one that already runs. Checks that live
// values arrive, that an output switches and its strip follows, that a
// setpoint is set and verified, that 1.000 warns "(not 1000)" and sends 1,
// that a refused setpoint shows the backend's own message, and that the
// compact view sizes the window for its rows.
import { finish, runSession, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';

const target = process.argv[2];
const WAIT_MS = 30_000;

if (!target) {
  console.error('usage: node e2e/front.mjs <program | page address with token>');
  process.exit(2);
}

const strip = (ch) => `.strip[data-ch="${ch}"]`;
const field = (key) => `.edit-field[data-field="${key}"]`;

/** Types into an editor field as a user does (the page marks it edited). */
async function typeInto(page, key, text) {
  const input = page.locator(`${field(key)} input`);
  await input.fill('');
  await input.pressSequentially(text);
}

/** The arguments of the ApplySetpoint calls among the calls the page made. */
const setpoints = (calls) => calls.filter((c) => c.op === 'ApplySetpoint').map((c) => c.args);

const checks = [
  [
    'live values arrive in the strips',
    async ({ page, address }) => {
      await page.goto(address);
      // A compact view restored from the stored preferences hides the panel.
      await page.waitForSelector('#compact', { state: 'attached', timeout: WAIT_MS });
      if (await page.locator('#compact').isVisible()) await page.locator('#compact-exit').click();
      await until(page, 'channel 1 shows a voltage and nothing is stale', (sel) => {
        const digits = document.querySelector(`${sel} .volts .digits`)?.textContent ?? '';
        const stale = document.getElementById('front-stale')?.textContent ?? 'missing';
        return /\d/.test(digits) && stale === '';
      }, strip(1));
    },
  ],
  [
    'an output is switched and its strip follows',
    async ({ page }) => {
      const button = page.locator(`${strip(1)} .out-button`);
      await until(page, 'the output button is enabled', (sel) => {
        const b = document.querySelector(`${sel} .out-button`);
        return b && !b.disabled;
      }, strip(1));
      for (let round = 0; round < 2; round++) {
        const before = await page.locator(strip(1)).getAttribute('data-out');
        const expected = before === 'on' ? 'off' : before === 'off' ? 'on' : 'off';
        await button.click();
        await until(page, `channel 1 shows its output ${expected}`, ([sel, want]) => {
          return document.querySelector(sel)?.getAttribute('data-out') === want;
        }, [strip(1), expected]);
      }
    },
  ],
  [
    'a setpoint is set and verified',
    async ({ page, calls }) => {
      await page.locator(`${strip(1)} .strip-head`).click();
      await until(page, 'the editor is enabled', () => {
        const b = document.getElementById('edit-apply');
        return b && !b.disabled;
      });
      await typeInto(page, 'voltage', '2.5');
      await typeInto(page, 'current', '0,4');
      const before = setpoints(calls).length;
      await page.locator('#edit-apply').click();
      await until(page, 'the editor reports success', () => {
        const m = document.getElementById('edit-message');
        return m?.dataset.tone === 'ok' && m.textContent.startsWith('✓ ');
      });
      const sent = setpoints(calls)[before];
      const args = sent?.[0];
      if (!args || args.channel !== 1 || args.voltage !== 2.5 || args.current !== 0.4) {
        throw new Error(`ApplySetpoint got ${JSON.stringify(sent)}`);
      }
      await until(page, 'the strip shows the new setpoint', (sel) => {
        const line = document.querySelector(`${sel} > .strip-readings > .set-line`);
        return /2[.,]500 V/.test(line?.textContent ?? '');
      }, strip(1));
      const shown = await page.locator(`${field('voltage')} input`).inputValue();
      if (!/^2[.,]500$/.test(shown)) throw new Error(`the field shows ${shown} after SET`);
    },
  ],
  [
    'the text 1.000 warns "(not 1000)" and sends 1',
    async ({ page, calls }) => {
      await typeInto(page, 'voltage', '1.000');
      const read = page.locator(`${field('voltage')} .edit-read`);
      const text = (await read.textContent()) ?? '';
      if (!/= 1[.,]000 V \(not 1000\)/.test(text)) throw new Error(`read-back line is "${text}"`);
      if (!(await read.evaluate((n) => n.classList.contains('warn')))) {
        throw new Error('the read-back line is not marked as a warning');
      }
      const before = setpoints(calls).length;
      await page.locator(`${field('voltage')} input`).press('Enter');
      await until(page, 'the editor reports success', () => {
        const m = document.getElementById('edit-message');
        return m?.dataset.tone === 'ok';
      });
      const sent = setpoints(calls)[before];
      if (sent?.[0]?.voltage !== 1) throw new Error(`ApplySetpoint got ${JSON.stringify(sent)}`);
    },
  ],
  [
    'a refused setpoint shows the backend message and the fields are refilled',
    async ({ page }) => {
      // The page never sends a negative value; the request is changed on its
      // way so that the real backend refuses it with its own message.
      await page.route('**/api/call/ApplySetpoint', async (route) => {
        const [settings] = JSON.parse(route.request().postData() ?? '[]');
        await route.continue({ postData: JSON.stringify([{ ...settings, voltage: -1 }]) });
      });
      try {
        await typeInto(page, 'voltage', '3');
        await page.locator('#edit-apply').click();
        await until(page, 'the editor shows a refusal', () => {
          const m = document.getElementById('edit-message');
          return m?.dataset.tone === 'error' && /negative/.test(m.textContent);
        });
        const shown = await page.locator(`${field('voltage')} input`).inputValue();
        if (!/^1[.,]000$/.test(shown)) throw new Error(`the field shows ${shown}, not the instrument's 1.000`);
      } finally {
        await page.unroute('**/api/call/ApplySetpoint');
      }
    },
  ],
  [
    'the compact view shows a row per channel and sizes the window for them',
    async ({ page }) => {
      const sizing = () =>
        page
          .waitForRequest((req) => req.url().endsWith('/api/call/SetCompactMode'), { timeout: WAIT_MS })
          .then((req) => JSON.parse(req.postData() ?? '[]'));
      const entering = sizing();
      await page.locator('#compact-button').click();
      const entered = await entering;
      await until(page, 'the compact view replaces the page', () => {
        const panel = document.getElementById('compact');
        return panel && !panel.hidden && document.getElementById('page')?.offsetParent === null;
      });
      const { rows, timer } = await page.evaluate(() => ({
        rows: document.querySelectorAll('#compact .compact-row:not([hidden])').length,
        timer: !document.getElementById('compact-timer')?.hidden,
      }));
      if (rows === 0) throw new Error('the compact view shows no channel');
      const height = 64 + 50 * rows + 8 + (timer ? 26 : 0);
      if (entered[0] !== true || entered[1] !== 330 || entered[2] !== height) {
        throw new Error(`entering sent ${JSON.stringify(entered)}, expected 330 × ${height}`);
      }
      const leaving = sizing();
      await page.locator('#compact-exit').click();
      const left = await leaving;
      if (JSON.stringify(left) !== '[false,0,0,false]') throw new Error(`leaving sent ${JSON.stringify(left)}`);
      await until(page, 'the page is back', () => document.getElementById('compact')?.hidden === true);
    },
  ],
];

// A program already running is left running.
const start = () => (target.startsWith('http') ? { address: target, stop: async () => {} } : startDemoProgram(target));
finish('front', await runSession(start, checks, { viewport: { width: 1200, height: 800 } }));
