import { describe, expect, it } from 'vitest';

import { channelColour, channelTitle, channelTitles } from '../src/channels';

const channels = [
  { channel: 1, name: 'CH1', label: 'VDD1' },
  { channel: 2, name: 'OUT2', label: '' },
];

describe('channel titles', () => {
  it.each([
    [1, 'CH1 · VDD1'],
    [2, 'OUT2'],
    [7, 'CH7'], // not in the device's list
  ])('channel %s is "%s"', (channel, title) => expect(channelTitle(channel, channels)).toBe(title));

  it('joins several titles with commas', () => {
    expect(channelTitles([2, 1], channels)).toBe('OUT2, CH1 · VDD1');
    expect(channelTitles([], channels)).toBe('');
  });
});

describe('channel colours', () => {
  it('cycles through four colours, channel 5 like channel 1', () => {
    expect([1, 2, 3, 4, 5, 8].map(channelColour)).toEqual([
      '#f2b233',
      '#35c2d1',
      '#b58cff',
      '#78d68a',
      '#f2b233',
      '#78d68a',
    ]);
  });
});
