// The device tab's rules that need no page: reading the form's fields, the
// preview of what a command row sends, the channels to try on, the proposed
// save-as name, and positions in the YAML text.

import type { ProfileEntry } from '../gen/contract';

/** A number as the user types it: a comma counts as a decimal point; anything else is 0. */
export function readNumber(text: string): number {
  const value = Number(text.trim().replace(',', '.'));
  return text.trim() !== '' && Number.isFinite(value) ? value : 0;
}

/** A whole number (channels, pauses, bits), rounded. */
export function readWhole(text: string): number {
  return Math.round(readNumber(text));
}

/** A bit number, or nothing for an empty field. */
export function readBit(text: string): number | undefined {
  return text.trim() === '' ? undefined : readWhole(text);
}

/** List entries split at commas, semicolons and line breaks, trimmed, empty ones dropped. */
export function splitList(text: string): string[] {
  return text
    .split(/[,;\r\n]/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** Numbers of a list (a decimal point here); an entry that is no number counts as not set (0). */
export function readNumberList(text: string): number[] {
  return splitList(text).map((s) => {
    const value = Number(s);
    return Number.isFinite(value) ? value : 0;
  });
}

/** One command per line, trimmed, empty lines dropped. */
export function readLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** A number as the form shows it: "0" for 0. */
export function showNumber(value: number): string {
  return String(value);
}

/** What the preview needs of the form. */
export interface PreviewForm {
  channelMode: string;
  channelNames: readonly string[];
  selectChannel: string;
}

/**
 * The commands a row sends for the channel: a channel selection first where
 * the dialect needs one and the template does not name its channel, then the
 * template with {ch}, {chname} and {value} (as 1.000) filled in.
 */
export function previewCommands(key: string, template: string, form: PreviewForm, channel: number): string[] {
  if (template.trim() === '') return [];
  const name = form.channelNames[channel - 1]?.trim() || String(channel);
  const fill = (command: string) =>
    command.replaceAll('{ch}', String(channel)).replaceAll('{chname}', name).replaceAll('{value}', '1.000');
  const mode = form.channelMode.trim().toLowerCase();
  const select =
    key !== 'read_idn' &&
    key !== 'select_channel' &&
    form.selectChannel.trim() !== '' &&
    mode !== 'inline' &&
    mode !== 'none' &&
    !template.includes('{ch}') &&
    !template.includes('{chname}');
  return select ? [fill(form.selectChannel), fill(template)] : [fill(template)];
}

/** Only queries are tried, and only on a connected instrument. */
export function canTry(template: string, connected: boolean): boolean {
  return connected && template.includes('?');
}

/** The channels to try on: 1 to the form's count, else the number of names, at least 1. */
export function tryChannelCount(channels: number, names: number): number {
  return Math.max(1, channels > 0 ? channels : names);
}

/** The chosen channel when it is still offered, else the highest. */
export function keptChannel(chosen: number, count: number): number {
  return chosen >= 1 && chosen <= count ? chosen : count;
}

/** The proposed save-as name: the file's base name without .yaml/.yml, then "_copy.yaml". */
export function saveAsProposal(file: string): string {
  const base = file.split(/[\\/]/).pop() || 'SCPI_NEW.yaml';
  return `${base.replace(/\.ya?ml$/i, '')}_copy.yaml`;
}

/** A file choice: the name, two blanks and the file in parentheses; only the file when they are equal. */
export function fileLabel(entry: Pick<ProfileEntry, 'file' | 'name'>): string {
  return entry.name === entry.file || entry.name === '' ? entry.file : `${entry.name}  (${entry.file})`;
}

/** Line and column (from 1) of an offset in the text. */
export function cursorPosition(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, offset);
  const lineStart = before.lastIndexOf('\n') + 1;
  return { line: before.split('\n').length, column: offset - lineStart + 1 };
}

/** Start and end offsets of a whole line (from 1); the end of the text past the last line. */
export function lineRange(text: string, line: number): { start: number; end: number } {
  let start = 0;
  for (let n = 1; n < line; n++) {
    const next = text.indexOf('\n', start);
    if (next < 0) return { start: text.length, end: text.length };
    start = next + 1;
  }
  const end = text.indexOf('\n', start);
  return { start, end: end < 0 ? text.length : end };
}
