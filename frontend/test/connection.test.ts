import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { badgeLook, connectionText, detailRows, lostBannerText } from '../src/connection';
import { setCatalogue } from '../src/i18n';
import { type ConnectionInfo, emptyConnection, emptyDevice } from '../src/state';

const en = {
  'ui.conn.connected': 'Connected',
  'ui.conn.connecting': 'Connecting…',
  'ui.conn.disconnected': 'Not connected',
  'ui.conn.lost': 'Connection lost',
  'ui.conn.reconnecting': 'Reconnecting…',
  'ui.conn.retryin': 'Retry in %s s',
  'ui.connerr.refused': 'The device refused the connection',
  'ui.connlost.banner': 'Connection to the device lost – outputs on: %s. Check the device directly.',
};

const conn = (over: Partial<ConnectionInfo>): ConnectionInfo => ({ ...emptyConnection(), ...over });
const NOW = 1_700_000_000_000;

beforeEach(() => setCatalogue(en));
afterEach(() => setCatalogue({}));

describe('connectionText', () => {
  it.each([
    [{ state: 'connected', nextRetryMs: NOW + 5000 }, 'Connected'],
    [{ state: 'reconnecting', nextRetryMs: NOW + 4001 }, 'Retry in 5 s'], // whole seconds, rounded up
    [{ state: 'reconnecting', nextRetryMs: NOW + 1000 }, 'Retry in 1 s'],
    [{ state: 'reconnecting', nextRetryMs: NOW }, 'Reconnecting…'], // due now: no count-down
    [{ state: 'lost' }, 'Connection lost'],
    [{ state: 'connecting' }, 'Connecting…'],
    [{ state: 'disconnected' }, 'Not connected'],
  ] as const)('%j → %s', (over, text) => expect(connectionText(conn(over), NOW)).toBe(text));

  it('counts the retry down second by second', () => {
    const c = conn({ state: 'connecting', nextRetryMs: NOW + 3000 });
    expect([0, 1000, 2000, 2500].map((dt) => connectionText(c, NOW + dt))).toEqual([
      'Retry in 3 s',
      'Retry in 2 s',
      'Retry in 1 s',
      'Retry in 1 s',
    ]);
  });
});

describe('badgeLook', () => {
  it.each([
    [{ state: 'connected', lastError: 'old' }, 'connected'],
    [{ state: 'reconnecting', lastError: 'refused' }, 'error'],
    [{ state: 'connecting', lastError: 'refused' }, 'error'],
    [{ state: 'connecting' }, 'connecting'],
    [{ state: 'disconnected' }, 'connecting'],
  ] as const)('%j → %s', (over, look) => expect(badgeLook(conn(over))).toBe(look));
});

describe('detailRows', () => {
  const keys = (rows: [string, string][]) => rows.map(([k]) => k);

  it('lists attempt, error and hint only where they apply', () => {
    const connected = detailRows(conn({ state: 'connected', lastOkMs: NOW - 65_000 }), NOW);
    expect(keys(connected)).toEqual([
      'ui.conn.state',
      'ui.conn.resource',
      'label.device',
      'ui.conn.profile',
      'ui.conn.lastok',
      'ui.conn.reconnects',
    ]);
    expect(connected[4]![1]).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(1 min 5 s\)$/);
    expect(connected[2]![1]).toBe('—'); // no *IDN? reply

    const refused = detailRows(
      conn({ state: 'reconnecting', attempt: 3, lastError: 'dial: refused', errorCode: 'refused' }),
      NOW,
    );
    expect(refused.slice(-3)).toEqual([
      ['ui.conn.attempt', '3'],
      ['ui.conn.error', 'dial: refused'],
      ['ui.conn.hint', 'The device refused the connection'],
    ]);
  });

  it('leaves the hint out for an error code without text', () => {
    const rows = detailRows(conn({ state: 'lost', lastError: 'odd', errorCode: 'timeout' }), NOW);
    expect(keys(rows)).toContain('ui.conn.error');
    expect(keys(rows)).not.toContain('ui.conn.hint');
  });
});

describe('lostBannerText', () => {
  const device = {
    ...emptyDevice(),
    channels: [
      { channel: 1, name: 'CH1', label: 'VDD1', maxVoltage: 0, maxCurrent: 0, voltageFromSetup: false, currentFromSetup: false },
    ],
  };

  it('names the outputs that were on by their titles, and nothing while connected', () => {
    const lost = { conn: conn({ state: 'reconnecting' }), outputsOn: [1, 3], device };
    expect(lostBannerText(lost)).toBe(
      'Connection to the device lost – outputs on: CH1 · VDD1, CH3. Check the device directly.',
    );
    expect(lostBannerText({ ...lost, conn: conn({ state: 'connected' }) })).toBe('');
    expect(lostBannerText({ ...lost, outputsOn: [] })).toBe('');
  });
});
