// Browser test of the status, warnings and misc tabs against the real
// program in demo mode (HMP4040 profile), first in English, then in German:
// the argument is the built program. Checks that the status cards show the
// registers bit by bit (channel 3 of the demo device is in CC), that an
// output switched off triggers its warning, which the header chip and the
// tab badge count, that the chip and the compact view's warning button open
// the warnings tab, that the shown tab follows a changed count without
// flashing its loading line, that the misc tab lists the replies, and that
// the page raised no script errors.
import { callFromPage, catalogue, finish, runSession, until } from './browser.mjs';
import { DEMO_CONFIG, startDemoProgram } from './demo_program.mjs';

const program = process.argv[2];
const WAIT_MS = 30_000;

if (!program) {
  console.error('usage: node e2e/warnings.mjs <program>');
  process.exit(2);
}

const tab = (name) => `.tab[data-tab="${name}"]`;

/** The rows of the warnings table as label → [current, state, mark]. */
const warningRows = () =>
  Object.fromEntries(
    [...document.querySelectorAll('#tab-warnings tbody tr')].map((tr) => {
      const cells = [...tr.cells].map((c) => c.textContent);
      return [cells[1], [cells[2], cells[4], tr.dataset.mark ?? '']];
    }),
  );

async function openPage(page, address) {
  await page.goto(address);
  await page.waitForSelector('#compact', { state: 'attached', timeout: WAIT_MS });
  if (await page.locator('#compact').isVisible()) await page.locator('#compact-exit').click();
  await until(page, 'the demo device is connected', () =>
    document.querySelector('#conn-badge')?.dataset.look === 'connected',
  );
}

function englishChecks(t) {
  return [
    [
      'the status tab shows one card per register, bit by bit',
      async ({ page, address }) => {
        await openPage(page, address);
        await page.locator(tab('status')).click();
        await until(page, 'four register cards with their bits', () => {
          const cards = document.querySelectorAll('#tab-status .status-card');
          return cards.length === 4 && [...cards].every((c) => c.querySelectorAll('dd').length === 5);
        });
        const cards = await page.evaluate(() =>
          [...document.querySelectorAll('#tab-status .status-card')].map((c) => ({
            title: c.querySelector('h3')?.textContent,
            raw: c.querySelector('.status-raw')?.textContent ?? '',
            bits: [...c.querySelectorAll('dt')].map((dt) => [
              dt.textContent,
              dt.nextElementSibling?.textContent,
              dt.nextElementSibling?.dataset.mark ?? '',
            ]),
          })),
        );
        const titles = cards.map((c) => c.title).join(', ');
        if (titles !== 'CH1 status, CH2 status, CH3 status, CH4 status') throw new Error(titles);
        for (const card of cards) {
          if (!/^Raw: \d+ · [01]{16,}$/.test(card.raw)) throw new Error(`${card.title}: "${card.raw}"`);
        }
        const cc = cards[2].bits.find(([label]) => label === 'CH3 constant current');
        if (JSON.stringify(cc) !== '["CH3 constant current","CC","alert"]') {
          throw new Error(`CH3 constant current: ${JSON.stringify(cc)}`);
        }
        const cv = cards[0].bits.find(([label]) => label === 'CH1 constant voltage');
        if (JSON.stringify(cv) !== '["CH1 constant voltage","CV",""]') {
          throw new Error(`CH1 constant voltage: ${JSON.stringify(cv)}`);
        }
      },
    ],
    [
      'an output switched off triggers its warning; chip and badge count it',
      async ({ page }) => {
        await page.locator(tab('panel')).click();
        const button = page.locator('.strip[data-ch="1"] .out-button');
        await until(page, 'channel 1 is on', () =>
          document.querySelector('.strip[data-ch="1"]')?.getAttribute('data-out') === 'on',
        );
        await button.click();
        await until(page, 'channel 1 is off', () =>
          document.querySelector('.strip[data-ch="1"]')?.getAttribute('data-out') === 'off',
        );
        await page.locator(tab('warnings')).click();
        await page.locator('#tab-warnings .refresh').click();
        await until(
          page,
          'the warning shows as triggered',
          (state) => {
            const tr = [...document.querySelectorAll('#tab-warnings tbody tr')].find(
              (r) => r.cells[1]?.textContent === 'CH1 Output OFF',
            );
            return tr?.cells[4]?.textContent === state && tr.dataset.mark === 'alert';
          },
          `⚠ ${t['warnings.triggered']}`,
        );
        const rows = await page.evaluate(warningRows);
        if (Object.keys(rows).length !== 12) throw new Error(`${Object.keys(rows).length} rows`);
        if (rows['CH1 Output OFF'][0] !== 'OFF') throw new Error(JSON.stringify(rows['CH1 Output OFF']));
        if (rows['CH2 Output OFF'][1] !== `✓ ${t['warnings.ok']}`) throw new Error(JSON.stringify(rows['CH2 Output OFF']));
        await until(page, 'the chip and the badge count one', () => {
          const chip = document.getElementById('warn-chip');
          const badge = document.querySelector('.tab[data-tab="warnings"] .tab-badge');
          return chip && !chip.hidden && chip.textContent === '⚠ 1' && badge?.textContent === '⚠ 1';
        });
      },
    ],
    [
      'the header chip opens the warnings tab',
      async ({ page }) => {
        await page.locator(tab('panel')).click();
        await page.locator('#warn-chip').click();
        await until(page, 'the warnings tab is shown', () =>
          document.querySelector('.tab.active')?.dataset.tab === 'warnings',
        );
        if (await page.locator('#tab-warnings').isHidden()) throw new Error('warnings content hidden');
      },
    ],
    [
      "the compact view's warning button opens the warnings tab",
      async ({ page }) => {
        await page.locator(tab('panel')).click();
        await page.locator('#compact-button').click();
        await until(page, 'the warning button counts one', () => {
          const warn = document.getElementById('compact-warn');
          return warn && !warn.hidden && warn.textContent === '⚠ 1';
        });
        await page.locator('#compact-warn').click();
        await until(page, 'the page is back on the warnings tab', () =>
          document.getElementById('compact')?.hidden === true &&
          document.querySelector('.tab.active')?.dataset.tab === 'warnings',
        );
      },
    ],
    [
      'the shown warnings tab follows a changed count without its loading line',
      async ({ page }) => {
        if ((await page.evaluate(() => document.querySelector('.tab.active')?.dataset.tab)) !== 'warnings') {
          throw new Error('the warnings tab is not shown');
        }
        await page.evaluate(() => {
          window.__loadingSeen = false;
          const body = document.querySelector('#tab-warnings .info-body');
          new MutationObserver(() => {
            if (body.querySelector('.info-line')) window.__loadingSeen = true;
          }).observe(body, { childList: true, subtree: true });
        });
        // Switched on again and evaluated elsewhere: only the count reaches the page.
        const on = await callFromPage(page, 'SetOutput', 1, true);
        if (!on.ok) throw new Error(JSON.stringify(on));
        const list = await callFromPage(page, 'ForceRefreshWarnings');
        if (list.some((w) => w.triggered)) throw new Error(JSON.stringify(list.filter((w) => w.triggered)));
        await until(
          page,
          'the row of channel 1 is back to OK and the chip is gone',
          (ok) => {
            const tr = [...document.querySelectorAll('#tab-warnings tbody tr')].find(
              (r) => r.cells[1]?.textContent === 'CH1 Output OFF',
            );
            return tr?.cells[4]?.textContent === ok && !tr.dataset.mark && document.getElementById('warn-chip')?.hidden;
          },
          `✓ ${t['warnings.ok']}`,
        );
        if (await page.evaluate(() => window.__loadingSeen)) throw new Error('the loading line flashed');
      },
    ],
    [
      'the misc tab lists the queries with their replies',
      async ({ page }) => {
        await page.locator(tab('misc')).click();
        await until(page, 'the misc table is filled', () =>
          document.querySelectorAll('#tab-misc tbody tr').length === 15,
        );
        const rows = await page.evaluate(() =>
          Object.fromEntries(
            [...document.querySelectorAll('#tab-misc tbody tr')].map((tr) => [
              tr.cells[0].textContent,
              [tr.cells[1].textContent, tr.title],
            ]),
          ),
        );
        const check = (label, value, tooltip) => {
          const got = JSON.stringify(rows[label]);
          if (got !== JSON.stringify([value, tooltip])) throw new Error(`${label}: ${got}`);
        };
        check('Error queue', '0,"No error"', 'SYSTem:ERRor?');
        check('Master output (OUTPut:GENeral)', '1', 'OUTPut:GENeral?');
        if (!/^\d+\.\d{3}$/.test(rows['CH2 OVP level (V)']?.[0] ?? '')) {
          throw new Error(`CH2 OVP level: ${JSON.stringify(rows['CH2 OVP level (V)'])}`);
        }
      },
    ],
  ];
}

function germanChecks(t) {
  return [
    [
      'the three tabs speak German',
      async ({ page, address }) => {
        await openPage(page, address);
        const captions = await page.evaluate(() =>
          ['status', 'warnings', 'misc'].map((n) => document.querySelector(`.tab[data-tab="${n}"]`)?.firstChild?.textContent),
        );
        const wanted = [t['tab.status'], t['tab.warnings'], t['tab.misc']];
        if (JSON.stringify(captions) !== JSON.stringify(wanted)) throw new Error(JSON.stringify(captions));

        await page.locator(tab('status')).click();
        await until(
          page,
          'the status tab is titled and filled in German',
          ([title, prefix]) =>
            document.querySelector('#tab-status h2')?.textContent === title &&
            document.querySelector('#tab-status .status-raw')?.textContent?.startsWith(`${prefix} `),
          [t['status.tabtitle'], t['status.rawprefix']],
        );

        await page.locator(tab('warnings')).click();
        await until(
          page,
          'the warnings table has German headings and states',
          ([current, ok]) =>
            [...document.querySelectorAll('#tab-warnings th')].some((th) => th.textContent === current) &&
            document.querySelector('#tab-warnings tbody tr td:nth-child(5)')?.textContent === ok,
          [t['warnings.current'], `✓ ${t['warnings.ok']}`],
        );
        const refresh = await page.locator('#tab-warnings .refresh').getAttribute('aria-label');
        if (refresh !== t['ui.refresh']) throw new Error(`refresh button: ${refresh}`);

        await page.locator(tab('misc')).click();
        await until(
          page,
          'the misc table has German headings',
          ([query, result]) => {
            const th = [...document.querySelectorAll('#tab-misc th')].map((h) => h.textContent);
            return th[0] === query && th[1] === result;
          },
          [t['misc.label'], t['misc.value']],
        );
      },
    ],
  ];
}

const session = (lang, checks, config) =>
  runSession(() => startDemoProgram(program, config), checks(catalogue(lang)), { viewport: { width: 1200, height: 800 }, label: lang });
finish('warnings', await session('en', englishChecks, DEMO_CONFIG), await session('de', germanChecks, `${DEMO_CONFIG}language: de\n`));
