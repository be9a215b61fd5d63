import './style.css';

import { EVENT_NAMES, call, on, onCallFailed } from './bridge';

function element(id: string): HTMLElement {
  const el = document.getElementById(id);
  if (!el) throw new Error(`#${id} is missing from the page`);
  return el;
}

const statusLine = element('status-line');
const version = element('version');

function showStatus(text: string, level: 'info' | 'error'): void {
  statusLine.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
  statusLine.dataset.level = level;
}

onCallFailed((op, message) => showStatus(`${op}: ${message}`, 'error'));

for (const name of EVENT_NAMES) {
  on(name, (data) => showStatus(`${name}: ${JSON.stringify(data)}`, 'info'));
}

void call('GetVersion').then((v) => {
  if (v !== undefined) version.textContent = v;
});
