// Builds the small bench page on which the browser tests drive the leave guard and the telemetry
// provider's profile operations where the page itself offers no way yet, and the page's own views
// slowed on purpose. It is never part of the app.
import { fileURLToPath } from "node:url";
import { mergeConfig } from "vite";
import base from "../../../vite.config.ts";

export default mergeConfig(base, {
  root: fileURLToPath(new URL("../../..", import.meta.url)),
  publicDir: false,
  build: {
    outDir: fileURLToPath(new URL("../.harness-dist", import.meta.url)),
    emptyOutDir: true,
    rolldownOptions: { input: fileURLToPath(new URL("./index.html", import.meta.url)) },
  },
});
