// @ts-check
// Screenshots of the System & Diagnostics view, the Travel Analyzer, the notices, the dialogs and
// the start screen's USB-access line at the window's default size (1824x1000) and its minimum
// (1075x768), light and dark, written to tests/browser/.artifacts/screens/ for review. Each
// capture also checks that nothing runs off the side of the window.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { until } from "../browser/helpers.mjs";

/** @typedef {import("playwright-core").Page} Page */

const SCREENS = fileURLToPath(new URL("../browser/.artifacts/screens/", import.meta.url));
const SIZES = [
  { name: "default", width: 1824, height: 1000 },
  { name: "minimum", width: 1075, height: 768 },
];
const THEMES = /** @type {const} */ (["light", "dark"]);

const at = (/** @type {number} */ ms) => new Date(Date.now() + ms).toISOString();
const HOUR = 3_600_000;

export const COMMANDS = {
  platform_info: { result: { os: "linux", steamos: false } },
  stats_status: { result: { available: true, consent: true } },
  support_status: { result: { available: true } },
  release_channels_status: { result: { available: true, beta: false } },
  usb_access_status: {
    result: {
      ruleState: "none",
      rule: "# HVN Duziro (Halvorn)\nSUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"a575\", TAG+=\"uaccess\"\n",
      manualCommands:
        "sudo tee /etc/udev/rules.d/70-hvn-duziro.rules > /dev/null <<'HVN_RULE_END'\n# HVN Duziro (Halvorn)\nHVN_RULE_END\nsudo udevadm control --reload-rules\nsudo udevadm trigger --subsystem-match=hidraw --subsystem-match=input --subsystem-match=usb\n",
      pedal: { mode: "normal", hidraw: false, usb: false },
    },
  },
  install_usb_access: { result: { outcome: "notAllowed", detail: "Not authorized (exit code 127)" } },
  support_system_log: {
    result: { text: "[2026-01-01][INFO] started in /home/ann\n".repeat(40), shortened: false, home: "/home/ann", user: "ann", os: "linux", osVersion: "6.1" },
  },
  fetch_notices: {
    result: [
      { id: "w", level: "warning", title: "Firmware 1.2.1 fixes a brake spike", text: "Pedals on 1.2.0 can report a short spike when the brake is released quickly.\nUpdate the firmware to fix it.", start: at(-HOUR), end: at(48 * HOUR), action: { kind: "firmware", label: "Update firmware" } },
      { id: "i", level: "info", title: "New setup guide", text: "The brake tuning guide has new pictures.", start: at(-2 * HOUR), end: at(48 * HOUR), action: { kind: "link", label: "Read the guide", url: "https://www.halvorn.com/guide" } },
    ],
  },
};

const SAVED = [
  {
    name: "Soft spring",
    color: "#3b82f6",
    visible: true,
    countsPerKg: 10_523,
    points: Array.from({ length: 21 }, (_, i) => ({ x: i * 5, yKg: 340 * (i / 20) ** 2.2 })),
  },
  null,
  {
    name: "Hard spring",
    color: "#ec4899",
    visible: true,
    countsPerKg: 10_523,
    points: Array.from({ length: 21 }, (_, i) => ({ x: i * 5, yKg: 360 * (i / 20) ** 1.4 })),
  },
  null,
  null,
];

const SENT = [{ code: "D-ABCD-EFGH", deleteKey: "k", deleteAfter: at(90 * 24 * HOUR), sentAt: at(-HOUR) }];

/**
 * @param {import("../browser/types").TestContext} t
 * @param {string} name
 * @param {(page: Page) => Promise<void>} open shows the state to capture
 * @param {Record<string, import("../fakes/fake-shell").ScriptedAnswer>} [extra] further answers
 */
async function capture(t, name, open, extra = {}) {
  mkdirSync(SCREENS, { recursive: true });
  for (const theme of THEMES) {
    for (const size of SIZES) {
      // A server on the page's own origin, which the page's policy lets it reach.
      const server_info = { result: { url: `${t.app}/configurator/v1`, kind: "remote", problem: null } };
      const page = await t.newPage({ shell: { commands: { ...COMMANDS, server_info, ...extra } }, colorScheme: theme });
      await page.setViewportSize({ width: size.width, height: size.height });
      await page.addInitScript(
        ([plots, sent]) => {
          localStorage.setItem("hvn_saved_plots", plots);
          localStorage.setItem("hvn_sent_diagnostics", sent);
        },
        [JSON.stringify(SAVED), JSON.stringify(SENT)],
      );
      await open(page);
      // Fonts and the last render before the picture.
      await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${name} ${theme} ${size.name}: ${overflow} px wider than the window`);
      await page.screenshot({ path: `${SCREENS}${name}-${size.name}-${theme}.png` });
      await page.close();
    }
  }
}

/** @param {Page} page */
async function connected(page) {
  await page.getByTestId("firmware-version-row").getByText("v1.2.0").waitFor();
}

/**
 * The System & Diagnostics view once the pedal is connected and the notices, fetched a moment
 * after the page starts, push the view down: a click before them could land where its button
 * was.
 * @param {Page} page
 */
async function settledSystemView(page) {
  await connected(page);
  await page.getByTestId("notice").first().waitFor();
}

/** @type {import("../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "screens: System & Diagnostics",
    async run(t) {
      await capture(t, "system", async (page) => {
        await page.goto(`${t.app}/dashboard/system`);
        await connected(page);
        await page.getByTestId("support-code").waitFor();
        await page.getByTestId("usb-access-state").waitFor();
        await page.getByTestId("notice").first().waitFor();
      });
      await capture(t, "system-hardware", async (page) => {
        await page.goto(`${t.app}/dashboard/system`);
        await connected(page);
        await page.getByTestId("usb-access-state").waitFor();
        await page.getByRole("radio", { name: /Fast/ }).waitFor();
        await page.getByText("Hardware Tools").scrollIntoViewIfNeeded();
        await page.getByTestId("usb-access-card").scrollIntoViewIfNeeded();
      });
      const updateOffer = { version: "1.3.0", channel: "stable", notes: "Faster start.", notesByVersion: [], firmware: null, security: false, file: "app.AppImage", installable: true };
      const updateView = (/** @type {Record<string, unknown>} */ status) => ({
        result: { available: true, debug: false, kind: "appImage", autoDownload: true, skipped: null, status, afterUpdate: null },
      });
      await capture(
        t,
        "system-update-downloading",
        async (page) => {
          await page.goto(`${t.app}/dashboard/system`);
          await connected(page);
          await page.getByTestId("update-progress").waitFor();
        },
        { app_update_state: updateView({ state: "downloading", offer: updateOffer, done: 12_400_000, total: 31_000_000 }) },
      );
      await capture(
        t,
        "system-update-refused",
        async (page) => {
          await page.goto(`${t.app}/dashboard/system`);
          await connected(page);
          await page.getByTestId("update-status").filter({ hasText: "refused" }).waitFor();
        },
        { app_update_state: updateView({ state: "refused", version: "1.3.0" }) },
      );
    },
  },
  {
    name: "screens: diagnostics and USB access dialogs",
    async run(t) {
      await capture(t, "diagnostics-dialog", async (page) => {
        await page.goto(`${t.app}/dashboard/system`);
        await settledSystemView(page);
        await page.getByRole("button", { name: "Send diagnostics to HVN" }).click();
        const part = page.getByTestId("diagnostics-part-systemLog");
        await part.getByRole("button", { name: "Show" }).click();
        await page.getByLabel("What happened? (optional)").fill("The brake stops short of 100 %.");
      });
      await capture(t, "usb-access-dialog", async (page) => {
        await page.goto(`${t.app}/dashboard/system`);
        await settledSystemView(page);
        await page.getByTestId("usb-access-card").getByRole("button", { name: "Allow access to the pedal" }).click();
        const dialog = page.getByTestId("usb-access-dialog");
        await dialog.getByRole("button", { name: "Continue" }).click();
        await dialog.getByTestId("usb-access-commands").waitFor();
      });
    },
  },
  {
    name: "screens: Travel Analyzer",
    async run(t) {
      const travel = (/** @type {number} */ notices) => async (/** @type {Page} */ page) => {
        await page.goto(`${t.app}/dashboard/travel`);
        await page.getByTestId("live-label").waitFor();
        // The notices, fetched a moment after the page starts, push the view down first.
        await until(() => page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.invokes("fetch_notices").length > 0), "the notices are fetched");
        await until(async () => (await page.getByTestId("notice").count()) === notices, `${notices} notices show`);
        await page.getByRole("button", { name: "Start Capture" }).click();
        await page.getByRole("button", { name: "Stop Capture" }).waitFor();
        for (let step = 1; step <= 6; step++) {
          await page.evaluate((s) => {
            const raw = /** @type {any} */ (window).__HVN_FAKE__.pedal.state.live.raw;
            raw.ch3 = 1_200_000 + s * 550_000;
            raw.ch2 = 8_793_125 + Math.round(3_800_000 * (s / 10) ** 1.8);
          }, step);
          await page.getByTestId("live-label").filter({ hasText: `ACC: ${step * 10}%` }).waitFor();
        }
        await until(async () => (await page.getByTestId("saved-plot-line").count()) === 2, "the saved plots are drawn");
      };
      await capture(t, "travel", travel(2));
      await capture(t, "travel-without-notices", travel(0), { fetch_notices: { result: [] } });
    },
  },
  {
    name: "screens: the start screen offers USB access",
    async run(t) {
      await capture(t, "start-usb-access", async (page) => {
        await page.goto(`${t.app}/`);
        // The pedal is listed but Linux refuses to open it.
        await page.evaluate(() =>
          /** @type {any} */ (window).__HVN_FAKE__.setAnswer("connect_device", { error: "Could not open device: Permission denied" }),
        );
        await page.getByRole("button", { name: "Connect", exact: true }).click();
        await page.getByTestId("usb-access-needed").getByRole("button", { name: "Allow access to the pedal" }).waitFor();
      });
    },
  },
];
