// The settings tab without the page: reading the form into a Settings record,
// the profile choices, and the texts of results, password state and data.

import type { ConnectionTest, DataInfo, ProfileChoice, SaveResult, Settings, SettingsInfo } from '../gen/contract';
import { channelTitle } from './channels';
import { sizeText } from './format';
import { hasText, t } from './i18n';
import type { ChannelInfo } from './state';

export type { ConnectionTest, DataInfo, ProfileChoice, SaveResult, Settings, SettingsInfo };

export type FieldKey = keyof Settings;

/** How a field's control is read: whole numbers, hours, trimmed text, text as typed, lists, check boxes. */
export type FieldKind = 'int' | 'hours' | 'text' | 'raw' | 'list' | 'bool';

export const FIELD_KINDS: Readonly<Record<FieldKey, FieldKind>> = {
  demo: 'bool',
  interface: 'text',
  profile: 'text',
  channels: 'int',
  timeoutMs: 'int',
  updateIntervalSec: 'int',
  language: 'text',
  nickname: 'text',
  dbRetentionMonths: 'int',
  ip: 'text',
  port: 'int',
  comPort: 'text',
  baudRate: 'int',
  dataBits: 'int',
  stopBits: 'text',
  parity: 'text',
  usbVid: 'text',
  usbPid: 'text',
  usbSerial: 'text',
  usbPort: 'text',
  usbBaudRate: 'int',
  smtpServer: 'text',
  smtpPort: 'int',
  smtpSender: 'text',
  smtpRecipients: 'list',
  smtpPasswordEnv: 'text',
  logDefaultHours: 'hours',
  logEmailAtEnd: 'bool',
  logOutputsOff: 'bool',
  railLabels: 'list',
  newPassword: 'raw',
  clearPassword: 'bool',
};

export const FIELD_KEYS = Object.keys(FIELD_KINDS) as FieldKey[];

/** A whole number from a field's text; not a number gives 0. */
export function wholeNumber(text: string): number {
  const value = Math.round(Number(text.trim()));
  return Number.isFinite(value) && text.trim() !== '' ? value : 0;
}

/** Hours with a point or a comma; not a number gives 0. */
export function hours(text: string): number {
  const value = Number(text.trim().replace(',', '.'));
  return Number.isFinite(value) && text.trim() !== '' ? value : 0;
}

/** Entries split at line breaks, commas and semicolons, trimmed, empty ones dropped. */
export function splitList(text: string): string[] {
  return text
    .split(/[\r\n,;]+/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** One control's value as the record takes it. */
export function readValue(kind: FieldKind, raw: string | boolean): Settings[FieldKey] {
  if (kind === 'bool') return raw === true;
  const text = typeof raw === 'string' ? raw : '';
  switch (kind) {
    case 'int':
      return wholeNumber(text);
    case 'hours':
      return hours(text);
    case 'list':
      return splitList(text);
    case 'raw':
      return text;
    default:
      return text.trim();
  }
}

/** The record of the form, from each control's raw value. */
export function collectSettings(raw: (key: FieldKey) => string | boolean): Settings {
  const out: Record<string, unknown> = {};
  for (const key of FIELD_KEYS) out[key] = readValue(FIELD_KINDS[key], raw(key));
  return out as unknown as Settings;
}

/** A record's value as its control shows it: lists one per line. */
export function shownValue(key: FieldKey, settings: Settings): string | boolean {
  const value = settings[key];
  if (typeof value === 'boolean') return value;
  if (Array.isArray(value)) return value.join('\n');
  return String(value);
}

export interface Choice {
  value: string;
  label: string;
}

function isAuto(value: string): boolean {
  const v = value.trim().toLowerCase();
  return v === '' || v === 'auto';
}

/** "auto", each profile as "name  (file)", and a configured value not among them. */
export function profileChoices(info: Pick<SettingsInfo, 'profiles' | 'settings'>): Choice[] {
  const choices: Choice[] = [
    { value: 'auto', label: t('cfg.profile.auto') },
    ...info.profiles.map((p) => ({ value: p.file, label: `${p.name}  (${p.file})` })),
  ];
  const configured = info.settings.profile;
  if (!isAuto(configured) && !findChoice(choices, configured)) {
    choices.push({ value: configured, label: configured });
  }
  return choices;
}

/** The choice whose value equals value without regard to case. */
export function findChoice(choices: readonly Choice[], value: string): Choice | undefined {
  const wanted = value.toLowerCase();
  return choices.find((c) => c.value.toLowerCase() === wanted);
}

/** The choice to select for the configured profile. */
export function selectedProfile(choices: readonly Choice[], configured: string): string {
  if (isAuto(configured)) return 'auto';
  return findChoice(choices, configured)?.value ?? configured;
}

/** A chosen file as a choice: "name  (value)", or "(value)" without a name. */
export function chosenProfile(choice: Pick<ProfileChoice, 'value' | 'name'>): Choice {
  return { value: choice.value, label: choice.name ? `${choice.name}  (${choice.value})` : `(${choice.value})` };
}

/** The display name of the profile demo mode simulates. */
export function demoProfileName(info: Pick<SettingsInfo, 'profiles' | 'demoProfile'>): string {
  return info.profiles.find((p) => p.file === info.demoProfile)?.name ?? info.demoProfile;
}

/** Where the SMTP password comes from; the password itself never reaches the page. */
export function passwordState(
  info: Pick<SettingsInfo, 'passwordInEnv' | 'passwordInFile' | 'passwordProblem'>,
  envField: string,
): string {
  if (info.passwordInEnv) return t('cfg.smtp.pw.env', envField.trim() || 'SCPI_SMTP_PASSWORD');
  if (info.passwordInFile) {
    return info.passwordProblem ? t('cfg.smtp.pw.bad', info.passwordProblem) : t('cfg.smtp.pw.file');
  }
  return t('cfg.smtp.pw.none');
}

export type Tone = 'ok' | 'error';

export interface Shown {
  tone: Tone;
  text: string;
}

/** The banner of a connection test. */
export function testResult(r: ConnectionTest): Shown {
  if (!r.ok) {
    const hint = `ui.connerr.${r.errorCode}`;
    const text = t('cfg.test.fail', r.resource, r.error);
    return { tone: 'error', text: r.errorCode && hasText(hint) ? `${text}\n${t(hint)}` : text };
  }
  const profile = r.profileName ? t('cfg.test.profile', r.profileName, r.profileFile) : t('cfg.test.noprofile');
  return { tone: 'ok', text: `${t('cfg.test.ok', r.resource)}\n*IDN?  ${r.idn}\n${profile}` };
}

/** The message of a save. */
export function saveResult(r: SaveResult): Shown {
  if (!r.ok) return { tone: 'error', text: r.message };
  let text = r.message;
  if (r.reconnecting) text += ` ${t('cfg.msg.reconnect')}`;
  if (r.restartNeeded) text += ` ${t('cfg.msg.restart')}`;
  return { tone: 'ok', text };
}

/** The data list: caption key and value per line. */
export function dataLines(info: DataInfo, lang: string): [string, string][] {
  let db = `${sizeText(info.dbBytes, lang)} · ${t('cfg.data.rows', info.dbRows)}`;
  if (info.dbOldest) db += ` · ${t('cfg.data.oldest', info.dbOldest)}`;
  return [
    ['cfg.data.folder', info.folder],
    ['cfg.data.db', db],
    ['cfg.data.logs', t('cfg.data.logfiles', info.logFiles, sizeText(info.logBytes, lang))],
    ['cfg.retention', String(info.retentionMonths)],
  ];
}

/** The titles of the channels that carry a label, or null when none does. */
export function assignedLabels(channels: readonly ChannelInfo[]): string | null {
  const titles = channels.filter((c) => c.label).map((c) => channelTitle(c.channel, channels));
  return titles.length ? titles.join(', ') : null;
}
