/**
 * How the live pedal drives the Mechanical Setup page's virtual mechanism: which output belongs
 * to which pedal, when the live pedal may be followed, positions between calibration points, the
 * travel of a foot force and a smoothing filter for the shown foot force.
 */
import { useCallback, useState } from "react";
import { OUTPUT_MAX, TOP_LIMIT } from "@/features/brake/brake-model";
import type { PedalWord } from "@/features/brake/brake-storage";
import type { Compatibility, ConnectionStatus, GamepadValues } from "@/features/pedal";

export const LIVE_PREVIEW_KEY = "hvnBetaLivePreview";

export function pedalOutput(pedal: PedalWord, gamepad: GamepadValues): number {
  switch (pedal) {
    case "clutch":
      return gamepad.axis_1;
    case "brake":
      return gamepad.axis_2;
    case "throttle":
      return gamepad.axis_3;
  }
}

export function outputPercent(value: number): { percent: number; percentText: string; rounded: number } {
  const percent = Math.min(100, Math.max(0, (value / OUTPUT_MAX) * 100));
  return { percent, percentText: `${percent.toFixed(2)}%`, rounded: Math.round(value) };
}

/** A bad compatibility stops the following; an unknown one does not. */
export function canFollowLivePedal(status: ConnectionStatus, compatibility: Compatibility | null): boolean {
  return status === "connected" && (compatibility === null || compatibility.ok);
}

/** Where a reading lies between the calibration's 0 % and 100 % points, 0 to 1. */
export function positionBetween(reading: number, start: number, span: number): number {
  if (span <= 0 || reading < start || reading >= TOP_LIMIT) return 0;
  return Math.min(1, (reading - start) / span);
}

export interface SolveFrame {
  footKgf: number;
  travelDeg: number;
}

/** The travel at which the solved frames (in rising order of force) reach a foot force. */
export function travelAtFootForce(frames: readonly SolveFrame[] | null | undefined, footKgf: number): number | null {
  if (!frames || frames.length === 0) return null;
  const first = frames[0] as SolveFrame;
  if (footKgf <= first.footKgf) return first.travelDeg;
  const last = frames[frames.length - 1] as SolveFrame;
  if (footKgf > last.footKgf) return last.travelDeg;
  // The first frame whose force reaches the target.
  let low = 0;
  let high = frames.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if ((frames[mid] as SolveFrame).footKgf >= footKgf) high = mid;
    else low = mid + 1;
  }
  const upper = frames[low] as SolveFrame;
  const lower = frames[low - 1] ?? upper;
  if (upper.footKgf === lower.footKgf) return lower.travelDeg;
  return lower.travelDeg + ((footKgf - lower.footKgf) / (upper.footKgf - lower.footKgf)) * (upper.travelDeg - lower.travelDeg);
}

function readLivePreview(): boolean {
  try {
    return window.localStorage.getItem(LIVE_PREVIEW_KEY) === "1";
  } catch {
    return false;
  }
}

/** Whether the Mechanical Setup page follows the live pedal, kept in local storage. */
export function useLivePreviewSwitch(): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(readLivePreview);
  const set = useCallback((next: boolean) => {
    try {
      window.localStorage.setItem(LIVE_PREVIEW_KEY, next ? "1" : "0");
    } catch {
      // The choice then lasts only while the page is open.
    }
    setOn(next);
  }, []);
  return [on, set];
}

// ---- foot force smoothing ----------------------------------------------------------------------

interface SmoothingState {
  footKgf: number;
  filteredKgf: number;
  rateKgfPerS: number;
  atMs: number;
}

const MIN_CUTOFF_HZ = 1;
const SPEED_COEFFICIENT = 1;
const DERIVATIVE_CUTOFF_HZ = 1;
/** Below it the filtered force is shown, from 5 kgf on the raw one, blended in between. */
const FILTERED_UP_TO_KGF = 3;
const RAW_FROM_KGF = 5;

const alpha = (cutoffHz: number, dtS: number) => 1 / (1 + 1 / (2 * Math.PI * cutoffHz) / dtS);

/**
 * A one-euro filter on the shown foot force that fades out above 3 kgf: steady while the foot
 * rests lightly on the pedal, without lag once it presses.
 */
export function createFootForceSmoother(now: () => number = () => performance.now()) {
  let state: SmoothingState | null = null;
  let cache: { input: number; smoothed: number } | null = null;

  return function smooth(footKgf: number | null): number | null {
    if (footKgf === null) {
      state = null;
      cache = null;
      return null;
    }
    const at = now();
    if (cache && state && cache.input === footKgf && at - state.atMs < 10) return cache.smoothed;

    let filtered: number;
    let rate: number;
    const dt = state ? (at - state.atMs) / 1000 : Number.NaN;
    if (state && dt === 0) {
      filtered = state.filteredKgf;
      rate = state.rateKgfPerS;
    } else if (!state || !(dt > 0) || dt >= 1) {
      filtered = footKgf;
      rate = 0;
    } else {
      rate = state.rateKgfPerS + alpha(DERIVATIVE_CUTOFF_HZ, dt) * ((footKgf - state.filteredKgf) / dt - state.rateKgfPerS);
      const cutoff = MIN_CUTOFF_HZ + SPEED_COEFFICIENT * Math.abs(rate);
      filtered = state.filteredKgf + alpha(cutoff, dt) * (footKgf - state.filteredKgf);
    }
    const weight = Math.min(1, Math.max(0, (RAW_FROM_KGF - footKgf) / (RAW_FROM_KGF - FILTERED_UP_TO_KGF)));
    const shown = footKgf + weight * (filtered - footKgf);
    state = { footKgf: shown, filteredKgf: filtered, rateKgfPerS: rate, atMs: at };
    cache = { input: footKgf, smoothed: shown };
    return shown;
  };
}

/** The page's one smoother of the shown foot force. */
export const smoothFootForce = createFootForceSmoother();
