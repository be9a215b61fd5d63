// A channel reading for the page's tests: fixed values, the output as given.

import type { ChannelState } from '../src/state';

export const channel = (n: number, output: boolean, outputKnown = true): ChannelState => ({
  channel: n,
  voltage: 1,
  current: 0.1,
  vOk: true,
  cOk: true,
  vRaw: '1',
  cRaw: '0.1',
  output,
  outputKnown,
  mode: 'CV',
});
