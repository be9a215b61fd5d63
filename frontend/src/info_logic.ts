// Pure rules of the status, warnings and misc tabs: what each row and card
// says and how it is marked. No DOM, no bridge.

import type { MiscQueryResult, StatusRegisterResult, WarningResult } from '../gen/contract';
import { t } from './i18n';

export type { MiscQueryResult, StatusRegisterResult, WarningResult };

/** How a line is marked: amber and bold, red, or plain. */
export type Mark = 'alert' | 'error' | '';

// Bit values that mean something is on or has gone off its normal state.
const ALERT_WORDS = new Set(['ON', 'CC', 'TRIPPED', 'PARALLEL']);

export interface BitLine {
  label: string;
  value: string;
  mark: Mark;
}

export interface StatusCard {
  label: string;
  /** The error text in place of the values; null when the register was read. */
  error: string | null;
  /** "Raw: <reply> · <binary>". */
  raw: string;
  bits: BitLine[];
}

/** The text shown for a register's error code. */
export function statusErrorText(code: string): string {
  if (code === 'not_configured') return t('status.empty');
  if (code === 'no_device') return t('label.nodevice');
  return t('status.queryerror');
}

export function statusCard(reg: StatusRegisterResult): StatusCard {
  if (reg.error) return { label: reg.label, error: statusErrorText(reg.error), raw: '', bits: [] };
  return {
    label: reg.label,
    error: null,
    raw: `${t('status.rawprefix')} ${[reg.rawHex, reg.rawBin].join(' · ')}`,
    bits: reg.bits.map((b) => ({
      label: b.label,
      value: b.value || '?',
      mark: ALERT_WORDS.has(b.value.trim().toUpperCase()) ? 'alert' : '',
    })),
  };
}

export interface WarningRow {
  mail: string;
  label: string;
  current: string;
  condition: string;
  state: string;
  mark: Mark;
  tooltip: string;
}

export function warningRow(w: WarningResult): WarningRow {
  let state: string;
  let mark: Mark = '';
  if (w.error) {
    state = `⚠ ${t('misc.queryerror')}`;
    mark = 'error';
  } else if (w.triggered) {
    state = `⚠ ${t('warnings.triggered')}`;
    mark = 'alert';
  } else {
    state = `✓ ${t('warnings.ok')}`;
  }
  if (w.emailSent) state += ` (${t('warnings.emailsent')})`;
  return {
    mail: w.email ? '✉' : '',
    label: w.label,
    current: w.error ? '—' : w.value,
    condition: w.condition,
    state,
    mark,
    tooltip: `${w.command} — ${w.message}`,
  };
}

export interface MiscRow {
  label: string;
  value: string;
  mark: Mark;
  tooltip: string;
}

export function miscRow(q: MiscQueryResult): MiscRow {
  return q.error
    ? { label: q.label, value: `⚠ ${t('misc.queryerror')}`, mark: 'error', tooltip: q.command }
    : { label: q.label, value: q.value, mark: '', tooltip: q.command };
}

/** The line of an empty warnings or misc list. */
export function emptyListText(connected: boolean, noneKey: 'warnings.none' | 'misc.empty'): string {
  return connected ? t(noneKey) : t('label.nodevice');
}
