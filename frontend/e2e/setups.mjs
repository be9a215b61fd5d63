// Browser test of the setups menu and the setup editor against the real
// program (first argument) in demo mode: the menu lists the setup files with
// their errors, loading asks with a table that marks a rising output that is
// on, the loaded setup names the channels and the button and guards its
// power-on order, the editor checks
// (a syntax error selects its line, an error is listed), saves as a new file,
// inserts blanks on Tab, saves on Ctrl+S, asks before discarding changes and
// saves and loads; unloading and creating from the present state.
import { finish, runSession, settled, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];

if (!program) {
  console.error('usage: node e2e/setups.mjs <program>');
  process.exit(2);
}

const CONFIG = 'demo: true\nscpi_config_file: SCPI_HMP4040.yaml\n';
// The simulator starts channel 1 at 5 V with its output on: loading raises it.
const BOARD = `# A test board
name: Board A
channels:
  1: { label: VCORE, voltage: 5.5, current: 0.5 }
  2: { label: VIO, voltage: 3.3, current: 0.2 }
power_on: [VCORE, wait 20 ms, VIO]
`;
const FILES = {
  'profiles/board.yaml': BOARD,
  'profiles/broken.yaml': 'channels:\n  1: { voltage: -1 }\n',
};

const row = (file) => `.setup-row[data-file="${file}"]`;
const editor = '.setup-editor';
const question = '.question';

async function openMenu(page) {
  await page.locator('#setup-button').click();
  await page.waitForSelector('.setups-menu .setup-row', { timeout: 10_000 });
}

/** The message line of the menu or the editor: its text and colour. */
function message(page, scope) {
  return page.evaluate((scope) => {
    const node = document.querySelector(`${scope} .setup-msg`);
    return { text: node?.textContent ?? '', level: node?.dataset.level ?? '', hidden: !!node?.hidden };
  }, scope);
}

async function expectMessage(page, scope, level, pattern) {
  await until(page, `the message of ${scope} is ${level} and matches ${pattern}`, ([scope, level, source]) => {
    const node = document.querySelector(`${scope} .setup-msg`);
    return node && !node.hidden && node.dataset.level === level && new RegExp(source).test(node.textContent);
  }, [scope, level, pattern.source]);
}

async function editorText(page) {
  return page.locator(`${editor} textarea`).inputValue();
}

const checks = [
  [
    'the setup button opens the menu with every setup file',
    async ({ page, address }) => {
      await page.goto(address);
      await until(page, 'the panel is connected', () => {
        const b = document.getElementById('front-allon');
        return b && !b.disabled;
      });
      const caption = await page.locator('#setup-button').textContent();
      if (caption !== 'Profile …') throw new Error(`the button says ${caption}`);
      await openMenu(page);
      const files = await page.locator('.setup-row').evaluateAll((rows) => rows.map((r) => r.dataset.file));
      for (const file of ['Beispiel_DDR4-Board.yaml', 'board.yaml', 'broken.yaml']) {
        if (!files.includes(file)) throw new Error(`${file} is not listed: ${files.join(', ')}`);
      }
    },
  ],
  [
    'a file with an error shows it and cannot be loaded',
    async ({ page }) => {
      await page.locator(row('broken.yaml')).click();
      const shown = await page.locator(`${row('broken.yaml')} .setup-row-error`).textContent();
      if (!shown.startsWith('⚠ CH1: voltage must not be negative.')) throw new Error(`the row shows ${shown}`);
      if (!(await page.locator('#setup-load').isDisabled())) throw new Error('Load is enabled');
      if (await page.locator('#setup-edit').isDisabled()) throw new Error('View and edit is disabled');
      const banner = await page.locator('.setup-detail .setup-error-banner').textContent();
      if (!banner.includes('must not be negative')) throw new Error(`the detail shows ${banner}`);
    },
  ],
  [
    'loading asks with a table: the rising output that is on is marked, "Load anyway" starts on Cancel',
    async ({ page, calls }) => {
      await page.locator(row('board.yaml')).click();
      const name = await page.locator('.setup-detail-name').textContent();
      if (name !== 'Board A') throw new Error(`the detail names ${name}`);
      await page.locator('#setup-load').click();
      await page.waitForSelector(`${question} .question-table`, { timeout: 10_000 });
      const table = await page.locator(`${question} .question-table tbody tr`).evaluateAll((rows) =>
        rows.map((r) => ({ marked: r.classList.contains('marked'), cells: [...r.cells].map((c) => c.textContent) })),
      );
      if (table.length !== 2) throw new Error(`the table has ${table.length} rows`);
      if (!table[0].marked || table[0].cells[0] !== 'CH1 · VCORE' || table[0].cells[1] !== '5.000\u00a0→ 5.500\u00a0V') {
        throw new Error(`row 1 is ${JSON.stringify(table[0])}`);
      }
      if (table[1].marked) throw new Error('the falling channel 2 is marked');
      const ok = page.locator(`${question} button.ok`);
      if ((await ok.textContent()) !== 'Load anyway' || !(await ok.getAttribute('class')).includes('danger')) {
        throw new Error('the OK button is not the red "Load anyway"');
      }
      const onCancel = await page.evaluate(() => document.activeElement?.classList.contains('cancel'));
      if (!onCancel) throw new Error('the focus is not on Cancel');
      calls.length = 0;
      await ok.click();
      await expectMessage(page, '.setups-menu', 'ok', /Profile “Board A” loaded, setpoints sent/);
      if (!calls.some((c) => c.op === 'LoadSetup' && c.args[0] === 'board.yaml')) throw new Error('no LoadSetup call');
    },
  ],
  [
    'the loaded setup names the button, the strips and the editor limit',
    async ({ page }) => {
      await until(page, 'the button shows the setup', () => {
        const b = document.getElementById('setup-button');
        return b?.textContent === 'Board A' && b.classList.contains('loaded');
      });
      await until(page, 'the row is marked active', (sel) => document.querySelector(`${sel} .setup-dot`)?.textContent === '●', row('board.yaml'));
      await page.locator('.setups-menu .modal-close').click();
      await until(page, 'strip 1 carries the label', () => document.querySelector('.strip[data-ch="1"] .strip-label')?.textContent === 'VCORE');
      await until(page, 'the voltage limit comes from the setup', () =>
        [...document.querySelectorAll('#setpoint-editor .from-setup')].some((n) => /\(profile\)/.test(n.textContent)),
      );
    },
  ],
  [
    "switching an output on out of the setup's power-on order asks first",
    async ({ page, calls }) => {
      const out = (ch) => page.locator(`.strip[data-ch="${ch}"] .out-button`);
      const shows = (ch, state) =>
        until(page, `channel ${ch} is ${state}`, ([ch, state]) => document.querySelector(`.strip[data-ch="${ch}"]`)?.dataset.out === state, [ch, state]);
      for (const ch of [1, 2]) {
        if ((await page.locator(`.strip[data-ch="${ch}"]`).getAttribute('data-out')) !== 'off') {
          await out(ch).click();
          await shows(ch, 'off');
        }
      }
      calls.length = 0;
      await out(2).click();
      await page.waitForSelector(`${question} .choices`, { timeout: 10_000 });
      const text = await page.locator(`${question} .question-text`).textContent();
      if (!text.includes('“Board A”') || !text.includes('CH1 · VCORE')) throw new Error(`the question says ${text}`);
      const choices = await page.locator(`${question} .choice`).allTextContents();
      if (choices[0] !== 'All on in profile order') throw new Error(`the choices are ${choices.join(' | ')}`);
      await page.locator(`${question} .choice`).nth(1).click();
      await shows(2, 'on');
      await settled(page);
      if (calls.some((c) => c.op === 'AllOutputsOn')) throw new Error('"only this one" switched all on');
      if ((await page.locator('.strip[data-ch="1"]').getAttribute('data-out')) !== 'off') throw new Error('channel 1 was switched');
    },
  ],
  [
    'the label chooser offers the loaded setup in the editor instead',
    async ({ page }) => {
      await page.locator('.strip[data-ch="2"] .strip-name').dblclick();
      await page.waitForSelector(question, { timeout: 10_000 });
      const text = await page.locator(`${question} .question-text`).textContent();
      if (!text.includes('“Board A”')) throw new Error(`the question says ${text}`);
      await page.locator(`${question} button.ok`).click();
      await page.waitForSelector(`${editor} textarea`, { timeout: 10_000 });
      if (!(await editorText(page)).includes('name: Board A')) throw new Error('the editor does not show board.yaml');
      if (await page.locator(`${editor} .setup-loaded`).isHidden()) throw new Error('the loaded chip is hidden');
      await page.locator(`${editor} .modal-close`).click();
      await page.waitForSelector(editor, { state: 'detached', timeout: 10_000 });
    },
  ],
  [
    'the editor checks: a syntax error selects its line, an error is listed',
    async ({ page }) => {
      await openMenu(page);
      await page.locator(row('board.yaml')).click();
      await page.locator('#setup-edit').click();
      await page.waitForSelector(`${editor} textarea`, { timeout: 10_000 });
      const text = page.locator(`${editor} textarea`);
      await text.fill('name: Board A\nchannels:\n  1: { label: VCORE\n  2: { label: VIO }\n');
      if (await page.locator(`${editor} .setup-dirty`).isHidden()) throw new Error('editing did not mark the text changed');
      await page.locator('#setup-ed-check').click();
      await until(page, 'the check reports the YAML error', () => {
        const box = document.querySelector('.setup-editor .setup-check');
        return box?.dataset.level === 'error' && /YAML error:/.test(box.textContent);
      });
      const state = await text.evaluate((t) => ({
        framed: t.classList.contains('syntax-error'),
        line: t.value.slice(0, t.selectionStart).split('\n').length,
        selected: t.value.slice(t.selectionStart, t.selectionEnd),
      }));
      const line = Number(/line (\d+)/.exec(await page.locator(`${editor} .setup-check`).textContent())?.[1]);
      if (!state.framed || state.line !== line || state.selected === '') {
        throw new Error(`after the check: ${JSON.stringify(state)}, error on line ${line}`);
      }
      await text.fill(`${BOARD}`.replace('  2:', '  9: { label: X }\n  2:'));
      await page.locator('#setup-ed-check').click();
      await until(page, 'the check lists the error', () => {
        const box = document.querySelector('.setup-editor .setup-check');
        return box?.dataset.level === 'error' && box.textContent.includes('CH9: the device has only 4 channels.');
      });
      if (await text.evaluate((t) => t.classList.contains('syntax-error'))) throw new Error('still framed red');
      const summaryRows = await page.locator(`${editor} .setup-summary-table tbody tr`).count();
      if (summaryRows !== 2) throw new Error(`the summary has ${summaryRows} rows`);
    },
  ],
  [
    'save as writes a new file, the title and the menu follow it',
    async ({ page }) => {
      await page.locator(`${editor} textarea`).fill(BOARD.replaceAll('VIO', 'VDDIO'));
      await page.locator('#setup-ed-saveas').click();
      const input = page.locator(`${question} input`);
      await input.waitFor({ timeout: 10_000 });
      const offered = await input.inputValue();
      if (offered !== 'board_copy.yaml') throw new Error(`save as offers ${offered}`);
      await input.fill('board two');
      await page.locator(`${question} button.ok`).click();
      await expectMessage(page, editor, 'ok', /^board two\.yaml saved \(previous version kept as \.bak\)\.$/);
      const title = await page.locator(`${editor} .modal-head h2`).textContent();
      if (title !== 'Profile board two.yaml') throw new Error(`the title is ${title}`);
      if (!(await page.locator(`${editor} .setup-dirty`).isHidden())) throw new Error('still marked changed');
      await until(page, 'the menu lists and selects the new file', (sel) => document.querySelector(sel)?.classList.contains('selected'), row('board two.yaml'));
    },
  ],
  [
    'Tab inserts two blanks, Ctrl+S saves',
    async ({ page, calls }) => {
      const text = page.locator(`${editor} textarea`);
      await text.evaluate((t) => {
        t.focus();
        t.setSelectionRange(0, 0);
      });
      await page.keyboard.press('Tab');
      const value = await editorText(page);
      if (!value.startsWith('  # A test board')) throw new Error(`Tab gave ${JSON.stringify(value.slice(0, 20))}`);
      if (!(await text.evaluate((t) => t === document.activeElement))) throw new Error('Tab left the text');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Backspace');
      calls.length = 0;
      await page.keyboard.press('Control+s');
      // The text is back as saved: the answer says so (the message of the
      // save before also names the file, so it cannot tell this one).
      await expectMessage(page, editor, 'ok', /^No change – file not rewritten\.$/);
      await settled(page);
      const save = calls.find((c) => c.op === 'SaveSetupText');
      if (!save || save.args[0].file !== 'board two.yaml' || save.args[0].saveAs !== '') {
        throw new Error(`Ctrl+S sent ${JSON.stringify(save)}`);
      }
    },
  ],
  [
    'closing with unsaved changes asks; Escape in the question closes only the question',
    async ({ page }) => {
      await page.locator(`${editor} textarea`).press('End');
      await page.keyboard.type('# more');
      await page.keyboard.press('Escape');
      await page.waitForSelector(question, { timeout: 10_000 });
      const asked = await page.locator(`${question} .question-text`).textContent();
      if (asked !== 'Discard unsaved changes?') throw new Error(`the question is ${asked}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector(question, { state: 'detached', timeout: 10_000 });
      if (!(await page.locator(editor).isVisible())) throw new Error('Escape in the question closed the editor');
      await page.locator(`${editor} .modal-close`).click();
      await page.waitForSelector(question, { timeout: 10_000 });
      await page.locator(`${question} button.ok`).click();
      await page.waitForSelector(editor, { state: 'detached', timeout: 10_000 });
      if (!(await page.locator('.setups-menu').isVisible())) throw new Error('closing the editor closed the menu');
    },
  ],
  [
    'save and load from the editor loads the saved file',
    async ({ page }) => {
      await page.locator(row('board two.yaml')).click();
      await page.locator('#setup-edit').click();
      await page.waitForSelector(`${editor} textarea`, { timeout: 10_000 });
      await page.locator('#setup-ed-saveload').click();
      await expectMessage(page, editor, 'ok', /Profile “Board A” loaded, setpoints sent/);
      await until(page, 'the strip shows the new label', () => document.querySelector('.strip[data-ch="2"] .strip-label')?.textContent === 'VDDIO');
      if (await page.locator(`${editor} .setup-loaded`).isHidden()) throw new Error('the loaded chip is hidden');
      await page.locator(`${editor} .modal-close`).click();
      await page.waitForSelector(editor, { state: 'detached', timeout: 10_000 });
      await until(page, 'the menu marks the new file active', (sel) => document.querySelector(`${sel} .setup-dot`)?.textContent === '●', row('board two.yaml'));
    },
  ],
  [
    'unloading brings back "Profile …"',
    async ({ page }) => {
      await page.locator('#setup-unload').click();
      await expectMessage(page, '.setups-menu', 'ok', /^Profile unloaded/);
      await until(page, 'the button shows no setup', () => {
        const b = document.getElementById('setup-button');
        return b?.textContent === 'Profile …' && !b.classList.contains('loaded');
      });
      // The menu redraws after its list is fetched again, which may come
      // after the button has changed.
      await until(page, 'Unload is no longer offered', () => document.getElementById('setup-unload')?.hidden === true);
    },
  ],
  [
    'a setup made from the present state opens in the editor',
    async ({ page }) => {
      await page.locator('#setup-new').click();
      const input = page.locator(`${question} input`);
      await input.waitFor({ timeout: 10_000 });
      const offered = await input.inputValue();
      if (!/^Profil_\d{4}-\d\d-\d\d\.yaml$/.test(offered)) throw new Error(`the name offered is ${offered}`);
      await input.fill('from bench');
      await page.locator(`${question} button.ok`).click();
      await page.waitForSelector(`${editor} textarea`, { timeout: 10_000 });
      const text = await editorText(page);
      if (!text.includes('device: "HAMEG HMP4040"') || !text.includes('power_on:')) throw new Error(`the new text is ${text}`);
      const title = await page.locator(`${editor} .modal-head h2`).textContent();
      if (title !== 'Profile from bench.yaml') throw new Error(`the title is ${title}`);
      await page.locator(`${editor} .modal-close`).click();
      await page.waitForSelector(editor, { state: 'detached', timeout: 10_000 });
      const selected = await page.locator(`${row('from bench.yaml')}`).getAttribute('class');
      if (!selected.includes('selected')) throw new Error('the new file is not selected in the menu');
    },
  ],
];

finish('setups', await runSession(() => startDemoProgram(program, CONFIG, FILES), checks, { viewport: { width: 1280, height: 900 } }));
