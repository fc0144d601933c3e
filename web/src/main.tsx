import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "@/app";
import "@/index.css";
import { DEFAULT_THEME, THEME_STORAGE_KEY } from "@/features/theme";
import { ThemeProvider } from "@/features/theme";
import { createAppRouter } from "@/router";

const root = document.getElementById("root");
if (!root) throw new Error("The page has no element with the id root");

// The first render is done before the script ends, so the web view's first frame already shows
// the start screen: rendered later, it would wait for the empty page's first frame to be drawn.
const reactRoot = createRoot(root);
flushSync(() =>
  reactRoot.render(
    <StrictMode>
      <ThemeProvider defaultTheme={DEFAULT_THEME} storageKey={THEME_STORAGE_KEY}>
        <App router={createAppRouter()} />
      </ThemeProvider>
    </StrictMode>,
  ),
);
