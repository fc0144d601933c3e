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
/**
 * Which states to draw: the plain view, with Advanced Debug, the open curve editor, the profile
 * grid, the wizard (its first and its throttle step), the export, import and share dialogs.
 */
const STATES = (process.env.HVN_SHOTS ?? "view,debug,editor,profiles,wizard,wizard-throttle,export,import,share").split(",");
const SHARED = JSON.stringify([
  { code: "S-2345-6789", deleteKey: "k".repeat(20), expires: "2027-06-01T00:00:00Z", kind: "profile", name: "Wet night curves for the long GT3 stint", sharedAt: "2026-12-16T03:00:00.000Z" },
  { code: "S-ABCD-WXYZ", deleteKey: "k".repeat(20), expires: "2027-06-01T00:00:00Z", kind: "profile", name: "Rally", sharedAt: "2026-12-10T03:00:00.000Z" },
]);

async function main() {
  mkdirSync(out, { recursive: true });
  const app = await startStaticServer({ root: `${web}/dist` });
  const browser = await chromium.launch({ executablePath: process.env.HVN_CHROMIUM ?? "/usr/bin/chromium-headless-shell", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
  try {
    for (const [width, height] of SIZES) {
      for (const colorScheme of /** @type {const} */ (["light", "dark"])) {
        for (const state of STATES) {
          const context = await browser.newContext({ viewport: { width: /** @type {number} */ (width), height: /** @type {number} */ (height) }, colorScheme });
          const page = await context.newPage();
          const shares = { shares_available: { result: true }, share_create: { result: { code: "S-2345-6789", deleteKey: "k".repeat(20), expires: "2027-06-01T00:00:00Z" } } };
          await page.addInitScript({ content: fakeShellScript({ commands: shares }) });
          await page.addInitScript(
            ([wizard, shared]) => {
              if (!wizard) localStorage.setItem("hvn_skip_wizard", "true");
              localStorage.setItem("hvnBackgroundRefreshHz", "0");
              localStorage.setItem("hvnSharedCodes", shared);
            },
            /** @type {[boolean, string]} */ ([state.startsWith("wizard"), SHARED]),
          );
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
          if (state === "wizard-throttle") {
            await page.getByRole("button", { name: "Start Calibration" }).click();
            // A capture may get too few readings on a loaded machine: measure again, as a user would.
            for (const [button, next] of [["Set Base Minimums", "Remove Brake Slack"], ["Set Brake Deadzone", "Throttle Limit"]]) {
              while (!(await page.getByText(/** @type {string} */ (next)).isVisible())) {
                await page.getByRole("button", { name: button }).click();
                await page.getByRole("button", { name: "Measuring..." }).waitFor({ state: "detached" });
              }
            }
          }
          if (state === "export") await page.getByRole("button", { name: "Export" }).click();
          if (state === "share") {
            await page.getByRole("button", { name: "Export" }).click();
            await page.getByRole("button", { name: "Share as code" }).click();
          }
          if (state === "import") {
            const file = JSON.stringify({ type: "hvn_profile", metadata: { pedalUid: "303132333435363738393A3B", firmware: "1.1.0" }, software: { clutch: { curve: Array(17).fill(0), calibration: { offset: 1, scale: 2 } } } });
            await page.getByTestId("profile-file-input").setInputFiles({ name: "P.hvn", mimeType: "application/octet-stream", buffer: Buffer.from(file) });
            await page.getByTestId("import-dialog").waitFor();
          }
          await page.waitForTimeout(300);
          const file = `${out}/${state}-${width}x${height}-${colorScheme}.png`;
          await page.screenshot({ path: file, fullPage: state === "view" || state === "debug" || state === "profiles" });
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
