export type Theme = "light" | "dark" | "system";
export type Look = "light" | "dark";

export const THEME_STORAGE_KEY = "hvn_theme";
export const DEFAULT_THEME: Theme = "system";

export function isTheme(value: unknown): value is Theme {
  return value === "light" || value === "dark" || value === "system";
}

/** The stored theme; a missing, unknown or unreadable value gives the default. */
export function readTheme(storage: () => Pick<Storage, "getItem">, key: string, fallback: Theme): Theme {
  try {
    const value = storage().getItem(key);
    return isTheme(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

export function writeTheme(storage: () => Pick<Storage, "setItem">, key: string, theme: Theme): void {
  try {
    storage().setItem(key, theme);
  } catch {
    // The choice then lasts for this page load only.
  }
}

export function systemPrefersDark(): boolean {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export function lookOf(theme: Theme, prefersDark: boolean): Look {
  if (theme === "system") return prefersDark ? "dark" : "light";
  return theme;
}

/** The toggle leaves "system" for the opposite of what the system shows now. */
export function toggledTheme(theme: Theme, prefersDark: boolean): Look {
  return lookOf(theme, prefersDark) === "dark" ? "light" : "dark";
}

/** Puts exactly one of the classes "light" and "dark" on the document root. */
export function applyLook(root: HTMLElement, look: Look): void {
  root.classList.remove("light", "dark");
  root.classList.add(look);
}
