/**
 * The live brake at rest: the load cell's recent load, steadied over the last half second, and
 * the spring and foot force it stands for under the correction of the setup on the page.
 */
import { sameBuild, travelAtFootForce, type BrakeCorrection, type SolveFrame } from "@/features/brake";
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";

export const RECENT_LOAD_MS = 500;
/** From this many newtons below the configured preload the spring metric says so. */
export const PRELOAD_SHORTFALL_N = 5;

/**
 * The load-cell forces of the last 500 ms. A value is added only when it differs from the one
 * before, so a pedal resting still leaves one sample, which then stands for itself.
 */
export class RecentLoad {
  #samples: { atMs: number; kg: number }[] = [];
  readonly #now: () => number;

  constructor(now: () => number = () => Date.now()) {
    this.#now = now;
  }

  add(kg: number): void {
    if (!Number.isFinite(kg)) return;
    const at = this.#now();
    const last = this.#samples[this.#samples.length - 1];
    if (last && last.kg === kg) return;
    this.#samples.push({ atMs: at, kg });
    // Older samples no longer count; the newest stays as the fallback.
    const keepFrom = this.#samples.findIndex((s) => at - s.atMs < RECENT_LOAD_MS);
    this.#samples = this.#samples.slice(keepFrom < 0 ? this.#samples.length - 1 : keepFrom);
  }

  /** The mean of the samples younger than 500 ms, else the newest one; null before any. */
  mean(): number | null {
    const at = this.#now();
    const young = this.#samples.filter((s) => at - s.atMs < RECENT_LOAD_MS);
    if (young.length === 0) return this.#samples[this.#samples.length - 1]?.kg ?? null;
    return young.reduce((sum, s) => sum + s.kg, 0) / young.length;
  }

  clear(): void {
    this.#samples = [];
  }
}

export interface RestMetrics {
  springN: number;
  footKgf: number;
  status?: string;
}

/**
 * The spring and foot force of a brake at rest, in proportion to its recent load against the
 * correction's rest load. None while the brake is pressed beyond rest, the correction is for
 * another build, or it has no rest load to measure against.
 */
export function restMetrics(recentLoadKg: number | null, correction: BrakeCorrection | null, config: JsonRecord): RestMetrics | null {
  if (recentLoadKg === null || !Number.isFinite(recentLoadKg) || !correction) return null;
  if (!sameBuild(correction.config as unknown as JsonRecord, config)) return null;
  const restLoad = correction.rest.loadCellKgf;
  const preload = config.preload;
  if (!isFiniteNumber(restLoad) || restLoad <= 0 || !isFiniteNumber(preload)) return null;
  const load = Math.max(0, recentLoadKg);
  if (load > restLoad) return null;
  const share = load / restLoad;
  const springN = Math.round(share * preload);
  const shortfall = Math.round(preload - springN);
  return {
    springN,
    footKgf: correction.rest.footKgf * share,
    status: shortfall >= PRELOAD_SHORTFALL_N ? `${shortfall} N under your setup for preload` : undefined,
  };
}

/**
 * The travel where the newest sweep needs the live foot force. Only while the correction that
 * gave the foot force was made for the build on the page: one kept from another build, while the
 * new one is calculated, would move the mechanism with that build's forces. Null otherwise.
 */
export function liveBrakeTravel(correction: BrakeCorrection | null, footKgf: number | null, config: JsonRecord, sweep: unknown): number | null {
  if (!correction || footKgf === null || !sameBuild(correction.config as unknown as JsonRecord, config)) return null;
  const frames = isRecord(sweep) && Array.isArray(sweep.frames) ? (sweep.frames as SolveFrame[]) : null;
  return frames ? travelAtFootForce(frames, footKgf) : null;
}
