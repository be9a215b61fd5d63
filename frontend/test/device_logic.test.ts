import { describe, expect, it } from 'vitest';

import {
  canTry,
  cursorPosition,
  fileLabel,
  keptChannel,
  lineRange,
  previewCommands,
  readBit,
  readNumber,
  readNumberList,
  saveAsProposal,
  splitList,
  tryChannelCount,
} from '../src/device_logic';

describe('the preview of what a command row sends', () => {
  const select = { channelMode: 'select', channelNames: ['OUT1', 'OUT2'], selectChannel: 'INST:NSEL {ch}' };
  it.each([
    ['a plain query is preceded by the selection', 'read_voltage', 'MEAS:VOLT?', select, ['INST:NSEL 2', 'MEAS:VOLT?']],
    ['a template naming its channel is not', 'read_voltage', 'MEAS:VOLT? {chname}', select, ['MEAS:VOLT? OUT2']],
    ['neither is the identity', 'read_idn', '*IDN?', select, ['*IDN?']],
    ['nor the selection itself', 'select_channel', 'INST:NSEL {ch}', select, ['INST:NSEL 2']],
    ['automatic mode selects when there is a selection', 'set_voltage', 'VOLT {value}', { ...select, channelMode: '' }, ['INST:NSEL 2', 'VOLT 1.000']],
    ['inline mode never selects', 'read_voltage', 'MEAS:VOLT?', { ...select, channelMode: 'Inline' }, ['MEAS:VOLT?']],
    ['none never selects', 'read_voltage', 'MEAS:VOLT?', { ...select, channelMode: 'none' }, ['MEAS:VOLT?']],
    ['no selection command, no selection', 'read_voltage', 'MEAS:VOLT?', { ...select, selectChannel: ' ' }, ['MEAS:VOLT?']],
    ['an empty template sends nothing', 'read_ovp', '  ', select, []],
  ])('%s', (_what, key, template, form, sent) => {
    expect(previewCommands(key, template, form, 2)).toEqual(sent);
  });

  it('names a channel without a name by its number', () => {
    expect(previewCommands('read_voltage', 'MEAS? {chname}', { ...select, channelNames: ['A'] }, 3)).toEqual(['MEAS? 3']);
  });

  it('offers trying only queries on a connected instrument', () => {
    expect(canTry('OUTP?', true)).toBe(true);
    expect(canTry('OUTP ON', true)).toBe(false);
    expect(canTry('OUTP?', false)).toBe(false);
  });
});

describe('the channels to try on', () => {
  it.each([
    [4, 0, 4],
    [0, 2, 2],
    [0, 0, 1],
  ])('count %i with %i names offers %i', (channels, names, count) => {
    expect(tryChannelCount(channels, names)).toBe(count);
  });
  it('keeps the chosen channel while offered, else takes the highest', () => {
    expect(keptChannel(2, 4)).toBe(2);
    expect(keptChannel(3, 2)).toBe(2);
  });
});

describe('reading form fields', () => {
  it.each([
    ['1,5', 1.5],
    [' 30 ', 30],
    ['x', 0],
    ['', 0],
  ])('reads %j as %d', (text, value) => {
    expect(readNumber(text)).toBe(value);
  });
  it('splits lists and keeps a place for an entry that is no number', () => {
    expect(splitList(' CH1, ;CH2\nCH3 ,')).toEqual(['CH1', 'CH2', 'CH3']);
    expect(readNumberList('30, x; 5.5')).toEqual([30, 0, 5.5]);
  });
  it('leaves an empty bit field out and rounds the others', () => {
    expect(readBit(' ')).toBeUndefined();
    expect(readBit('2.6')).toBe(3);
  });
});

describe('files and positions', () => {
  it.each([
    ['SCPI_HMP4040.yaml', 'SCPI_HMP4040_copy.yaml'],
    ['lab.YML', 'lab_copy.yaml'],
    ['/home/me/profiles/x.yaml', 'x_copy.yaml'],
    ['', 'SCPI_NEW_copy.yaml'],
  ])('proposes a copy of %j as %j', (file, proposal) => {
    expect(saveAsProposal(file)).toBe(proposal);
  });
  it('labels a file by its name and file, or its file alone', () => {
    expect(fileLabel({ file: 'a.yaml', name: 'A PSU' })).toBe('A PSU  (a.yaml)');
    expect(fileLabel({ file: 'a.yaml', name: 'a.yaml' })).toBe('a.yaml');
  });
  it('finds lines and columns', () => {
    const text = 'a: 1\nbb: 2\n\nc: 3';
    expect(cursorPosition(text, 0)).toEqual({ line: 1, column: 1 });
    expect(cursorPosition(text, 7)).toEqual({ line: 2, column: 3 });
    expect(lineRange(text, 2)).toEqual({ start: 5, end: 10 });
    expect(lineRange(text, 4)).toEqual({ start: 12, end: 16 });
    expect(lineRange(text, 9)).toEqual({ start: 16, end: 16 });
  });
});
