/** How often the live readings are polled while the window does not have the focus. */
import type { KeyStore } from "@/lib/key-store";

export const BACKGROUND_REFRESH_KEY = "hvnBackgroundRefreshHz";

/** 0 follows the animation frame ("Full"). */
export type BackgroundRefreshHz = 0 | 30 | 10;

export const DEFAULT_BACKGROUND_REFRESH_HZ: BackgroundRefreshHz = 10;

export const BACKGROUND_REFRESH_OPTIONS: readonly { value: BackgroundRefreshHz; label: string }[] = [
  { value: 0, label: "Full" },
  { value: 30, label: "30 Hz" },
  { value: 10, label: "10 Hz (default)" },
];

export function readBackgroundRefreshHz(storage: Pick<KeyStore, "getItem">): BackgroundRefreshHz {
  try {
    const stored = storage.getItem(BACKGROUND_REFRESH_KEY);
    if (stored === null) return DEFAULT_BACKGROUND_REFRESH_HZ;
    const value = Number(stored);
    return value === 0 || value === 30 || value === 10 ? value : DEFAULT_BACKGROUND_REFRESH_HZ;
  } catch {
    return DEFAULT_BACKGROUND_REFRESH_HZ;
  }
}

export function writeBackgroundRefreshHz(storage: Pick<KeyStore, "setItem">, hz: BackgroundRefreshHz): void {
  try {
    storage.setItem(BACKGROUND_REFRESH_KEY, String(hz));
  } catch {
    // The choice then only lasts until the page reloads.
  }
}
