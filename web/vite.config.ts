import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { readBuildSettings } from "./build-settings.ts";

const settings = readBuildSettings();

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
    include: ["tests/unit/**/*.test.{ts,tsx}", "tests/features/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    restoreMocks: true,
    // Worker threads, half as many as there are cores: the same run costs a third less CPU than
    // child processes on every core, for a few seconds more.
    pool: "threads",
    maxWorkers: "50%",
    unstubGlobals: true,
  },
});
