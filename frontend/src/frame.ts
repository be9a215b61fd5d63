// Redraws once per animation frame. Measurements, ticks and connection
// records can arrive several times between two frames; drawing each of them
// would write the page (and make the browser lay it out) for values nobody
// sees. A view asks for a redraw; the frame draws the latest state once.

import type { Dispose } from './emitter';

/** The browser's frame clock; tests give their own. */
export interface FrameClock {
  request(fn: () => void): number;
  cancel(id: number): void;
}

export const animationFrames: FrameClock = {
  request: (fn) => requestAnimationFrame(() => fn()),
  cancel: (id) => cancelAnimationFrame(id),
};

export class FrameBatch {
  private pending: number | null = null;

  constructor(
    private readonly draw: () => void,
    private readonly clock: FrameClock = animationFrames,
  ) {}

  /** Draws at the next frame; asking again before it changes nothing. */
  readonly schedule = (): void => {
    if (this.pending !== null) return;
    this.pending = this.clock.request(() => {
      this.pending = null;
      this.draw();
    });
  };

  /** Draws now (a structure changed, or the user acted); a frame already asked for is dropped. */
  readonly now = (): void => {
    this.cancel();
    this.draw();
  };

  /** Drops the frame asked for, if any. */
  readonly cancel: Dispose = () => {
    if (this.pending === null) return;
    this.clock.cancel(this.pending);
    this.pending = null;
  };
}
