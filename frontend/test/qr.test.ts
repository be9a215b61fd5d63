import { describe, expect, it } from 'vitest';

import { formatBits, qrMatrix, reedSolomon, versionBits } from '../src/qr';

describe('QR building blocks', () => {
  it('computes Reed-Solomon codewords (1-M "HELLO WORLD" reference)', () => {
    const data = [32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17];
    expect(reedSolomon(data, 10)).toEqual([196, 35, 39, 119, 235, 215, 231, 226, 93, 23]);
  });

  it.each([
    [0, '101010000010010'],
    [1, '101000100100101'],
    [4, '100010111111001'],
    [7, '100101010100000'],
  ])('format bits of level M, mask %s', (mask, bits) => {
    expect(formatBits(mask).toString(2).padStart(15, '0')).toBe(bits);
  });

  it.each([
    [7, '000111110010010100'],
    [8, '001000010110111100'],
    [9, '001001101010011001'],
  ])('version bits of version %s', (version, bits) => {
    expect(versionBits(version).toString(2).padStart(18, '0')).toBe(bits);
  });
});

/** Reads the 15 format bits of both copies back from a symbol. */
function readFormat(m: boolean[][]): [number, number] {
  const n = m.length;
  const at = (x: number, y: number) => (m[y]![x] ? 1 : 0);
  let first = 0;
  let second = 0;
  const firstCells: [number, number][] = [
    ...[0, 1, 2, 3, 4, 5].map((i) => [8, i] as [number, number]),
    [8, 7],
    [8, 8],
    [7, 8],
    ...[9, 10, 11, 12, 13, 14].map((i) => [14 - i, 8] as [number, number]),
  ];
  const secondCells: [number, number][] = [
    ...[0, 1, 2, 3, 4, 5, 6, 7].map((i) => [n - 1 - i, 8] as [number, number]),
    ...[8, 9, 10, 11, 12, 13, 14].map((i) => [8, n - 15 + i] as [number, number]),
  ];
  firstCells.forEach(([x, y], i) => (first |= at(x, y) << i));
  secondCells.forEach(([x, y], i) => (second |= at(x, y) << i));
  return [first, second];
}

describe('qrMatrix', () => {
  it.each([
    ['a', 21], // version 1
    ['https://railmond.example/support', 29], // 32 bytes: version 3
    ['x'.repeat(180), 53], // the most that fits: version 9
  ])('picks the smallest version for %j', (text, size) => {
    const m = qrMatrix(text);
    expect(m).toHaveLength(size);
    expect(m.every((row) => row.length === size)).toBe(true);
  });

  it('refuses a text too long for the versions it knows', () => {
    expect(() => qrMatrix('x'.repeat(181))).toThrow(/too long/);
  });

  it('draws finders, timing, the dark module and matching format copies', () => {
    const m = qrMatrix('https://railmond.example/support');
    const n = m.length;
    const finderRow = [true, true, true, true, true, true, true, false];
    for (const [x0, y0, dx] of [
      [0, 0, 1],
      [n - 1, 0, -1],
      [0, n - 1, 1],
    ] as const) {
      // The top (or bottom) edge of each finder, then its light separator.
      expect(finderRow.map((_, i) => m[y0]![x0 + dx * i])).toEqual(finderRow);
    }
    for (let i = 8; i < n - 8; i++) {
      expect(m[6]![i]).toBe(i % 2 === 0);
      expect(m[i]![6]).toBe(i % 2 === 0);
    }
    expect(m[n - 8]![8]).toBe(true);
    const [first, second] = readFormat(m);
    expect(first).toBe(second);
    const mask = [0, 1, 2, 3, 4, 5, 6, 7].find((k) => formatBits(k) === first);
    expect(mask).toBeDefined();
  });
});
