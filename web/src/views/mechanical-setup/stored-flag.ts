import { useCallback, useSyncExternalStore } from "react";

function read(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === "1";
  } catch {
    return false;
  }
}

// One value per key for the whole page, so that every view showing a setting of the same key
// (the travel in mm on each pedal tab) shows the same state and follows a change at once.
const values = new Map<string, boolean>();
const listeners = new Map<string, Set<() => void>>();

function valueOf(key: string): boolean {
  let value = values.get(key);
  if (value === undefined) {
    value = read(key);
    values.set(key, value);
  }
  return value;
}

function subscribe(key: string, listener: () => void): () => void {
  let set = listeners.get(key);
  if (!set) {
    set = new Set();
    listeners.set(key, set);
  }
  set.add(listener);
  return () => {
    set.delete(listener);
    // With no view left showing it, the next one reads the stored value afresh.
    if (set.size === 0) {
      listeners.delete(key);
      values.delete(key);
    }
  };
}

function store(key: string, on: boolean): void {
  try {
    window.localStorage.setItem(key, on ? "1" : "0");
  } catch {
    // The choice then lasts while the page is open.
  }
  values.set(key, on);
  for (const listener of [...(listeners.get(key) ?? [])]) listener();
}

/** A "1"/"0" setting in local storage, one state for every view of the same key; off when missing or unreadable. */
export function useStoredFlag(key: string): [boolean, (on: boolean) => void] {
  const on = useSyncExternalStore(
    useCallback((listener: () => void) => subscribe(key, listener), [key]),
    () => valueOf(key),
  );
  const set = useCallback((next: boolean) => store(key, next), [key]);
  return [on, set];
}
