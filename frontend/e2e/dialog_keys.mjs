// Browser test of the question dialog's keys and of keyboard use of the
// front panel, against the real program (first argument) in demo mode:
// Enter on Cancel, on ✕, on the question's text or on a control behind the
// "All on" question never switches the outputs on, Enter on OK does, Tab and
// Shift+Tab stay inside the dialog; the label chooser opens from the keyboard, and the "profile"
// event that follows a new label leaves the focus where it was.
import { finish, runSession, settled, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];

if (!program) {
  console.error('usage: node e2e/dialog_keys.mjs <program>');
  process.exit(2);
}

const CONFIG = 'demo: true\nscpi_config_file: SCPI_HMP4040.yaml\nrail_labels: [VDD_CORE, VDD_IO]\n';

/** What has the focus: its text, its classes and whether it lies in the question. */
function focused(page) {
  return page.evaluate(() => {
    const node = document.activeElement;
    return {
      text: node?.textContent?.trim() ?? '',
      classes: node?.className ?? '',
      inQuestion: !!node?.closest('.question'),
    };
  });
}

async function openAllOn(page) {
  await page.locator('#front-allon').click();
  await page.waitForSelector('.question', { timeout: 10_000 });
}

async function closed(page) {
  await page.waitForSelector('.question', { state: 'detached', timeout: 10_000 });
}

function allOnCalls(calls) {
  return calls.filter((c) => c.op === 'AllOutputsOn').length;
}

const checks = [
  [
    'the panel is ready: connected, "All on" enabled',
    async ({ page, address }) => {
      await page.goto(address);
      await until(page, '"All on" is enabled', () => {
        const b = document.getElementById('front-allon');
        return b && !b.disabled;
      });
    },
  ],
  [
    'the "All on" question takes the focus on Cancel, and Enter there cancels',
    async ({ page, calls }) => {
      await openAllOn(page);
      const on = await focused(page);
      if (!on.inQuestion || !on.classes.includes('cancel')) throw new Error(`focus on ${JSON.stringify(on)}, not Cancel`);
      await page.keyboard.press('Enter');
      await closed(page);
      await settled(page);
      if (allOnCalls(calls)) throw new Error('Enter on Cancel sent AllOutputsOn');
    },
  ],
  [
    'Shift+Tab to ✕ and Enter closes the question without switching',
    async ({ page, calls }) => {
      await openAllOn(page);
      await page.keyboard.press('Shift+Tab');
      const on = await focused(page);
      if (!on.classes.includes('modal-close')) throw new Error(`Shift+Tab from Cancel went to ${JSON.stringify(on)}`);
      await page.keyboard.press('Enter');
      await closed(page);
      await settled(page);
      if (allOnCalls(calls)) throw new Error('Enter on ✕ sent AllOutputsOn');
    },
  ],
  [
    'controls behind the question cannot take the focus, and Enter arriving there does not confirm',
    async ({ page, calls }) => {
      await openAllOn(page);
      const got = await page.evaluate(() => {
        const behind = document.getElementById('all-off');
        behind.focus();
        const focusTaken = document.activeElement === behind;
        // A key that reaches a control behind the dialog all the same.
        const ev = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
        const notPrevented = behind.dispatchEvent(ev);
        return { focusTaken, notPrevented, inert: !!behind.closest('[inert]') };
      });
      if (got.focusTaken) throw new Error('the header\'s "All off" took the focus behind the dialog');
      if (!got.inert) throw new Error('the page behind the dialog is not inert');
      if (!got.notPrevented) throw new Error('the dialog swallowed the key of a control behind it');
      await settled(page);
      if (!(await page.locator('.question').isVisible())) throw new Error('the question closed');
      if (allOnCalls(calls)) throw new Error('Enter behind the dialog sent AllOutputsOn');
      await page.keyboard.press('Escape');
      await closed(page);
    },
  ],
  [
    'a click on the question\'s text and Enter does not confirm it',
    async ({ page, calls }) => {
      await openAllOn(page);
      await page.locator('.question .question-text').click();
      const on = await focused(page);
      if (!on.inQuestion || on.classes.includes('cancel')) throw new Error(`the click left the focus on ${JSON.stringify(on)}`);
      await page.keyboard.press('Enter');
      await settled(page);
      if (allOnCalls(calls)) throw new Error('Enter on the question\'s text sent AllOutputsOn');
      await page.keyboard.press('Escape');
      await closed(page);
    },
  ],
  [
    'Tab and Shift+Tab cycle inside the question',
    async ({ page }) => {
      await openAllOn(page);
      for (const key of ['Tab', 'Shift+Tab']) {
        const seen = [];
        for (let i = 0; i < 7; i++) {
          await page.keyboard.press(key);
          const on = await focused(page);
          if (!on.inQuestion) throw new Error(`${key} left the dialog for ${JSON.stringify(on)} after ${seen.join(', ')}`);
          seen.push(on.text);
        }
        // ✕, Cancel and OK: the round comes back to where it started.
        if (seen[0] !== seen[3] || new Set(seen).size !== 3) throw new Error(`${key} went ${seen.join(' → ')}`);
      }
      await page.keyboard.press('Escape');
      await closed(page);
    },
  ],
  [
    'Enter on OK switches all outputs on',
    async ({ page, calls }) => {
      await openAllOn(page);
      await page.keyboard.press('Tab');
      const on = await focused(page);
      if (!on.classes.includes('ok')) throw new Error(`Tab from Cancel went to ${JSON.stringify(on)}, not OK`);
      await page.keyboard.press('Enter');
      await closed(page);
      await settled(page);
      if (allOnCalls(calls) !== 1) throw new Error(`AllOutputsOn sent ${allOnCalls(calls)} times`);
      await until(page, 'every strip shows its output on', () =>
        [...document.querySelectorAll('.strip')].every((s) => s.getAttribute('data-out') === 'on'),
      );
    },
  ],
  [
    'the label chooser opens from the keyboard; the "profile" event after the choice keeps the focus',
    async ({ page, calls }) => {
      const name = page.locator('.strip[data-ch="2"] .strip-name');
      await name.focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.question .choice', { timeout: 10_000 });
      // The present (no) label is framed and focused; the label before it is VDD_IO.
      if ((await focused(page)).text !== '– no label –') throw new Error('the chooser did not focus the present label');
      await page.keyboard.press('Shift+Tab');
      if ((await focused(page)).text !== 'VDD_IO') throw new Error('Shift+Tab did not reach VDD_IO');
      await page.keyboard.press('Enter');
      await closed(page);
      await until(page, 'channel 2 shows its new label (the "profile" event arrived)', () =>
        document.querySelector('.strip[data-ch="2"] .strip-label')?.textContent === 'VDD_IO',
      );
      const set = calls.filter((c) => c.op === 'SetChannelLabel').map((c) => c.args);
      if (JSON.stringify(set) !== '[[2,"VDD_IO"]]') throw new Error(`SetChannelLabel got ${JSON.stringify(set)}`);
      const still = await page.evaluate(
        () => document.activeElement === document.querySelector('.strip[data-ch="2"] .strip-name'),
      );
      if (!still) throw new Error(`the focus moved to ${JSON.stringify(await focused(page))}`);
    },
  ],
];

finish('dialog keys', await runSession(() => startDemoProgram(program, CONFIG), checks, { viewport: { width: 1200, height: 800 } }));
