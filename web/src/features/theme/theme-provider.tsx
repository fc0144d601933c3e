import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { applyLook, lookOf, readTheme, systemPrefersDark, writeTheme, type Look, type Theme } from "@/features/theme/theme";

interface ThemeContextValue {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  /** What the page shows now: the theme, with "system" resolved when the theme last changed. */
  look: Look;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

const storage = () => window.localStorage;

export function ThemeProvider({
  defaultTheme,
  storageKey,
  children,
}: {
  defaultTheme: Theme;
  storageKey: string;
  children: ReactNode;
}) {
  const [theme, setThemeState] = useState<Theme>(() => readTheme(storage, storageKey, defaultTheme));

  // The system preference is read only when the theme changes, never followed live.
  const look = useMemo(() => lookOf(theme, systemPrefersDark()), [theme]);
  useLayoutEffect(() => {
    applyLook(document.documentElement, look);
  }, [look]);

  const setTheme = useCallback(
    (next: Theme) => {
      writeTheme(storage, storageKey, next);
      setThemeState(next);
    },
    [storageKey],
  );

  const value = useMemo(() => ({ theme, setTheme, look }), [theme, setTheme, look]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const context = useContext(ThemeContext);
  if (!context) throw new Error("useTheme must be used within a ThemeProvider");
  return context;
}
