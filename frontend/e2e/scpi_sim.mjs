// Serves the simulated supply of scpi-sim on a free TCP port of 127.0.0.1 for
// browser tests that need a real (not demo) instrument connection.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const START_MS = 30_000;

/** Starts scpi-sim with the profile; port resolves to the port it listens on. */
export function startScpiSim(simProgram, profile = 'SCPI_HMP4040.yaml') {
  const child = spawn(simProgram, ['--profile', profile, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('scpi-sim printed no port')), START_MS);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^listening on 127\.0\.0\.1:(\d+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.once('exit', () => reject(new Error('scpi-sim ended at start')));
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGKILL');
    await ended;
  };
  return { port, stop };
}
