import type { ConfiguratorClient } from "@/features/configurator/client";
import { isRecord } from "@/lib/records";

/** The longest pause between two solves that an answer may ask for. */
export const MAX_SOLVE_INTERVAL_MS = 10_000;

/** Spaces solve requests as the server asks, shared by every solve queue of one client. */
export class SolvePacer {
  #intervalMs = 0;
  #lastStart = Number.NEGATIVE_INFINITY;
  readonly #now: () => number;

  constructor(now: () => number = () => performance.now()) {
    this.#now = now;
  }

  get intervalMs(): number {
    return this.#intervalMs;
  }

  /** Takes the pacing of a description or a solve answer; anything unusable changes nothing. */
  note(answer: unknown): void {
    if (!isRecord(answer) || !isRecord(answer.pacing)) return;
    const interval = answer.pacing.minSolveIntervalMs;
    if (typeof interval !== "number" || !Number.isFinite(interval) || interval < 0) return;
    this.#intervalMs = Math.min(interval, MAX_SOLVE_INTERVAL_MS);
  }

  /** How long to wait before the next solve may start. */
  waitMs(): number {
    return Math.max(0, this.#lastStart + this.#intervalMs - this.#now());
  }

  started(): void {
    this.#lastStart = this.#now();
  }
}

const pacers = new WeakMap<ConfiguratorClient, SolvePacer>();

/** The pacer of a client, made on first use and kept for the client's life. */
export function pacerFor(client: ConfiguratorClient): SolvePacer {
  let pacer = pacers.get(client);
  if (!pacer) {
    pacer = new SolvePacer();
    pacers.set(client, pacer);
  }
  return pacer;
}
