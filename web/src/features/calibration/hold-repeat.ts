/** Holding a step button: one step at once, then after 400 ms one every 50 ms, ever larger. */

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

interface RepeatTimers {
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (callback: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

const globalTimers: RepeatTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as number),
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as number),
};

export class HoldRepeat {
  private delay: unknown = null;
  private interval: unknown = null;

  constructor(private readonly timers: RepeatTimers = globalTimers) {}

  get holding(): boolean {
    return this.delay !== null || this.interval !== null;
  }

  /** `step` gets the multiplier of each step; a running hold is stopped first. */
  start(step: (multiplier: number) => void): void {
    this.stop();
    step(1);
    this.delay = this.timers.setTimeout(() => {
      this.delay = null;
      let repeat = 0;
      this.interval = this.timers.setInterval(() => {
        repeat += 1;
        step(repeatMultiplier(repeat));
      }, HOLD_INTERVAL_MS);
    }, HOLD_DELAY_MS);
  }

  stop(): void {
    if (this.delay !== null) this.timers.clearTimeout(this.delay);
    if (this.interval !== null) this.timers.clearInterval(this.interval);
    this.delay = null;
    this.interval = null;
  }
}
