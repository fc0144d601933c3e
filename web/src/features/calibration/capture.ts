/** Measuring a channel: what a capture of live readings says, and where it puts a point. */
import { COUNTS_PER_KG } from "@/features/brake";

export const CAPTURE_MS = 1000;
export const MIN_CAPTURE_SAMPLES = 10;
/** A capture is steady when its readings stay within 1 kg of load-cell force. */
export const MAX_CAPTURE_SPREAD = Math.round(1 * COUNTS_PER_KG);

export interface CaptureSummary {
  average: number;
  /** The largest minus the smallest reading. */
  spread: number;
  /** Standard deviation over all readings, dividing by their number. */
  sd: number;
  samples: number;
  tooFew: boolean;
  stable: boolean;
}

export function summarizeCapture(readings: readonly number[]): CaptureSummary {
  const samples = readings.length;
  if (samples === 0) {
    return { average: Number.NaN, spread: Number.NaN, sd: Number.NaN, samples: 0, tooFew: true, stable: false };
  }
  let sum = 0;
  let low = Infinity;
  let high = -Infinity;
  for (const r of readings) {
    sum += r;
    low = Math.min(low, r);
    high = Math.max(high, r);
  }
  const average = sum / samples;
  let squares = 0;
  for (const r of readings) squares += (r - average) ** 2;
  const spread = high - low;
  const tooFew = samples < MIN_CAPTURE_SAMPLES;
  return { average, spread, sd: Math.sqrt(squares / samples), samples, tooFew, stable: !tooFew && spread <= MAX_CAPTURE_SPREAD };
}

export const TOO_FEW_READINGS_TEXT = "The pedal sent too few readings. Check that it is connected, then try again.";

/** What keeps a capture from being used, in the user's words, or null for a good one. */
export function captureProblem(summary: CaptureSummary): string | null {
  if (summary.tooFew) return TOO_FEW_READINGS_TEXT;
  if (summary.stable) return null;
  const moved = (summary.spread / COUNTS_PER_KG).toFixed(2);
  const allowed = (MAX_CAPTURE_SPREAD / COUNTS_PER_KG).toFixed(2);
  return `The reading moved by ${moved} kg while measuring (at most ${allowed} kg is allowed). Keep the pedal still and try again.`;
}

/** The 0 % point from a capture: its average plus three times the margin (the brake's noise). */
export function minPointFromCapture(summary: CaptureSummary, marginSd: number): number {
  return Math.round(summary.average + 3 * marginSd);
}

type Timers = {
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
};

const windowTimers: Timers = {
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

/**
 * Collects the readings handed to `add` for a while, then resolves with their summary. Starting
 * again ends the capture in progress (its promise then resolves with what it had).
 */
export class ReadingCapture {
  private readings: number[] | null = null;
  private finish: (() => void) | null = null;
  private timer: unknown = null;

  constructor(private readonly timers: Timers = windowTimers) {}

  get running(): boolean {
    return this.readings !== null;
  }

  start(durationMs: number = CAPTURE_MS): Promise<CaptureSummary> {
    this.cancel();
    const readings: number[] = [];
    this.readings = readings;
    return new Promise((resolve) => {
      this.finish = () => {
        this.timers.clearTimeout(this.timer);
        this.timer = null;
        this.finish = null;
        if (this.readings === readings) this.readings = null;
        resolve(summarizeCapture(readings));
      };
      this.timer = this.timers.setTimeout(() => this.finish?.(), durationMs);
    });
  }

  add(reading: number): void {
    this.readings?.push(reading);
  }

  cancel(): void {
    this.finish?.();
  }
}
