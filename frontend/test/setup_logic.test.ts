import { describe, expect, it } from 'vitest';

import type { ChannelSetValue, ChannelState, SetupCheck, SetupSummaryChannel } from '../gen/contract';
import {
  checkLevel,
  lineSpan,
  loadResultText,
  loadTable,
  menuSelection,
  newSetupName,
  saveAsName,
  shownName,
} from '../src/setup_logic';

function row(channel: number, over: Partial<SetupSummaryChannel> = {}): SetupSummaryChannel {
  return {
    channel,
    label: '',
    voltage: '',
    current: '',
    ovp: '',
    ocp: '',
    maxV: '',
    voltageNum: -1,
    currentNum: -1,
    ...over,
  };
}

function check(channels: SetupSummaryChannel[], over: Partial<SetupCheck> = {}): SetupCheck {
  return {
    ok: true,
    error: '',
    line: 0,
    errors: [],
    warnings: [],
    unknown: [],
    name: 'Board',
    description: '',
    summary: { channels, powerOn: '', powerOff: '', recipients: [], hours: 0, device: '' },
    ...over,
  };
}

function state(channel: number, output: boolean, outputKnown = true): ChannelState {
  return { channel, voltage: 0, current: 0, vOk: true, cOk: true, vRaw: '', cRaw: '', output, outputKnown, mode: '' };
}

describe('loadTable', () => {
  const setpoints = new Map<number, ChannelSetValue>([
    [1, { channel: 1, voltage: 3.3, current: 0.5 }],
    [2, { channel: 2, voltage: 3.3, current: 0.5 }],
    [3, { channel: 3, voltage: 0, current: 0, error: 'query failed' }],
    [4, { channel: 4, voltage: 1.2, current: 1 }],
  ]);

  it('shows present and new setpoints and marks only outputs that are on and rise', () => {
    const summary = check([
      row(1, { label: 'VDD', voltageNum: 5, currentNum: 0.2, ovp: '5.5 V (auto)', maxV: '5.5 V' }),
      row(2, { voltageNum: 3.3004, currentNum: -1 }), // within the rounding: not rising
      row(3, { voltageNum: 5 }), // present not known: "?", never marked
      row(4, { voltageNum: 1.0 }), // falling
      row(5, { label: 'SPARE' }), // nothing set, state unknown
    ]);
    const outputs = [state(1, true), state(2, true), state(3, true), state(4, true)];
    const table = loadTable(summary, setpoints, outputs, 'en');
    expect(table.head).toEqual(['setup.ed.ch', 'U', 'I', 'OVP', 'setup.ed.max', 'setup.ed.output']);
    expect(table.rows).toEqual([
      ['CH1 · VDD', '3.300\u00a0→ 5.000\u00a0V', '0.500\u00a0→ 0.200\u00a0A', '5.5 V (auto)', '5.5 V', 'ui.out.state.on'],
      ['CH2', '3.300\u00a0→ 3.300\u00a0V', '–', '–', '–', 'ui.out.state.on'],
      ['CH3', '?\u00a0→ 5.000\u00a0V', '–', '–', '–', 'ui.out.state.on'],
      ['CH4', '1.200\u00a0→ 1.000\u00a0V', '–', '–', '–', 'ui.out.state.on'],
      ['CH5 · SPARE', '–', '–', '–', '–', 'ui.out.state.unknown'],
    ]);
    expect([...table.marked]).toEqual([0]);
  });

  it('does not mark a rising output that is off or not known on', () => {
    const summary = check([row(1, { voltageNum: 5 }), row(2, { voltageNum: 5 })]);
    const table = loadTable(summary, setpoints, [state(1, false), state(2, true, false)], 'de');
    expect(table.marked.size).toBe(0);
    expect(table.rows[0]![1]).toBe('3,300\u00a0→ 5,000\u00a0V');
    expect(table.rows[0]![5]).toBe('ui.out.state.off');
  });
});

describe('the menu', () => {
  const items = ['a.yaml', 'b.yaml', 'c.yaml'].map((file) => ({ file, name: '', description: '', error: '', active: false }));

  it.each([
    ['b.yaml', 'c.yaml', 'b.yaml'], // kept while listed
    ['gone.yaml', 'c.yaml', 'c.yaml'], // else the active one
    ['gone.yaml', 'gone2.yaml', 'a.yaml'], // else the first
    ['', '', 'a.yaml'],
  ])('selection after %s with %s active is %s', (previous, active, expected) => {
    expect(menuSelection(items, previous, active)).toBe(expected);
  });

  it('selects nothing in an empty folder', () => {
    expect(menuSelection([], 'a.yaml', 'a.yaml')).toBe('');
  });

  it('names a setup only where the name says more than the file', () => {
    expect(shownName({ file: 'board.yaml', name: 'board' })).toBe('');
    expect(shownName({ file: 'board.YML', name: 'board' })).toBe('');
    expect(shownName({ file: 'board.yaml', name: 'Board A' })).toBe('Board A');
  });

  it('suggests names for a new file and a copy', () => {
    expect(newSetupName(new Date(2024, 2, 5, 23, 59))).toBe('Profil_2024-03-05.yaml');
    expect(saveAsName('board.yaml')).toBe('board_copy.yaml');
    expect(saveAsName('Board.YML')).toBe('Board_copy.yaml');
    expect(saveAsName('notes')).toBe('notes_copy.yaml');
  });
});

describe('check and results', () => {
  it.each([
    [{ error: 'line 2: bad' }, 'error'],
    [{ errors: ['CH5: no such channel'], warnings: ['w'] }, 'error'],
    [{ unknown: ['channels.1.lable'] }, 'warn'],
    [{ warnings: ['power_on does not name CH3'] }, 'warn'],
    [{}, 'ok'],
  ] as const)('%j reads as %s', (over, level) => {
    expect(checkLevel(check([], over as Partial<SetupCheck>))).toBe(level);
  });

  it('lists the errors, then the warnings under their heading', () => {
    const text = loadResultText({
      ok: false,
      message: 'Profile “B” loaded, but not all setpoints were accepted.',
      errors: ['CH1: V verify failed'],
      warnings: ['CH2: OVP set automatically'],
      sent: true,
    });
    expect(text).toBe(
      'Profile “B” loaded, but not all setpoints were accepted.\n• CH1: V verify failed\nsetup.ed.warnings\n• CH2: OVP set automatically',
    );
  });

  it.each([
    [1, [0, 5]],
    [2, [6, 6]], // an empty line
    [3, [7, 12]],
    [9, [7, 12]], // past the end: the last line
  ] as const)('line %d spans %j', (line, span) => {
    expect(lineSpan('name:\n\nx: [1', line)).toEqual(span);
  });
});
