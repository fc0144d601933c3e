import { useCallback, useState } from "react";

function read(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === "1";
  } catch {
    return false;
  }
}

/** A "1"/"0" setting in local storage; off when missing or unreadable. */
export function useStoredFlag(key: string): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(() => read(key));
  const set = useCallback(
    (next: boolean) => {
      try {
        window.localStorage.setItem(key, next ? "1" : "0");
      } catch {
        // The choice then lasts while the page is open.
      }
      setOn(next);
    },
    [key],
  );
  return [on, set];
}
