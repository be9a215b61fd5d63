import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import en from '../../resources/catalogues/en.json';
import { setCatalogue } from '../src/i18n';
import {
  type StatusRegisterResult,
  type WarningResult,
  emptyListText,
  miscRow,
  statusCard,
  warningRow,
} from '../src/info_logic';

beforeEach(() => setCatalogue(en));
afterEach(() => setCatalogue({}));

const register = (over: Partial<StatusRegisterResult>): StatusRegisterResult => ({
  label: 'CH1 status',
  rawHex: '',
  rawBin: '',
  bits: [],
  error: '',
  ...over,
});

const warning = (over: Partial<WarningResult>): WarningResult => ({
  label: 'CH1 OVP tripped',
  command: 'VOLT:PROT:TRIP?',
  value: 'OFF',
  condition: '= ON',
  message: 'OVP of channel 1',
  triggered: false,
  error: '',
  email: false,
  emailSent: false,
  ...over,
});

describe('status card', () => {
  it('shows the raw reply, its bits and marks the values that report a state', () => {
    const card = statusCard(
      register({
        rawHex: '0x0034',
        rawBin: '0000000000110100',
        bits: [
          { label: 'CH1 Mode', value: 'cc' },
          { label: 'Output Mode', value: 'Independent' },
          { label: 'Coupling', value: 'parallel' },
          { label: 'CH1 OVP', value: 'Tripped' },
          { label: 'CH1 Output', value: 'ON' },
          { label: 'Unknown', value: '' },
        ],
      }),
    );
    expect(card.error).toBeNull();
    expect(card.raw).toBe('Raw: 0x0034 · 0000000000110100');
    expect(card.bits.map((b) => [b.value, b.mark])).toEqual([
      ['cc', 'alert'],
      ['Independent', ''],
      ['parallel', 'alert'],
      ['Tripped', 'alert'],
      ['ON', 'alert'],
      ['?', ''],
    ]);
  });

  it.each([
    ['not_configured', 'Status command not configured for this device.'],
    ['no_device', 'No device'],
    ['query_error', 'Status command failed or returned no data.'],
    ['parse_error', 'Status command failed or returned no data.'],
  ])('an error %s reads "%s"', (code, text) => {
    expect(statusCard(register({ error: code }))).toMatchObject({ error: text, bits: [] });
  });
});

describe('warning row', () => {
  it.each([
    [{}, '✓ All OK', '', 'OFF'],
    [{ triggered: true, value: 'ON' }, '⚠ WARNING!', 'alert', 'ON'],
    [{ triggered: true, value: 'ON', email: true, emailSent: true }, '⚠ WARNING! (e-mail sent)', 'alert', 'ON'],
    [{ error: 'query_error', value: 'ERR' }, '⚠ Query failed', 'error', '—'],
    [{ error: 'parse_error', value: 'zz' }, '⚠ Query failed', 'error', '—'],
  ] as const)('%o', (over, state, mark, current) => {
    const row = warningRow(warning(over));
    expect(row.state).toBe(state);
    expect(row.mark).toBe(mark);
    expect(row.current).toBe(current);
  });

  it('marks mail warnings and explains itself in the tooltip', () => {
    const row = warningRow(warning({ email: true }));
    expect(row.mail).toBe('✉');
    expect(row.tooltip).toBe('VOLT:PROT:TRIP? — OVP of channel 1');
    expect(warningRow(warning({})).mail).toBe('');
  });
});

describe('misc row and empty lists', () => {
  it('shows a failed query as such, with the command as tooltip', () => {
    expect(miscRow({ label: 'Errors', command: 'SYST:ERR?', value: 'ERR', error: 'query_error' })).toEqual({
      label: 'Errors',
      value: '⚠ Query failed',
      mark: 'error',
      tooltip: 'SYST:ERR?',
    });
    expect(miscRow({ label: 'Errors', command: 'SYST:ERR?', value: '0,"No error"', error: '' }).value).toBe(
      '0,"No error"',
    );
  });

  it.each([
    [true, 'warnings.none', 'No warnings configured.'],
    [false, 'warnings.none', 'No device'],
    [true, 'misc.empty', 'No queries configured.'],
    [false, 'misc.empty', 'No device'],
  ] as const)('connected %s, %s → %s', (connected, key, text) => {
    expect(emptyListText(connected, key)).toBe(text);
  });
});
