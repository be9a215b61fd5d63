// Browser test of a lost instrument: the program (first argument) talks over
// TCP to the simulated supply served by scpi-sim (second argument), whose
// outputs are all on; when scpi-sim goes away the page shows the
// connection-lost banner naming those outputs.
import { finish, runSession, until } from './browser.mjs';
import { startDemoProgram } from './demo_program.mjs';
import { startScpiSim } from './scpi_sim.mjs';

const [program, simProgram] = process.argv.slice(2);

if (!program || !simProgram) {
  console.error('usage: node e2e/lost.mjs <program> <scpi-sim>');
  process.exit(2);
}

const sim = startScpiSim(simProgram);
const checks = [
  [
    'the page sees the instrument with its outputs on',
    async ({ page, address }) => {
      await page.goto(address);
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
    async ({ page }) => {
      await sim.stop();
      await until(page, 'the banner names the outputs', () => {
        const banner = document.getElementById('connlost-banner');
        return !!banner && !banner.hidden && /CH1.*CH2.*CH3.*CH4/.test(banner.textContent ?? '');
      });
    },
  ],
];

const result = await runSession(
  async () =>
    startDemoProgram(
      program,
      `interface: ETHERNET\nscpi_config_file: SCPI_HMP4040.yaml\nethernet: {ip: 127.0.0.1, port: ${await sim.port}}\n`,
    ),
  checks,
  { viewport: { width: 1200, height: 800 } },
);
await sim.stop();
finish('lost', result);
