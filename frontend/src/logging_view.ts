// The logging tab: the duration and the two run options, start and stop,
// when the run ends, its progress, and the test mail.

import './logging.css';

import { button, el, setData, setDisabled, setHidden, setText } from './dom';
import { Disposables } from './emitter';
import { t } from './i18n';
import {
  INITIAL_HOURS,
  type RunOptions,
  defaultHoursText,
  defaultOptions,
  deviations,
  enabling,
  plannedEndLine,
  progressLine,
  runningEndLine,
} from './logging_logic';
import { isConnected } from './readout';
import type { Mount } from './view';

function checkbox(id: string, key: string): [HTMLLabelElement, HTMLInputElement] {
  const box = el('input');
  box.type = 'checkbox';
  box.id = id;
  const label = el('label', 'log-option');
  label.append(box, el('span', undefined, t(key)));
  return [label, box];
}

export const mountLoggingView: Mount = (root, { store, call }) => {
  const view = el('div', 'logging');
  view.id = 'logging';

  const timer = el('section', 'log-card log-timer');
  const timerTitle = el('h2', undefined, t('label.timer'));
  const durationRow = el('div', 'log-row');
  const durationLabel = el('label', 'log-duration', t('label.duration'));
  const hours = el('input');
  hours.id = 'log-hours';
  hours.type = 'text';
  hours.inputMode = 'decimal';
  hours.autocomplete = 'off';
  hours.value = String(INITIAL_HOURS);
  durationLabel.htmlFor = hours.id;
  const start = button('go', t('btn.startlog'), 'log-start');
  const stop = button('danger', t('btn.stoplog'), 'log-stop');
  durationRow.append(durationLabel, hours);
  const buttons = el('div', 'log-row');
  buttons.append(start, stop);
  const ends = el('div', 'log-ends');
  ends.id = 'log-ends';
  ends.setAttribute('aria-live', 'polite');
  const [offLabel, outputsOff] = checkbox('log-opt-off', 'ui.log.opt.off');
  const [mailLabel, sendMail] = checkbox('log-opt-mail', 'ui.log.opt.mail');
  const deviation = el('div', 'log-deviation');
  deviation.id = 'log-deviation';
  const bar = el('progress', 'log-bar');
  bar.id = 'log-progress';
  bar.max = 100;
  bar.value = 0;
  const time = el('div', 'log-time');
  time.id = 'log-time';
  bar.setAttribute('aria-labelledby', time.id);
  const hint = el('p', 'log-hint', t('ui.log.hint'));
  timer.append(timerTitle, durationRow, buttons, ends, offLabel, mailLabel, deviation, bar, time, hint);

  const tools = el('section', 'log-card');
  const testMail = button(undefined, t('btn.testmail'), 'log-testmail');
  tools.append(el('h2', undefined, t('ui.tools')), testMail);
  view.append(timer, tools);
  root.append(view);

  // Controls the user changed keep their value; the options only until a run ends.
  let hoursTouched = false;
  let optionsTouched = false;
  let wasLogging = store.state.logging;

  const chosen = (): RunOptions => ({ outputsOff: outputsOff.checked, sendMail: sendMail.checked });

  const draw = () => {
    const s = store.state;
    const { logging, device, progress } = s;
    if (wasLogging && !logging) optionsTouched = false;
    wasLogging = logging;

    const defaults = defaultOptions(device);
    if (!logging) {
      if (!optionsTouched) {
        outputsOff.checked = defaults.outputsOff;
        sendMail.checked = defaults.sendMail;
      }
      if (!device.smtp) sendMail.checked = false;
      const configured = defaultHoursText(device, s.lang);
      if (!hoursTouched && configured !== null && hours.value !== configured) hours.value = configured;
    }

    const on = enabling(logging, isConnected(s), device.smtp);
    setDisabled(start, !on.start);
    setDisabled(stop, !on.stop);
    setDisabled(hours, !on.duration);
    setDisabled(outputsOff, !on.outputsOff);
    setDisabled(sendMail, !on.sendMail);

    const end = logging ? runningEndLine(progress, s.lang) : plannedEndLine(hours.value, Date.now(), s.lang);
    setText(ends, end.text);
    setData(ends, 'tone', end.tone);

    const keys = deviations(chosen(), defaults);
    setHidden(deviation, keys.length === 0);
    setText(deviation, keys.length ? [t('ui.log.dev.prefix'), ...keys.map((k) => t(k))].join(' ') : '');

    const line = progressLine(logging, progress);
    if (bar.value !== line.value) bar.value = line.value;
    setText(time, line.text);
  };

  const own = new Disposables();
  own.listen(hours, 'input', () => {
    hoursTouched = true;
    draw();
  });
  for (const box of [outputsOff, sendMail]) {
    own.listen(box, 'change', () => {
      optionsTouched = true;
      draw();
    });
  }
  own.listen(start, 'click', async () => {
    const answer = await call('StartLoggingWith', {
      hours: hours.value,
      outputsOff: outputsOff.checked,
      sendMail: sendMail.checked,
    });
    if (answer !== undefined && answer !== t('set.ok')) await call('ShowDialog', t('dialog.error.title'), answer, 'OK');
  });
  own.listen(stop, 'click', () => void call('StopLogging'));
  // A busy button: disabled and saying so while the mail goes out.
  own.listen(testMail, 'click', async () => {
    if (testMail.disabled) return;
    testMail.disabled = true;
    setText(testMail, t('btn.sendtest'));
    let answer: string | undefined;
    try {
      answer = await call('SendTestEmail');
    } finally {
      testMail.disabled = false;
      setText(testMail, t('btn.testmail'));
      draw();
    }
    if (answer !== undefined) await call('ShowDialog', t('dialog.testmail.title'), answer, 'OK');
  });

  draw();
  own.add(store.subscribeAll(['logging', 'connection', 'device'], draw));
  // The planned end moves with the clock while no run is under way.
  own.add(
    store.subscribe('tick', () => {
      if (!store.state.logging) draw();
    }),
  );
  own.add(() => view.remove());
  return () => own.dispose();
};
