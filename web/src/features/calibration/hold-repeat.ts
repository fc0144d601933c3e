/**
 * Holding a step button: one step at once, then after 400 ms one every 50 ms, ever larger. The
 * repeats follow the time held, not the ticks counted: a page too busy to tick every 50 ms takes
 * the steps that fell due since its last tick at once, and lands where a quick page does.
 */

export const HOLD_DELAY_MS = 400;
export const HOLD_INTERVAL_MS = 50;

/** The multiplier of the n-th repeat (1-based): 1, then 2 from the 11th, 5, 15 and 50 from the 41st. */
export function repeatMultiplier(repeat: number): number {
  if (repeat <= 10) return 1;
  if (repeat <= 20) return 2;
  if (repeat <= 30) return 5;
  if (repeat <= 40) return 15;
  return 50;
}

/** The repeats due after holding for `heldMs`: the n-th falls due at 400 + 50 x n ms. */
export function repeatsDue(heldMs: number): number {
  return Math.max(0, Math.floor((heldMs - HOLD_DELAY_MS) / HOLD_INTERVAL_MS));
}

interface RepeatTimers {
  now: () => number;
  setInterval: (callback: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

const globalTimers: RepeatTimers = {
  now: () => performance.now(),
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as number),
};

export class HoldRepeat {
  private interval: unknown = null;

  constructor(private readonly timers: RepeatTimers = globalTimers) {}

  get holding(): boolean {
    return this.interval !== null;
  }

  /** `step` gets the multiplier of each step; a running hold is stopped first. */
  start(step: (multiplier: number) => void): void {
    this.stop();
    const pressed = this.timers.now();
    let taken = 0;
    step(1);
    const interval = this.timers.setInterval(() => {
      const due = repeatsDue(this.timers.now() - pressed);
      // A step that ends the hold ends the catching up too.
      while (taken < due && this.interval === interval) {
        taken += 1;
        step(repeatMultiplier(taken));
      }
    }, HOLD_INTERVAL_MS);
    this.interval = interval;
  }

  stop(): void {
    if (this.interval !== null) this.timers.clearInterval(this.interval);
    this.interval = null;
  }
}
