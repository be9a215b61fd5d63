// Browser test of a lost instrument: the program (first argument) talks over
// TCP to the simulated supply served by scpi-sim (second argument), whose
// outputs are all on; when scpi-sim goes away the page shows the
// connection-lost banner naming those outputs.
import { openBrowser, runChecks } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';
import { startScpiSim } from './scpi_sim.mjs';

const [program, simProgram] = process.argv.slice(2);
const WAIT_MS = 30_000;

if (!program || !simProgram) {
  console.error('usage: node e2e/lost.mjs <program> <scpi-sim>');
  process.exit(2);
}

async function until(page, what, fn) {
  try {
    await page.waitForFunction(fn, undefined, { timeout: WAIT_MS });
  } catch {
    throw new Error(`timed out waiting until ${what}`);
  }
}

const sim = startScpiSim(simProgram);
let korvel;
let browser;
let passed = 0;
let failed = 0;
try {
  const port = await sim.port;
  korvel = await startDemoProgram(
    program,
    `interface: ETHERNET\nscpi_config_file: SCPI_HMP4040.yaml\nethernet: {ip: 127.0.0.1, port: ${port}}\n`,
  );
  browser = await openBrowser({ viewport: { width: 1200, height: 800 } });
  const { page, errors } = browser;
  ({ passed, failed } = await runChecks(
    [
      [
        'the page sees the instrument with its outputs on',
        async () => {
          await page.goto(korvel.address);
          await until(page, 'the badge says connected and four outputs are on', () => {
            const look = document.getElementById('conn-badge')?.dataset.look;
            const on = document.querySelectorAll('.strip[data-out="on"]').length;
            return look === 'connected' && on === 4;
          });
          const bannerHidden = await page.locator('#connlost-banner').isHidden();
          if (!bannerHidden) throw new Error('the lost banner shows while connected');
        },
      ],
      [
        'losing the instrument shows the banner with the outputs that were on',
        async () => {
          await sim.stop();
          await until(page, 'the banner names the outputs', () => {
            const banner = document.getElementById('connlost-banner');
            return !!banner && !banner.hidden && /CH1.*CH2.*CH3.*CH4/.test(banner.textContent ?? '');
          });
        },
      ],
      [
        'the page raised no script errors',
        async () => {
          if (errors.length) throw new Error(errors.join('\n'));
        },
      ],
    ],
    {},
  ));
} catch (err) {
  failed++;
  console.log(`FAIL setting up: ${err?.message ?? err}`);
} finally {
  await browser?.close();
  await korvel?.stop();
  await sim.stop();
}

console.log(`lost e2e: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
