import { beforeAll, describe, expect, it } from 'vitest';

import { sizeText } from '../src/format';
import { setCatalogue } from '../src/i18n';
import {
  type ConnectionTest,
  FIELD_KEYS,
  type FieldKey,
  type Settings,
  type SettingsInfo,
  assignedLabels,
  chosenProfile,
  collectSettings,
  dataLines,
  passwordState,
  profileChoices,
  saveResult,
  selectedProfile,
  shownValue,
  testResult,
} from '../src/settings_logic';

beforeAll(() =>
  setCatalogue({
    'cfg.profile.auto': 'auto – detect by *IDN?',
    'cfg.test.fail': 'No connection (%s): %s',
    'cfg.test.ok': 'Connection OK (%s).',
    'cfg.test.profile': 'Matching device profile: %s (%s)',
    'cfg.test.noprofile': 'No device profile matches',
    'ui.connerr.refused': 'The device refused the connection',
    'cfg.msg.reconnect': 'Reconnecting.',
    'cfg.msg.restart': 'Restart needed.',
    'cfg.smtp.pw.env': 'Password: from %s.',
    'cfg.smtp.pw.file': 'Password: stored.',
    'cfg.smtp.pw.bad': 'Password: unusable (%s).',
    'cfg.smtp.pw.none': 'Password: none.',
    'cfg.data.rows': '%s readings',
    'cfg.data.oldest': 'oldest %s',
    'cfg.data.logfiles': '%s files, %s',
  }),
);

function settings(): Settings {
  return {
    demo: false,
    interface: 'ETHERNET',
    profile: 'auto',
    channels: 0,
    timeoutMs: 500,
    updateIntervalSec: 5,
    language: 'en',
    nickname: '',
    dbRetentionMonths: 6,
    ip: '10.0.0.5',
    port: 5025,
    comPort: 'COM3',
    baudRate: 9600,
    dataBits: 8,
    stopBits: '1',
    parity: 'none',
    usbVid: '',
    usbPid: '',
    usbSerial: '',
    usbPort: '',
    usbBaudRate: 9600,
    smtpServer: '',
    smtpPort: 587,
    smtpSender: '',
    smtpRecipients: ['a@b.example', 'c@d.example'],
    smtpPasswordEnv: '',
    logDefaultHours: 96,
    logEmailAtEnd: true,
    logOutputsOff: false,
    railLabels: ['VDD1', 'VDD2'],
    newPassword: '',
    clearPassword: false,
  };
}

describe('collectSettings', () => {
  it('reads back what the controls show', () => {
    const s = settings();
    expect(collectSettings((key) => shownValue(key, s))).toEqual(s);
  });

  it('rounds numbers, reads hours with a comma, splits lists and keeps the password as typed', () => {
    const raw: Partial<Record<FieldKey, string | boolean>> = {
      timeoutMs: '250.6',
      port: 'abc',
      channels: '',
      logDefaultHours: ' 0,5 ',
      smtpRecipients: 'a@b.example;b@c.example, c@d.example\n\n',
      railLabels: ' VDD \r\n;; VREF ',
      nickname: '  Bench 1  ',
      newPassword: ' pass word ',
      clearPassword: true,
    };
    const form = collectSettings((key) => raw[key] ?? shownValue(key, settings()));
    expect(form.timeoutMs).toBe(251);
    expect(form.port).toBe(0);
    expect(form.channels).toBe(0);
    expect(form.logDefaultHours).toBe(0.5);
    expect(form.smtpRecipients).toEqual(['a@b.example', 'b@c.example', 'c@d.example']);
    expect(form.railLabels).toEqual(['VDD', 'VREF']);
    expect(form.nickname).toBe('Bench 1');
    expect(form.newPassword).toBe(' pass word ');
    expect(form.clearPassword).toBe(true);
    expect(Object.keys(form).sort()).toEqual([...FIELD_KEYS].sort());
  });

  it('gives 0 for hours that are not a number', () => {
    const form = collectSettings((key) => (key === 'logDefaultHours' ? 'soon' : shownValue(key, settings())));
    expect(form.logDefaultHours).toBe(0);
  });
});

describe('profile choices', () => {
  const profiles = [
    { file: 'SCPI_HMP4040.yaml', name: 'HAMEG HMP4040', path: '/p/devices/SCPI_HMP4040.yaml' },
    { file: 'config_scpi.yaml', name: 'Generic SCPI', path: '/p/devices/config_scpi.yaml' },
  ];
  const info = (profile: string) => ({ profiles, settings: { ...settings(), profile } });

  it('lists auto and the profiles, and adds a configured value not among them', () => {
    expect(profileChoices(info('auto')).map((c) => c.label)).toEqual([
      'auto – detect by *IDN?',
      'HAMEG HMP4040  (SCPI_HMP4040.yaml)',
      'Generic SCPI  (config_scpi.yaml)',
    ]);
    const extra = profileChoices(info('/lab/mine.yaml'));
    expect(extra.at(-1)).toEqual({ value: '/lab/mine.yaml', label: '/lab/mine.yaml' });
    expect(profileChoices(info('scpi_hmp4040.YAML'))).toHaveLength(3);
  });

  it('selects the configured value, auto when empty, ignoring case', () => {
    const choices = profileChoices(info(''));
    expect(selectedProfile(choices, '')).toBe('auto');
    expect(selectedProfile(choices, ' AUTO ')).toBe('auto');
    expect(selectedProfile(choices, 'scpi_hmp4040.yaml')).toBe('SCPI_HMP4040.yaml');
  });

  it('shows a chosen file with its name, or only the value', () => {
    expect(chosenProfile({ value: '/x/a.yaml', name: 'A' }).label).toBe('A  (/x/a.yaml)');
    expect(chosenProfile({ value: '/x/a.yaml', name: '' }).label).toBe('(/x/a.yaml)');
  });
});

describe('texts of results', () => {
  const test = (over: Partial<ConnectionTest>): ConnectionTest => ({
    ok: false,
    resource: '10.0.0.5:5025',
    idn: '',
    profileName: '',
    profileFile: '',
    error: 'connection refused',
    errorCode: 'refused',
    ...over,
  });

  it('a failed test names resource and error, with the hint its code has', () => {
    expect(testResult(test({}))).toEqual({
      tone: 'error',
      text: 'No connection (10.0.0.5:5025): connection refused\nThe device refused the connection',
    });
    expect(testResult(test({ errorCode: 'invalid:baudRate' })).text).toBe(
      'No connection (10.0.0.5:5025): connection refused',
    );
  });

  it('a passed test shows the reply and the matching profile, or that none matched', () => {
    const ok = test({ ok: true, idn: 'HAMEG,HMP4040,1,2', profileName: 'HAMEG HMP4040', profileFile: 'SCPI_HMP4040.yaml' });
    expect(testResult(ok)).toEqual({
      tone: 'ok',
      text: 'Connection OK (10.0.0.5:5025).\n*IDN?  HAMEG,HMP4040,1,2\nMatching device profile: HAMEG HMP4040 (SCPI_HMP4040.yaml)',
    });
    expect(testResult({ ...ok, profileName: '', profileFile: '' }).text.split('\n')[2]).toBe('No device profile matches');
  });

  it('a save says what follows it', () => {
    const base = { ok: true, fields: [], message: 'Settings saved.', restartNeeded: false, reconnecting: false };
    expect(saveResult(base)).toEqual({ tone: 'ok', text: 'Settings saved.' });
    expect(saveResult({ ...base, reconnecting: true, restartNeeded: true }).text).toBe(
      'Settings saved. Reconnecting. Restart needed.',
    );
    expect(saveResult({ ...base, ok: false, message: 'Please correct the marked fields.', fields: ['ip'] })).toEqual({
      tone: 'error',
      text: 'Please correct the marked fields.',
    });
  });

  it('the password state: variable first, then a stored one, usable or not', () => {
    const state = (over: Partial<SettingsInfo>) =>
      passwordState({ passwordInEnv: false, passwordInFile: false, passwordProblem: '', ...over }, '');
    expect(state({ passwordInEnv: true, passwordInFile: true })).toBe('Password: from SCPI_SMTP_PASSWORD.');
    expect(passwordState({ passwordInEnv: true, passwordInFile: false, passwordProblem: '' }, ' LAB_PW ')).toBe(
      'Password: from LAB_PW.',
    );
    expect(state({ passwordInFile: true })).toBe('Password: stored.');
    expect(state({ passwordInFile: true, passwordProblem: 'made for another user' })).toBe(
      'Password: unusable (made for another user).',
    );
    expect(state({})).toBe('Password: none.');
  });
});

describe('data list', () => {
  it('sizes in B, kB, MB and GB in the language of the page', () => {
    expect(sizeText(1023, 'en')).toBe('1023 B');
    expect(sizeText(1024, 'en')).toBe('1 kB');
    expect(sizeText(5 * 2 ** 20 + 2 ** 19, 'de')).toBe('5,5 MB');
    expect(sizeText(2 ** 30 * 1.25, 'en')).toBe('1.25 GB');
  });

  it('lines with the database and the log files', () => {
    const info = {
      folder: '/p',
      dbFile: '/p/scpi_data.db',
      dbBytes: 2048,
      dbRows: 12,
      dbOldest: '2024-01-02 03:04:05',
      logFolder: '/p/logfiles',
      logFiles: 3,
      logBytes: 100,
      retentionMonths: 6,
    };
    expect(dataLines(info, 'en')).toEqual([
      ['cfg.data.folder', '/p'],
      ['cfg.data.db', '2 kB · 12 readings · oldest 2024-01-02 03:04:05'],
      ['cfg.data.logs', '3 files, 100 B'],
      ['cfg.retention', '6'],
    ]);
    expect(dataLines({ ...info, dbOldest: '' }, 'en')[1]![1]).toBe('2 kB · 12 readings');
  });

  it('the labelled channels, or none', () => {
    const ch = (channel: number, label: string) => ({
      channel,
      name: `CH${channel}`,
      label,
      maxVoltage: 0,
      maxCurrent: 0,
      voltageFromSetup: false,
      currentFromSetup: false,
    });
    expect(assignedLabels([ch(1, ''), ch(2, 'VDDQ'), ch(3, 'VREF')])).toBe('CH2 · VDDQ, CH3 · VREF');
    expect(assignedLabels([ch(1, '')])).toBeNull();
  });
});
