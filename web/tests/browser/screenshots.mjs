// @ts-check
// Screenshots of the Calibration & Curves view with the fake shell and pedal, at the window's
// default size (1824 x 1000) and its minimum (1075 x 768), light and dark, for looking at the view.
// Serves dist/ as it is (build it first); writes PNGs to tests/browser/.artifacts/screens/.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { fakeShellScript } from "../fakes/fake-shell.js";
import { startStaticServer } from "./static-server.mjs";

const web = fileURLToPath(new URL("../..", import.meta.url));
const out = `${web}/tests/browser/.artifacts/screens`;
const SIZES = [
  [1824, 1000],
  [1075, 768],
];
/** Which states to draw: the plain view, with Advanced Debug, the open curve editor, the profile grid. */
const STATES = (process.env.HVN_SHOTS ?? "view,debug,editor,profiles").split(",");

async function main() {
  mkdirSync(out, { recursive: true });
  const app = await startStaticServer({ root: `${web}/dist` });
  const browser = await chromium.launch({ executablePath: process.env.HVN_CHROMIUM ?? "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
  try {
    for (const [width, height] of SIZES) {
      for (const colorScheme of /** @type {const} */ (["light", "dark"])) {
        for (const state of STATES) {
          const context = await browser.newContext({ viewport: { width: /** @type {number} */ (width), height: /** @type {number} */ (height) }, colorScheme });
          const page = await context.newPage();
          await page.addInitScript({ content: fakeShellScript({}) });
          await page.addInitScript(() => {
            // A pedal held part-way, so the meters and the live marker show something.
            const fake = /** @type {any} */ (window).__HVN_FAKE__;
            fake.pedal.state.live = { raw: { ch1: 3_500_000, ch2: 10_200_000, ch3: 4_000_000 }, gamepad: { axis_1: 32_767, axis_2: 23_000, axis_3: 16_000 } };
          });
          await page.goto(`${app.url}/dashboard`);
          await page.getByTestId("apply-bar").waitFor();
          await page.waitForFunction(() => /** @type {any} */ (window).__HVN_FAKE__.invokes("read_live_values").length > 2);
          if (state === "debug") await page.getByRole("switch", { name: "Advanced Debug" }).click();
          if (state === "editor") {
            await page.getByRole("button", { name: "Edit the brake curve" }).click();
            await page.getByTestId("curve-editor").waitFor();
            await page.locator('[data-node="8"]').focus();
          }
          if (state === "profiles") await page.getByRole("button", { name: "Profiles" }).click();
          await page.waitForTimeout(300);
          const file = `${out}/${state}-${width}x${height}-${colorScheme}.png`;
          await page.screenshot({ path: file, fullPage: state !== "editor" });
          console.log(file);
          await context.close();
        }
      }
    }
  } finally {
    await browser.close();
    await app.close();
  }
}

await main();
