// The channel the setpoint editor works on; the strips highlight it.

import { type Dispose, Emitter } from './emitter';

export class Selection {
  private value = 1;
  private readonly changes = new Emitter<{ selected: number }>('channel selection');

  get channel(): number {
    return this.value;
  }

  select(channel: number): void {
    if (channel === this.value) return;
    this.value = channel;
    this.changes.emit('selected', channel);
  }

  subscribe(fn: () => void): Dispose {
    return this.changes.on('selected', fn);
  }
}
