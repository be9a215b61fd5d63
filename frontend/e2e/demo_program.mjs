// Starts the built program in demo mode in a fresh program folder, served to
// the browser, and hands back the page address it prints and the folder. The
// config.yaml written there is demo mode unless the caller gives its own
// text; files (name → text, the name relative to the program folder) are
// written first, for example ui_settings.json or profiles/board.yaml.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const ADDRESS = /http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+/;
const START_MS = 30_000;
export const DEMO_CONFIG = 'demo: true\nscpi_config_file: auto\n';

export async function startDemoProgram(program, config = DEMO_CONFIG, files = {}) {
  const home = mkdtempSync(join(tmpdir(), 'korvel-demo-'));
  writeFileSync(join(home, 'config.yaml'), config);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(home, name)), { recursive: true });
    writeFileSync(join(home, name), text);
  }
  const child = spawn(program, [], {
    env: { ...process.env, KORVEL_HOME: home, KORVEL_UI: 'browser', KORVEL_PORT: '0' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(timer);
    rmSync(home, { recursive: true, force: true });
  };
  const address = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('the program printed no page address')), START_MS);
    child.stdout.on('data', (chunk) => {
      seen += chunk.toString();
      const m = ADDRESS.exec(seen);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the program ended (${code}) before printing its address`));
    });
  }).catch(async (err) => {
    await stop();
    throw err;
  });
  child.stdout.resume();
  return { address, stop, home };
}
