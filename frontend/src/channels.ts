// How channels are named and coloured everywhere on the page.

import type { ChannelInfo } from './state';

/** Amber, cyan, violet, green: channel 5 takes channel 1's colour again. */
export const CHANNEL_COLOURS = ['#f2b233', '#35c2d1', '#b58cff', '#78d68a'] as const;

/** Signal colours: near the limit, at the limit, constant voltage. */
export const SIGNAL = { near: '#f0b429', limit: '#e5484d', cv: '#3fb950' } as const;

export function channelColour(channel: number): string {
  const n = CHANNEL_COLOURS.length;
  return CHANNEL_COLOURS[(((channel - 1) % n) + n) % n]!;
}

type Channels = readonly Pick<ChannelInfo, 'channel' | 'name' | 'label'>[];

/** The channel's name from the device info, "CH" and its number when unknown. */
export function channelName(channel: number, channels: Channels): string {
  return channels.find((c) => c.channel === channel)?.name || `CH${channel}`;
}

/** Name, then " · " and the label when the channel has one. */
export function channelTitle(channel: number, channels: Channels): string {
  const name = channelName(channel, channels);
  const label = channels.find((c) => c.channel === channel)?.label;
  return label ? `${name} · ${label}` : name;
}

/** Titles of several channels joined by ", ". */
export function channelTitles(list: readonly number[], channels: Channels): string {
  return list.map((ch) => channelTitle(ch, channels)).join(', ');
}
