/**
 * The brake card's correction requests: one per change of the brake's build, 250 ms after the
 * last change, and only the newest request's outcome counts. A failure waits for the next change
 * of the build; it is never retried by itself.
 */
import { buildKey, isBrakeCorrection, type BrakeCorrection } from "@/features/brake";
import { errorMessage, type ConfiguratorClient, type MechanicalConfig } from "@/features/configurator";
import type { SessionTimers } from "@/features/mechanism/session";

export const CORRECTION_DEBOUNCE_MS = 250;

export interface CorrectionState {
  correction: BrakeCorrection | null;
  error: string | null;
  calculating: boolean;
}

const browserTimers: SessionTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class CorrectionRequests {
  #state: CorrectionState;
  #lastKey: string | null;
  #timer: unknown = null;
  #generation = 0;
  readonly #listeners = new Set<() => void>();
  readonly #client: Pick<ConfiguratorClient, "correction">;
  readonly #timers: SessionTimers;
  readonly #onKept: (correction: BrakeCorrection | null) => void;

  constructor(
    client: Pick<ConfiguratorClient, "correction">,
    kept: unknown,
    onKept: (correction: BrakeCorrection | null) => void = () => undefined,
    timers: SessionTimers = browserTimers,
  ) {
    this.#client = client;
    this.#timers = timers;
    this.#onKept = onKept;
    const correction = isBrakeCorrection(kept) ? (kept as unknown as BrakeCorrection) : null;
    this.#state = { correction, error: null, calculating: false };
    this.#lastKey = correction ? buildKey(correction.config) : null;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSnapshot = (): CorrectionState => this.#state;

  /** The shown configuration changed; a new build asks again after the pause. */
  configChanged(config: MechanicalConfig): void {
    const key = buildKey(config);
    if (key === this.#lastKey && this.#timer === null) return;
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
    if (key === this.#lastKey) return;
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = null;
      this.#request(key, config);
    }, CORRECTION_DEBOUNCE_MS);
  }

  stop(): void {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
    this.#generation++;
  }

  #request(key: string, config: MechanicalConfig): void {
    this.#lastKey = key;
    const generation = ++this.#generation;
    this.#set({ calculating: true });
    this.#client.correction({ config }).then(
      (correction) => {
        if (generation !== this.#generation) return;
        this.#set({ correction, error: null, calculating: false });
        this.#onKept(correction);
      },
      (error: unknown) => {
        if (generation !== this.#generation) return;
        this.#set({ correction: null, error: errorMessage(error), calculating: false });
        this.#onKept(null);
      },
    );
  }

  #set(change: Partial<CorrectionState>): void {
    this.#state = { ...this.#state, ...change };
    for (const listener of [...this.#listeners]) listener();
  }
}
