// Pure rules of the logging tab: the duration as typed, the end-time line,
// the run options' defaults and how this run deviates from them, and the
// progress line. No DOM, no bridge.

import { decimalSeparator } from './format';
import { parseSetpoint } from './front_logic';
import { t } from './i18n';
import type { DeviceInfo, ProgressUpdate } from './state';

export const INITIAL_HOURS = 96;
const LONG_RUN_HOURS = 24;

/** The typed duration in hours (point or comma); null when it is no number above 0. */
export function runHours(text: string): number | null {
  const hours = parseSetpoint(text);
  return hours !== null && hours > 0 ? hours : null;
}

/** "1 day 30 min", "2 h", "30 min": whole minutes (rounded), zero parts left out. */
export function durationText(hours: number): string {
  const minutes = Math.round(hours * 60);
  const days = Math.floor(minutes / 1440);
  const h = Math.floor((minutes % 1440) / 60);
  const min = minutes % 60;
  const parts: string[] = [];
  if (days > 0) parts.push(days === 1 ? t('ui.log.day') : t('ui.log.days', days));
  if (h > 0) parts.push(`${h} h`);
  if (min > 0 || parts.length === 0) parts.push(`${min} min`);
  return parts.join(' ');
}

/** The language's short weekday, day and month with two digits, the year, hour and minute. */
export function endDateText(ms: number, lang: string): string {
  return new Intl.DateTimeFormat(lang, {
    weekday: 'short',
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }).format(new Date(ms));
}

export type EndTone = 'plain' | 'long' | 'bad';

export interface EndLine {
  text: string;
  tone: EndTone;
}

/** The end-time line before a run: when a run of the typed length would end. */
export function plannedEndLine(typed: string, nowMs: number, lang: string): EndLine {
  const hours = runHours(typed);
  if (hours === null) return { text: t('ui.log.ends.bad'), tone: 'bad' };
  const end = endDateText(nowMs + hours * 3_600_000, lang);
  return { text: t('ui.log.ends', end, durationText(hours)), tone: hours > LONG_RUN_HOURS ? 'long' : 'plain' };
}

/** The end-time line during a run: its planned end, empty before the first progress. */
export function runningEndLine(progress: ProgressUpdate | null, lang: string): EndLine {
  if (!progress || progress.endMs <= 0) return { text: '', tone: 'plain' };
  return { text: t('ui.log.ends.running', endDateText(progress.endMs, lang)), tone: 'plain' };
}

export interface RunOptions {
  outputsOff: boolean;
  sendMail: boolean;
}

/** The options a run starts with unless the user changes them. */
export function defaultOptions(device: Pick<DeviceInfo, 'smtp' | 'logEmailAtEnd' | 'logOutputsOff'>): RunOptions {
  return {
    outputsOff: device.logOutputsOff !== false,
    sendMail: device.smtp && device.logEmailAtEnd !== false,
  };
}

/** The duration the field starts with: the configured one when above 0. */
export function defaultHoursText(device: Pick<DeviceInfo, 'logDefaultHours'>, lang: string): string | null {
  if (!(device.logDefaultHours > 0)) return null;
  return String(device.logDefaultHours).replace('.', decimalSeparator(lang));
}

/** Catalogue keys of the options that differ from their defaults; empty when none does. */
export function deviations(chosen: RunOptions, defaults: RunOptions): string[] {
  const keys: string[] = [];
  if (chosen.outputsOff !== defaults.outputsOff) {
    keys.push(chosen.outputsOff ? 'ui.log.dev.off.on' : 'ui.log.dev.off.off');
  }
  if (chosen.sendMail !== defaults.sendMail) {
    keys.push(chosen.sendMail ? 'ui.log.dev.mail.on' : 'ui.log.dev.mail.off');
  }
  return keys;
}

/** The bar's value and the time line. */
export function progressLine(logging: boolean, progress: ProgressUpdate | null): { value: number; text: string } {
  if (!logging || !progress) return { value: 0, text: t('label.time') };
  return { value: Math.min(100, Math.max(0, progress.progress)), text: t('label.timeremaining', progress.remainingStr) };
}

export interface Enabling {
  start: boolean;
  stop: boolean;
  duration: boolean;
  outputsOff: boolean;
  sendMail: boolean;
}

export function enabling(logging: boolean, connected: boolean, smtp: boolean): Enabling {
  return {
    start: !logging && connected,
    stop: logging,
    duration: !logging,
    outputsOff: !logging,
    sendMail: !logging && smtp,
  };
}
