/**
 * Whether the configurator server answers: one check when started, then again every
 * 300,000 ms while it answers and every 30,000 ms while it does not. One failed check after a
 * good one is tolerated, so a single lost request does not hide the Mechanical Setup page.
 */
import type { ConfiguratorClient, ConfiguratorDescription } from "@/features/configurator/client";
import { errorMessage } from "@/features/configurator/errors";
import { pacerFor } from "@/features/configurator/pacer";

export const RECHECK_AVAILABLE_MS = 300_000;
export const RECHECK_UNAVAILABLE_MS = 30_000;

export type ConfiguratorAvailability =
  | { state: "checking" }
  | { state: "available"; backend: ConfiguratorClient; meta: ConfiguratorDescription }
  | { state: "unavailable"; reason: string };

export type ClientFactory = () => Promise<ConfiguratorClient>;

export interface CheckerTimers {
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserTimers: CheckerTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class AvailabilityChecker {
  #availability: ConfiguratorAvailability = { state: "checking" };
  #failures = 0;
  #run = 0;
  #timer: unknown = null;
  #active = false;
  readonly #listeners = new Set<() => void>();
  readonly #factory: ClientFactory;
  readonly #timers: CheckerTimers;

  constructor(factory: ClientFactory, timers: CheckerTimers = browserTimers) {
    this.#factory = factory;
    this.#timers = timers;
  }

  get availability(): ConfiguratorAvailability {
    return this.#availability;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSnapshot = (): ConfiguratorAvailability => this.#availability;

  /** Starts checking (again after a stop). */
  start(): void {
    this.#active = true;
    void this.check();
  }

  /** Cancels the timer; the check under way is ignored when it ends. */
  stop(): void {
    this.#active = false;
    this.#run++;
    this.#cancelTimer();
  }

  /** Runs a check at once; one still under way is ignored when it ends. */
  readonly recheck = (): void => {
    if (this.#active) void this.check();
  };

  async check(): Promise<void> {
    const run = ++this.#run;
    this.#cancelTimer();
    let result: ConfiguratorAvailability;
    try {
      const backend = await this.#factory();
      const meta = await backend.meta();
      pacerFor(backend).note(meta);
      result = { state: "available", backend, meta };
    } catch (error) {
      result = { state: "unavailable", reason: errorMessage(error) };
    }
    if (run !== this.#run || !this.#active) return;

    const shown = this.#availability;
    let next: ConfiguratorAvailability = result;
    let tolerated = false;
    if (result.state === "available") {
      this.#failures = 0;
    } else {
      tolerated = shown.state === "available" && this.#failures === 0;
      if (tolerated) next = shown;
      this.#failures++;
    }

    if (tolerated && result.state === "unavailable") {
      console.warn(`[Configurator] HVN server didn't answer once, asking again soon: ${result.reason}`);
    } else if (result.state !== shown.state) {
      const text =
        result.state === "available"
          ? `HVN server answers (model ${result.meta.modelVersion})`
          : `HVN server unavailable: ${result.reason}`;
      console.info(`[Configurator] ${text}`);
    }

    if (next !== shown) {
      this.#availability = next;
      for (const listener of [...this.#listeners]) listener();
    }
    this.#timer = this.#timers.setTimeout(
      () => void this.check(),
      result.state === "available" ? RECHECK_AVAILABLE_MS : RECHECK_UNAVAILABLE_MS,
    );
  }

  #cancelTimer(): void {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }
}
