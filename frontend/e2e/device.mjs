// Browser test of the device tab against the real program (first argument)
// in demo mode: the active profile opens in the form; the profile folder
// button answers in the message banner; a changed field shows
// in the YAML view as the one changed line; an invalid field is marked and
// keeps the form; only queries can be tried, and a tried query answers;
// saving the active profile asks first; the edited profile is saved under a
// new name, which the tab then opens, and reopening it shows the change; a
// YAML error is shown with its line selected.
import { finish, runSession, settled, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];

if (!program) {
  console.error('usage: node e2e/device.mjs <program>');
  process.exit(2);
}

const field = (name) => `#tab-device [data-field="${name}"]`;
const yaml = '#tab-device .dev-yaml';

async function showView(page, which) {
  await page.locator(`#tab-device .dev-view[data-view="${which}"]`).click();
  const shown = which === 'yaml' ? '.dev-yamlpane' : '.dev-form';
  await page.waitForSelector(`#tab-device ${shown}`, { state: 'visible', timeout: 10_000 });
}

let original = '';

const checks = [
  [
    'the active profile opens in the form',
    async ({ page, address }) => {
      await page.goto(address);
      await page.waitForSelector('.tab[data-tab="device"]', { timeout: 30_000 });
      if (await page.locator('#compact').isVisible()) await page.locator('#compact-exit').click();
      await page.locator('.tab[data-tab="device"]').click();
      await until(page, 'the form shows the demo profile', (sel) => {
        const input = document.querySelector(`${sel} input`);
        return input?.value === 'HAMEG HMP4040';
      }, field('name'));
      const file = await page.locator('#tab-device .dev-file').inputValue();
      if (file !== 'SCPI_HMP4040.yaml') throw new Error(`file choice ${file}`);
      if (!(await page.locator('#tab-device .dev-chip:not(.dirty)').isVisible())) throw new Error('no active chip');
      await showView(page, 'yaml');
      original = await page.locator(yaml).inputValue();
      if (!original.includes('max_voltage: 32.05')) throw new Error('the YAML view lacks the file text');
      await showView(page, 'form');
    },
  ],
  [
    'the profile folder button asks for the device folder and shows only an error',
    async ({ page, calls }) => {
      const folder = page.locator('#tab-device .dev-bar .dev-openfolder');
      if ((await folder.textContent()) !== 'Open profile folder') throw new Error(`caption ${await folder.textContent()}`);
      if (!(await folder.isEnabled())) throw new Error('the folder button is disabled');
      calls.length = 0;
      const answered = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/api/call/OpenDataFolder'), { timeout: 10_000 });
      await folder.click();
      const error = await (await answered).json();
      await settled(page);
      const asked = calls.filter((c) => c.op === 'OpenDataFolder');
      if (asked.length !== 1 || JSON.stringify(asked[0].args) !== '["device"]') throw new Error(`calls ${JSON.stringify(asked)}`);
      // Headless there may be no file manager: the banner stays empty or says why.
      const banner = await page.locator('#tab-device .dev-message').evaluate((m) => ({ tone: m.dataset.tone, text: m.textContent }));
      const wanted = error ? { tone: 'error', text: error } : { tone: '', text: '' };
      if (JSON.stringify(banner) !== JSON.stringify(wanted)) throw new Error(`answer ${JSON.stringify(error)}, banner ${JSON.stringify(banner)}`);
    },
  ],
  [
    'a changed field is the one changed line of the YAML view',
    async ({ page }) => {
      await page.locator(`${field('maxVoltage')} input`).fill('30');
      if (!(await page.locator('#tab-device .dev-chip.dirty').isVisible())) throw new Error('not marked changed');
      await showView(page, 'yaml');
      const patched = await page.locator(yaml).inputValue();
      const before = original.split('\n');
      const after = patched.split('\n');
      if (before.length !== after.length) throw new Error(`${before.length} lines became ${after.length}`);
      const changed = after.filter((line, i) => line !== before[i]);
      if (changed.length !== 1 || changed[0] !== '  max_voltage: 30')
        throw new Error(`changed lines: ${JSON.stringify(changed)}`);
      await showView(page, 'form');
    },
  ],
  [
    'an invalid CC bit is marked and the form stays',
    async ({ page }) => {
      const bit = page.locator(`${field('reg.ccBit')} input`);
      await bit.fill('63');
      await page.locator('#tab-device .dev-view[data-view="yaml"]').click();
      await until(page, 'the CC bit is marked', (sel) => document.querySelector(sel)?.classList.contains('invalid'), field('reg.ccBit'));
      if (!(await page.locator('#tab-device .dev-form').isVisible())) throw new Error('left the form');
      const text = await page.locator('#tab-device .dev-message').textContent();
      if (!text?.includes('Please correct the marked fields.')) throw new Error(`message: ${text}`);
      await bit.fill('0');
    },
  ],
  [
    'only queries can be tried, and a query answers',
    async ({ page }) => {
      const on = page.locator(`${field('cmd.output_on')} .dev-try`);
      if (!(await on.isDisabled())) throw new Error('output_on can be tried');
      if (!(await on.getAttribute('title'))?.startsWith('Only queries')) throw new Error('no explanation');
      await page.locator(`${field('cmd.read_voltage')} .dev-try`).click();
      await until(page, 'the reply shows', (sel) => {
        const cell = document.querySelector(`${sel} .dev-result`);
        return cell?.dataset.tone === 'ok' && /^← .+ \(\d+ ms\)$/.test(cell.textContent ?? '');
      }, field('cmd.read_voltage'));
      const preview = await page.locator(`${field('cmd.read_voltage')} .dev-preview`).textContent();
      if (!preview?.startsWith('INSTrument:NSELect 1 → ')) throw new Error(`preview: ${preview}`);
    },
  ],
  [
    'saving the active profile asks first, and Cancel saves nothing',
    async ({ page, calls }) => {
      calls.length = 0;
      await page.locator('#tab-device .dev-save').click();
      const question = page.locator('.question');
      await question.waitFor({ timeout: 10_000 });
      const text = await question.locator('.question-text').textContent();
      if (!text?.startsWith('“SCPI_HMP4040.yaml” is the active device profile.')) throw new Error(`asked: ${text}`);
      if ((await question.locator('button.ok').textContent()) !== 'Save and reconnect') throw new Error('OK caption');
      await question.locator('button.cancel').click();
      await question.waitFor({ state: 'detached', timeout: 10_000 });
      await settled(page);
      if (calls.some((c) => c.op === 'SaveProfile')) throw new Error('saved after Cancel');
    },
  ],
  [
    'saved under a new name, the new file opens with the change',
    async ({ page }) => {
      await showView(page, 'yaml');
      await page.locator('#tab-device .dev-saveas').click();
      const name = page.locator('.question .question-input');
      await name.waitFor({ timeout: 10_000 });
      if ((await name.inputValue()) !== 'SCPI_HMP4040_copy.yaml') throw new Error(`proposed ${await name.inputValue()}`);
      await name.fill('HMP_lab.yaml');
      await page.locator('.question button.ok').click();
      await until(page, 'the saved file is open', () => {
        const message = document.querySelector('#tab-device .dev-message');
        return document.querySelector('#tab-device .dev-file')?.value === 'HMP_lab.yaml' && message?.dataset.tone === 'ok';
      });
      const message = await page.locator('#tab-device .dev-message').textContent();
      if (!message?.startsWith('HMP_lab.yaml saved')) throw new Error(`message: ${message}`);
      if (await page.locator('#tab-device .dev-chip.dirty').isVisible()) throw new Error('still marked changed');
      if (!(await page.locator(yaml).isVisible())) throw new Error('the YAML view was not shown again');
      if (!(await page.locator(yaml).inputValue()).includes('  max_voltage: 30\n')) throw new Error('saved text lacks the change');
    },
  ],
  [
    'reopening the new file shows the change in the form',
    async ({ page }) => {
      await showView(page, 'form');
      await page.locator('#tab-device .dev-file').selectOption('SCPI_HMP4040.yaml');
      await until(page, 'the shipped profile is open again', (sel) => document.querySelector(`${sel} input`)?.value === '32.05', field('maxVoltage'));
      await page.locator('#tab-device .dev-file').selectOption('HMP_lab.yaml');
      await until(page, 'the new file shows 30 V', (sel) => document.querySelector(`${sel} input`)?.value === '30', field('maxVoltage'));
      if (await page.locator('#tab-device .dev-chip:not(.dirty)').isVisible()) throw new Error('a copy is not the active profile');
    },
  ],
  [
    'a YAML error is shown with its line selected',
    async ({ page }) => {
      await showView(page, 'yaml');
      await page.locator(yaml).fill('device:\n  name: "Broken"\n  channels: [1, 2\nread_idn: "*IDN?"\n');
      await page.locator('#tab-device .dev-check').click();
      await until(page, 'the check banner is red', () => document.querySelector('#tab-device .dev-checkbanner')?.dataset.tone === 'error');
      const selected = await page.locator(yaml).evaluate((area) => area.value.slice(area.selectionStart, area.selectionEnd));
      const banner = await page.locator('#tab-device .dev-checkbanner').textContent();
      const line = Number(/line (\d+)/.exec(banner ?? '')?.[1]);
      const lines = (await page.locator(yaml).inputValue()).split('\n');
      if (!(line > 0) || selected !== lines[line - 1]) throw new Error(`banner ${banner}, selected ${JSON.stringify(selected)}`);
      // The form is not offered for a text that does not read.
      // The check of the text selects the error line again, which moves the focus back.
      await page.locator('#tab-device .dev-view[data-view="form"]').click();
      await until(page, 'the error line is selected again', (sel) => document.activeElement === document.querySelector(sel), yaml);
      if (!(await page.locator(yaml).isVisible())) throw new Error('the form was shown for a broken text');
    },
  ],
];

finish('device', await runSession(() => startDemoProgram(program), checks));
