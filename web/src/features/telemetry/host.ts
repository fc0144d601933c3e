/** What the telemetry engine needs from its surroundings; the page's own unless a test gives others. */
import { pageStorage, type KeyStore } from "@/lib/key-store";
import type { PedalFirmware } from "@/features/pedal";
import { appVersion, invoke, type Invoke } from "@/lib/shell";
import { reportPedalToStats } from "@/features/stats";

export interface TelemetryHost {
  invoke: Invoke;
  appVersion: () => Promise<string>;
  /** A monotonic clock in milliseconds. */
  now: () => number;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  requestFrame: (callback: () => void) => unknown;
  cancelFrame: (handle: unknown) => void;
  /** The document is hidden (minimised, another workspace). */
  isHidden: () => boolean;
  /** The window has the keyboard focus. */
  hasFocus: () => boolean;
  storage: KeyStore;
  reportPedal: (firmware: PedalFirmware | null) => void;
}

export function pageHost(): TelemetryHost {
  return {
    invoke,
    appVersion,
    now: () => performance.now(),
    setTimeout: (callback, ms) => window.setTimeout(callback, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
    requestFrame: (callback) => window.requestAnimationFrame(() => callback()),
    cancelFrame: (handle) => window.cancelAnimationFrame(handle as number),
    isHidden: () => document.hidden,
    hasFocus: () => document.hasFocus(),
    storage: pageStorage,
    reportPedal: reportPedalToStats,
  };
}
