import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "@/app";
import "@/index.css";
import { DEFAULT_THEME, THEME_STORAGE_KEY } from "@/features/theme";
import { ThemeProvider } from "@/features/theme";
import { createAppRouter } from "@/router";

const root = document.getElementById("root");
if (!root) throw new Error("The page has no element with the id root");

createRoot(root).render(
  <StrictMode>
    <ThemeProvider defaultTheme={DEFAULT_THEME} storageKey={THEME_STORAGE_KEY}>
      <App router={createAppRouter()} />
    </ThemeProvider>
  </StrictMode>,
);
