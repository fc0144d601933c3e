import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { readBuildSettings } from "./build-settings.ts";
import { bundledLicences } from "./scripts/bundled-licences.mjs";

const settings = readBuildSettings();

// The start screen's logo and its headings' font (the Latin part) are fetched beside the main
// script. The web view draws the first frame of a page with as little content as the start
// screen only once nothing it shows is still loading: fetched when the first render asks for
// them, they would hold that frame back.
function preloadStartScreen(): Plugin {
  return {
    name: "hvn-preload-start-screen",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, { bundle }) {
        const font = Object.keys(bundle ?? {}).find((name) => /\/russo-one-latin-400-normal-[^/]*\.woff2$/.test(name));
        if (!font) throw new Error("The start screen's heading font is not in the bundle");
        return [
          { tag: "link", attrs: { rel: "preload", href: "/hvn.svg", as: "image" }, injectTo: "head" },
          { tag: "link", attrs: { rel: "preload", href: `/${font}`, as: "font", type: "font/woff2", crossorigin: "" }, injectTo: "head" },
        ];
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), preloadStartScreen(), bundledLicences()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  define: {
    __HVN_BUILD__: JSON.stringify(settings),
  },
  // The development build is served here; the shell loads it instead of the embedded page.
  server: { host: "localhost", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page runs from memory inside the app; source maps would only add bytes to it.
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/support/setup.ts"],
    // A safety net for a test that would hang (the waits inside it have their own, shorter one),
    // never what decides a test on a busy machine.
    testTimeout: 60_000,
    restoreMocks: true,
    // Worker threads, half as many as there are cores: the same run costs a third less CPU than
    // child processes on every core, for a few seconds more.
    pool: "threads",
    maxWorkers: "50%",
    unstubGlobals: true,
  },
});
