// @ts-check
// Browser tests of the page around the pedal's settings, with the fake shell and its fake pedal:
// the notices above the dashboard, USB access on Linux, statistics consent, diagnostics for
// support, the pedal response cards and the Travel Analyzer.
import assert from "node:assert/strict";
import { until, watchFor } from "../../browser/helpers.mjs";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("../../fakes/fake-shell").FakeShellConfig} FakeShellConfig */

/** @param {Page} page @param {string} cmd @returns {Promise<any[]>} */
const invokes = (page, cmd) =>
  page.evaluate((c) => /** @type {any} */ (window).__HVN_FAKE__.invokes(c).map((/** @type {any} */ x) => x.args), cmd);

/** @param {Page} page @param {string} cmd @param {import("../../fakes/fake-shell").ScriptedAnswer} answer */
const setAnswer = (page, cmd, answer) =>
  page.evaluate(([c, a]) => /** @type {any} */ (window).__HVN_FAKE__.setAnswer(c, a), /** @type {const} */ ([cmd, answer]));

/** @param {Page} page @returns {Promise<string[]>} */
const shownNotices = (page) =>
  page.locator("[data-testid=notice]").evaluateAll((els) => els.map((e) => e.getAttribute("data-notice-id") ?? ""));

const LINUX = { platform_info: { result: { os: "linux", steamos: false } } };
/** A server on the page's own origin, which the page's policy lets it reach. @param {string} origin */
const server = (origin) => ({ server_info: { result: { url: `${origin}/configurator/v1`, kind: "remote", problem: null } } });

/** @param {number} offsetMs */
const at = (offsetMs) => new Date(Date.now() + offsetMs).toISOString();
const HOUR = 3_600_000;

/**
 * @param {string} id @param {Record<string, unknown>} [extra]
 */
const notice = (id, extra = {}) => ({
  id,
  level: "info",
  title: `Title ${id}`,
  text: `Text of ${id}\nsecond line`,
  start: at(-HOUR),
  end: at(24 * HOUR),
  ...extra,
});

/** The cards' texts on Linux, by the rule state the back end reports. */
const RULE_STATES = [
  { ruleState: "none", text: "Access to HVN pedals isn't set up. The app can't open the pedal without it.", button: "Allow access to the pedal" },
  {
    ruleState: "outdated",
    text: "Access to HVN pedals is set up with an older rule. Update it so games see the pedals as a controller.",
    button: "Update access",
  },
  { ruleState: "current", text: "Access to HVN pedals is set up.", button: null },
];

const usbStatus = (/** @type {string} */ ruleState, pedal = /** @type {unknown} */ (null)) => ({
  ruleState,
  rule: "# HVN rule\nSUBSYSTEM==\"hidraw\"\n",
  manualCommands: "sudo tee /etc/udev/rules.d/70-hvn-duziro.rules > /dev/null <<'HVN_RULE_END'\n",
  pedal,
});

/** Every way an install can end, with what the dialog says and whether it offers the commands. */
const OUTCOMES = [
  {
    answer: { result: { outcome: "installed", detail: "exit code 0" } },
    text: "Access is set up. If the pedal still can't be opened, unplug it and plug it back in.",
    commands: false,
  },
  { answer: { result: { outcome: "cancelled", detail: "exit code 126" } }, text: "Access wasn't set up: the password prompt was cancelled.", commands: false },
  {
    answer: { result: { outcome: "notAllowed", detail: "exit code 127" } },
    text: "Linux didn't allow it: the password wasn't accepted, or no password prompt could be shown (exit code 127). You can run the commands below in a terminal instead.",
    commands: true,
  },
  {
    answer: { result: { outcome: "noPkexec", detail: "No such file" } },
    text: "This Linux has no pkexec, so the app can't ask for the password. Run the commands below in a terminal instead.",
    commands: true,
  },
  {
    answer: { result: { outcome: "failed", detail: "mv: denied (exit code 1)" } },
    text: "Setting up access failed (mv: denied (exit code 1)). You can run the commands below in a terminal instead.",
    commands: true,
  },
  { answer: { error: "The blocking task failed" }, text: "The blocking task failed", commands: true },
];

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "notices: checked, targeted, ordered, expired and closed",
    async run(t) {
      // The important notice ends in an hour: the test moves the page's clock past it.
      const notices = [
        notice("imp", { level: "important", end: at(HOUR) }),
        notice("warn", { level: "warning", action: { kind: "firmware", label: "Update firmware" } }),
        notice("info-new", { start: at(-HOUR / 2), action: { kind: "link", label: "Read more", url: "https://example.com/x" } }),
        notice("info-old", { start: at(-3 * HOUR) }),
        notice("linux-only", { start: at(-2 * HOUR), targets: { os: ["linux"] }, action: { kind: "link", label: "Read", url: "https://www.halvorn.com/n" } }),
        notice("windows-only", { start: at(0), targets: { os: ["windows"] } }),
        notice("standalone", { start: at(0), targets: { builds: ["standalone"] } }),
        notice("fw-old", { start: at(0), targets: { firmware: { max: "1.1.9" } } }),
        notice("fw-now", { start: at(-4 * HOUR), targets: { firmware: { min: "1.2.0", max: "1.2.0" } } }),
        notice("app-future", { start: at(0), targets: { app: { min: "9.0" } } }),
        notice("bad", { title: "" }),
        notice("update", { start: at(0), action: { kind: "appUpdate", label: "Update" }, level: "important", end: at(-1) }),
        "not a notice",
      ];
      const page = await t.newPage({ shell: { commands: { ...LINUX, ...server(t.app), fetch_notices: { result: notices } } } });
      /** @type {string[]} */
      const warnings = [];
      page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
      await page.clock.install();
      await page.goto(`${t.app}/dashboard/travel`);
      await until(async () => (await shownNotices(page)).length === 3, "three notices show");
      assert.deepEqual(await shownNotices(page), ["imp", "warn", "info-new"]);
      const imp = page.locator("[data-notice-id=imp]");
      assert.equal(await imp.getAttribute("role"), "alert");
      assert.equal(await page.locator("[data-notice-id=info-new]").getAttribute("role"), "status");
      assert.equal(await imp.getByRole("img", { name: "Important" }).count(), 1);
      // Shown as text with its line break kept, never as markup.
      assert.equal(await imp.locator("p").nth(1).innerText(), "Text of imp\nsecond line");
      // A link elsewhere loses its button; the firmware button stays.
      assert.equal(await page.locator("[data-notice-id=info-new]").getByRole("button", { name: "Read more" }).count(), 0);
      await page.locator("[data-notice-id=warn]").getByRole("button", { name: "Update firmware" }).waitFor();
      assert.ok(warnings.some((w) => w.includes("[Notices] Shown without its button: notice info-new: action link isn't an https link")), warnings.join("\n"));
      assert.ok(warnings.some((w) => w.includes("[Notices] Left out: notice bad: title must be 1 to 80 characters")));
      assert.ok(warnings.some((w) => w.includes("[Notices] Left out: isn't an object")));
      assert.equal((await invokes(page, "fetch_notices")).length, 1);

      // The important notice ends while shown and goes about a second later, without a new fetch.
      await page.clock.fastForward(HOUR + 2_000);
      await until(async () => !(await shownNotices(page)).includes("imp"), "the ended notice goes");
      assert.deepEqual(await shownNotices(page), ["warn", "info-new", "linux-only"]);
      assert.equal((await invokes(page, "fetch_notices")).length, 1);

      // Closing a warning is remembered; the pedal's firmware lets its targeted notice show.
      await page.locator("[data-notice-id=warn]").getByRole("button", { name: "Close" }).click();
      await page.locator("[data-notice-id=info-new]").getByRole("button", { name: "Close" }).click();
      await until(async () => (await shownNotices(page)).join() === "linux-only,info-old,fw-now", "the next notices show");
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("hvn_dismissed_notices"))) ?? "{}");
      assert.deepEqual(Object.keys(stored).sort(), ["info-new", "warn"]);

      // The firmware button goes to System & Diagnostics.
      await page.reload();
      await until(async () => (await shownNotices(page)).length === 3, "the notices show again");
      assert.deepEqual(await shownNotices(page), ["linux-only", "info-old", "fw-now"]);
    },
  },
  {
    name: "notices: an important one comes back at the next load, and the firmware button opens the system view",
    async run(t) {
      const notices = [
        notice("imp", { level: "important", action: { kind: "firmware", label: "Update firmware" } }),
        notice("warn", { level: "warning" }),
      ];
      const page = await t.newPage({ shell: { commands: { ...LINUX, ...server(t.app), fetch_notices: { result: notices } } } });
      await page.goto(`${t.app}/dashboard/travel`);
      await until(async () => (await shownNotices(page)).length === 2, "two notices show");
      await page.locator("[data-notice-id=imp]").getByRole("button", { name: "Close" }).click();
      await page.locator("[data-notice-id=warn]").getByRole("button", { name: "Close" }).click();
      await until(async () => (await shownNotices(page)).length === 0, "both are closed");
      assert.equal(await page.evaluate(() => localStorage.getItem("hvn_dismissed_notices")?.includes("imp")), false);
      await page.reload();
      await until(async () => (await shownNotices(page)).join() === "imp", "the important one is back");
      await page.getByRole("button", { name: "Update firmware" }).click();
      await page.getByTestId("system-diagnostics-view").waitFor();
      assert.equal(new URL(page.url()).pathname, "/dashboard/system");
      await page.locator("#pedal-firmware").waitFor();
    },
  },
  {
    name: "notices: the firmware button brings the Pedal Firmware card up, though the cards above it fill in later",
    async run(t) {
      // The cards above the firmware card grow when these answers arrive: held until the view has
      // begun to scroll, then given all at once.
      const late = new Map([
        ["support_status", { available: true }],
        ["stats_status", { available: true, consent: false }],
        ["release_channels_status", { available: true, beta: false }],
      ]);
      const page = await t.newPage({
        shell: {
          forward: [...late.keys()],
          commands: { ...LINUX, ...server(t.app), fetch_notices: { result: [notice("fw", { action: { kind: "firmware", label: "Update firmware" } })] } },
        },
      });
      /** @type {(() => void)[]} */
      const held = [];
      let holding = true;
      await page.exposeFunction("__HVN_TEST_BACKEND__", (/** @type {string} */ cmd) => {
        const answer = { result: late.get(cmd) };
        if (!holding) return answer;
        return new Promise((resolve) => held.push(() => resolve(answer)));
      });
      await page.setViewportSize({ width: 1075, height: 768 });
      await page.goto(`${t.app}/dashboard/travel`);
      await page.getByRole("button", { name: "Update firmware" }).click();
      const content = page.getByTestId("dashboard-content");
      await until(async () => (await content.evaluate((el) => el.scrollTop)) > 0, "the view scrolls");
      holding = false;
      for (const answer of held.splice(0)) answer();
      await page.getByTestId("beta-releases-card").waitFor();
      await page.getByRole("button", { name: "Send diagnostics to HVN" }).waitFor();
      // The card ends at the top of the content area (below its scroll margin), or as high as the
      // content can scroll it.
      const place = () =>
        page.locator("#pedal-firmware").evaluate((card) => {
          const area = /** @type {HTMLElement} */ (card.closest("[data-testid=dashboard-content]"));
          const top = card.getBoundingClientRect().top - area.getBoundingClientRect().top;
          const atEnd = area.scrollTop >= area.scrollHeight - area.clientHeight - 1;
          return { top: Math.round(top), atEnd, height: area.clientHeight };
        });
      await until(async () => {
        const { top, atEnd } = await place();
        return Math.abs(top - 16) <= 1 || (atEnd && top >= 0);
      }, "the firmware card is at the top", 15_000).catch(async (error) => {
        throw new Error(`${error.message}: ${JSON.stringify(await place())}`);
      });
      const { top, height } = await place();
      assert.ok(top + 120 < height, `the card's heading and first lines are in the window (top ${top} of ${height})`);
    },
  },
  {
    name: "notices: a build without a server fetches nothing",
    async run(t) {
      const page = await t.newPage({
        shell: {
          commands: {
            ...LINUX,
            server_info: { result: { url: null, kind: "none", problem: "This build has no HVN server configured" } },
            fetch_notices: { result: [notice("n")] },
          },
        },
      });
      // The page's own clock, run past the banner's first fetch instead of waiting for it.
      await page.clock.install();
      await page.goto(`${t.app}/dashboard/travel`);
      await page.getByTestId("travel-analyzer-view").waitFor();
      await page.clock.runFor(3_000);
      assert.ok((await invokes(page, "server_info")).length > 0, "the server is asked");
      assert.equal((await invokes(page, "fetch_notices")).length, 0);
      assert.equal(await page.getByTestId("notice").count(), 0);
    },
  },
  {
    name: "USB access: the card's states and every install outcome",
    async run(t) {
      for (const state of RULE_STATES) {
        const page = await t.newPage({ shell: { commands: { ...LINUX, usb_access_status: { result: usbStatus(state.ruleState) } } } });
        await page.goto(`${t.app}/dashboard/system`);
        const card = page.getByTestId("usb-access-card");
        await card.getByText(state.text).waitFor();
        assert.equal(await card.getByRole("button").count(), state.button ? 1 : 0, state.ruleState);
        if (state.button) await card.getByRole("button", { name: state.button }).waitFor();
      }

      const page = await t.newPage({
        shell: { commands: { ...LINUX, usb_access_status: { result: usbStatus("none") }, install_usb_access: OUTCOMES[0].answer } },
      });
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await page.goto(`${t.app}/dashboard/system`);
      const card = page.getByTestId("usb-access-card");
      for (const outcome of OUTCOMES) {
        await setAnswer(page, "install_usb_access", outcome.answer);
        const asked = (await invokes(page, "usb_access_status")).length;
        await card.getByRole("button", { name: "Allow access to the pedal" }).click();
        const dialog = page.getByTestId("usb-access-dialog");
        await dialog.getByText("/etc/udev/rules.d/70-hvn-duziro.rules").waitFor();
        await dialog.getByRole("button", { name: "Details" }).click();
        await dialog.getByText("SUBSYSTEM==\"hidraw\"").waitFor();
        await dialog.getByRole("button", { name: "Continue" }).click();
        await dialog.getByTestId("usb-access-result").filter({ hasText: outcome.text }).waitFor();
        assert.equal(await dialog.getByTestId("usb-access-commands").count(), outcome.commands ? 1 : 0, outcome.text);
        if (outcome.commands) {
          // The button says "Copied" for two seconds: watched from before the click.
          const copied = await watchFor(dialog, "button", "Copied");
          await dialog.getByRole("button", { name: "Copy the commands" }).click();
          await copied.seen("the button says Copied");
          assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^sudo tee \/etc\/udev/);
        }
        await dialog.getByRole("button", { name: "Close" }).first().click();
        await dialog.waitFor({ state: "detached" });
        // The dialog asks once when it opens; only a successful install makes the card ask again.
        const expected = asked + 1 + (outcome.text.startsWith("Access is set up") ? 1 : 0);
        await until(async () => (await invokes(page, "usb_access_status")).length >= expected, "the card asks again");
        assert.equal((await invokes(page, "usb_access_status")).length, expected);
      }
    },
  },
  {
    name: "USB access: the start screen offers it when Linux won't open the pedal",
    async run(t) {
      const page = await t.newPage({
        shell: {
          commands: {
            ...LINUX,
            connect_device: { error: "Could not open device: Permission denied" },
            usb_access_status: { result: usbStatus("none", { mode: "normal", hidraw: false, usb: false }) },
            install_usb_access: { result: { outcome: "installed", detail: "exit code 0" } },
          },
        },
      });
      await page.goto(`${t.app}/`);
      await page.getByRole("button", { name: "Connect", exact: true }).click();
      const needed = page.getByTestId("usb-access-needed");
      await needed.getByText("Linux doesn't let this app open the pedal yet.").waitFor();
      await needed.getByRole("button", { name: "Allow access to the pedal" }).click();
      const dialog = page.getByTestId("usb-access-dialog");
      await dialog.getByRole("button", { name: "Continue" }).click();
      await dialog.getByText("Access is set up.", { exact: false }).waitFor();
      await setAnswer(page, "connect_device", { result: "Connected successfully" });
      const connects = (await invokes(page, "connect_device")).length;
      await dialog.getByRole("button", { name: "Close" }).first().click();
      // A successful install makes the start screen try the pedal again.
      await until(async () => (await invokes(page, "connect_device")).length > connects, "the pedal is tried again");
    },
  },
  {
    name: "USB drivers on Windows: the rows, an install with its progress, and a declined prompt",
    async run(t) {
      const page = await t.newPage({
        shell: {
          commands: {
            platform_info: { result: { os: "windows", steamos: false } },
            check_usb_drivers: { result: { needed: true, runtime: false, updateMode: true } },
            install_usb_drivers: {
              sequence: [
                {
                  channelMessages: [{ arg: "onEvent", messages: [{ stage: "approval" }, { stage: "installing", step: 1, total: 1 }] }],
                  result: { needed: true, runtime: true, updateMode: true },
                },
                { error: "The driver wasn't installed: Windows' administrator prompt was declined. Install it again and choose Yes in the prompt." },
              ],
            },
          },
        },
      });
      await page.goto(`${t.app}/dashboard/system`);
      const card = page.getByTestId("usb-drivers-card");
      await card.getByText("Missing", { exact: true }).waitFor();
      await card.getByText("Firmware updates need these.", { exact: false }).waitFor();
      assert.equal(await page.getByTestId("usb-access-card").count(), 0);
      await card.getByRole("button", { name: "Install USB drivers" }).click();
      await card.getByText("The USB drivers are installed.").waitFor();
      assert.deepEqual((await invokes(page, "install_usb_drivers"))[0].reinstall, false);
      await card.getByText("All set.", { exact: false }).waitFor();
      await card.getByRole("button", { name: "Reinstall USB drivers" }).click();
      await card.getByText("The driver wasn't installed: Windows' administrator prompt was declined.", { exact: false }).waitFor();
      assert.deepEqual((await invokes(page, "install_usb_drivers"))[1].reinstall, true);
      // The status is checked again after a failure.
      await until(async () => (await invokes(page, "check_usb_drivers")).length === 2, "the drivers are checked again");
    },
  },
  {
    name: "statistics: consent asked once, given, then withdrawn in the card",
    async run(t) {
      const page = await t.newPage({
        shell: {
          commands: {
            ...LINUX,
            stats_status: { sequence: [{ result: { available: true, consent: null } }, { result: { available: true, consent: true } }] },
            stats_set_consent: { result: null },
          },
        },
      });
      await page.goto(`${t.app}/dashboard/travel`);
      const prompt = page.getByTestId("stats-consent-prompt");
      await prompt.getByText("Share usage statistics?").waitFor();
      await prompt.getByText("It never sends your name or e-mail address, your IP address, your pedal's serial number, your settings and presets.").waitFor();
      await prompt.getByRole("button", { name: "Share statistics" }).click();
      await prompt.waitFor({ state: "detached" });
      assert.deepEqual(await invokes(page, "stats_set_consent"), [{ on: true }]);

      await page.getByRole("link", { name: "System & Diagnostics" }).click();
      const card = page.getByTestId("usage-statistics-card");
      const toggle = card.getByRole("switch", { name: "Share anonymous usage statistics" });
      await until(async () => (await toggle.getAttribute("aria-checked")) === "true", "the card shows consent");
      await toggle.click();
      await until(async () => (await toggle.getAttribute("aria-checked")) === "false", "consent is withdrawn");
      assert.deepEqual(await invokes(page, "stats_set_consent"), [{ on: true }, { on: false }]);

      await setAnswer(page, "stats_set_consent", { error: "no app data folder" });
      await toggle.click();
      await card.getByText("Couldn't change the setting: no app data folder").waitFor();
      assert.equal(await toggle.getAttribute("aria-checked"), "false");
    },
  },
  {
    name: "statistics: an off that could not be stored shows the switch off with the back end's note",
    async run(t) {
      const note = "Usage statistics are off until the app closes, because the choice could not be saved: No space left on device";
      const page = await t.newPage({
        shell: {
          commands: {
            ...LINUX,
            stats_status: { result: { available: true, consent: true } },
            stats_set_consent: { error: note },
          },
        },
      });
      await page.goto(`${t.app}/dashboard/system`);
      const card = page.getByTestId("usage-statistics-card");
      const toggle = card.getByRole("switch", { name: "Share anonymous usage statistics" });
      await until(async () => (await toggle.getAttribute("aria-checked")) === "true", "the card shows consent");
      await toggle.click();
      await card.getByRole("alert").getByText(note, { exact: true }).waitFor();
      assert.equal(await toggle.getAttribute("aria-checked"), "false");
      assert.deepEqual(await invokes(page, "stats_set_consent"), [{ on: false }]);
    },
  },
  {
    name: "statistics: the question is answered by an off that could not be stored",
    async run(t) {
      const page = await t.newPage({
        shell: {
          commands: {
            ...LINUX,
            stats_status: { result: { available: true, consent: null } },
            stats_set_consent: {
              error: "Usage statistics are off until the app closes, because the choice could not be saved: No space left on device",
            },
          },
        },
      });
      await page.goto(`${t.app}/dashboard/travel`);
      const prompt = page.getByTestId("stats-consent-prompt");
      await prompt.getByRole("button", { name: "Don't share" }).click();
      await prompt.waitFor({ state: "detached" });
      assert.deepEqual(await invokes(page, "stats_set_consent"), [{ on: false }]);
    },
  },
  {
    name: "diagnostics: masked, rate-limited, sent and deleted",
    async run(t) {
      const receipt = { code: "D-ABCD-EFGH", deleteKey: "secret-delete-key", deleteAfter: "2026-04-01T00:00:00Z" };
      const page = await t.newPage({
        shell: {
          commands: {
            ...LINUX,
            support_status: { result: { available: true } },
            support_system_log: {
              result: { text: "opened /home/ann/.config by ann\nannual report\n", shortened: false, home: "/home/ann", user: "ann", os: "linux", osVersion: "6.1" },
            },
            support_send: {
              sequence: [
                { result: { status: 429, body: "", retryAfter: 90 } },
                { result: { status: 201, body: JSON.stringify(receipt), retryAfter: null } },
              ],
            },
            support_delete: { result: { status: 404, body: "", retryAfter: null } },
          },
        },
      });
      /** @type {string[]} */
      const lines = [];
      page.on("console", (m) => lines.push(m.text()));
      page.on("dialog", (d) => void d.accept());
      await page.goto(`${t.app}/dashboard/system`);
      await page.getByTestId("firmware-version-row").getByText("v1.2.0 (a1b2c3d4)").waitFor();
      await page.getByRole("button", { name: "Send diagnostics to HVN" }).click();
      const dialog = page.getByTestId("diagnostics-dialog");
      const systemLog = dialog.getByTestId("diagnostics-part-systemLog");
      await systemLog.waitFor();
      await systemLog.getByRole("button", { name: "Show" }).click();
      await systemLog.getByText("opened ~/.config by <user>").waitFor();
      await systemLog.getByText("annual report").waitFor();
      await dialog.getByTestId("diagnostics-part-pedal").getByRole("button", { name: "Show" }).click();
      await dialog.getByText("Support code: 7363-869E-42DB-7079").waitFor();

      await dialog.getByLabel("Your email, if HVN may answer you there (optional)").fill("ann at example");
      await dialog.getByText("The email address isn't valid: one @ with text on both sides, no spaces.").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Send" }).isDisabled(), true);
      await dialog.getByLabel("Your email, if HVN may answer you there (optional)").fill("ann@example.com");
      await dialog.getByLabel("What happened? (optional)").fill("The brake stops at 80 %");
      await dialog.getByRole("button", { name: "Send" }).click();
      await dialog.getByText("Too many uploads from this computer. Try again in 2 minutes.").waitFor();
      await dialog.getByRole("button", { name: "Send" }).click();
      await dialog.getByTestId("diagnostics-code").filter({ hasText: "D-ABCD-EFGH" }).waitFor();

      const sent = await invokes(page, "support_send");
      assert.equal(sent.length, 2);
      const upload = JSON.parse(sent[1].body);
      assert.deepEqual(Object.keys(upload), ["versions", "parts", "message", "email"]);
      assert.deepEqual(upload.versions, { appVersion: "1.2.3", buildKind: "customer", os: "linux", osVersion: "6.1", firmwareVersion: "1.2.0" });
      assert.deepEqual(Object.keys(upload.parts), ["frontendLog", "systemLog", "pedal"]);
      assert.equal(upload.parts.systemLog, "opened ~/.config by <user>\nannual report\n");
      assert.equal(upload.parts.pedal.supportCode, "7363-869E-42DB-7079");
      assert.ok(!upload.parts.pedal.settings.includes("30:31:32"), "the UID is masked in the settings");
      assert.ok(!upload.parts.frontendLog.includes("303132333435363738393A3B"), "the UID is masked in the page log");
      assert.equal(upload.message, "The brake stops at 80 %");

      await dialog.getByRole("button", { name: "Close" }).first().click();
      const list = page.getByTestId("sent-diagnostics");
      await list.getByText("D-ABCD-EFGH").waitFor();
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("hvn_sent_diagnostics"))) ?? "[]");
      assert.equal(stored[0].deleteKey, "secret-delete-key");
      await list.getByRole("button", { name: "Delete" }).click();
      await list.waitFor({ state: "detached" });
      assert.deepEqual(await invokes(page, "support_delete"), [{ code: "D-ABCD-EFGH", deleteKey: "secret-delete-key" }]);
      assert.equal(await page.evaluate(() => localStorage.getItem("hvn_sent_diagnostics")), "[]");
      assert.ok(!lines.some((l) => l.includes("secret-delete-key")), "the delete key is never logged");
    },
  },
  {
    name: "diagnostics: the dialog's close button is shown disabled while sending",
    async run(t) {
      const receipt = { code: "D-WXYZ-2345", deleteKey: "k", deleteAfter: "2026-04-01T00:00:00Z" };
      const page = await t.newPage({
        shell: {
          forward: ["support_send"],
          commands: {
            ...LINUX,
            support_status: { result: { available: true } },
            support_system_log: { result: { text: "a line\n", shortened: false, home: "/home/ann", user: "ann", os: "linux", osVersion: "6.1" } },
          },
        },
      });
      /** @type {() => void} */
      let answer = () => {};
      /** @type {Promise<void>} */
      const sending = new Promise((arrived) => {
        void page.exposeFunction("__HVN_TEST_BACKEND__", () => {
          arrived();
          return new Promise((resolve) => {
            answer = () => resolve({ result: { status: 201, body: JSON.stringify(receipt), retryAfter: null } });
          });
        });
      });
      await page.goto(`${t.app}/dashboard/system`);
      await page.getByRole("button", { name: "Send diagnostics to HVN" }).click();
      const dialog = page.getByTestId("diagnostics-dialog");
      const close = dialog.locator("[data-slot=dialog-close]");
      // Its opacity once any change of it has run its course.
      const opacity = () =>
        close.evaluate(async (el) => {
          await Promise.all(el.getAnimations().map((a) => a.finished));
          return Number(getComputedStyle(el).opacity);
        });
      await dialog.getByTestId("diagnostics-part-systemLog").waitFor();
      assert.equal(await close.isDisabled(), false);
      const enabledOpacity = await opacity();

      await dialog.getByRole("button", { name: "Send" }).click();
      await sending;
      await dialog.getByRole("button", { name: "Sending…" }).waitFor();
      assert.equal(await close.isDisabled(), true, "the close button is disabled while sending");
      assert.ok((await opacity()) < enabledOpacity, "and looks it");
      await page.keyboard.press("Escape");
      assert.equal(await dialog.isVisible(), true);

      answer();
      await dialog.getByTestId("diagnostics-code").filter({ hasText: "D-WXYZ-2345" }).waitFor();
      assert.equal(await close.isDisabled(), false);
      await close.click();
      await dialog.waitFor({ state: "detached" });
    },
  },
  {
    name: "device identity, pedal response and reading reference",
    async run(t) {
      const page = await t.newPage({
        shell: { commands: { ...LINUX }, pedal: { readingReference: { offsets: [12, -4, 0], state: 3 } } },
      });
      await page.goto(`${t.app}/dashboard/system`);
      await page.getByTestId("support-code").filter({ hasText: "7363-869E-42DB-7079" }).waitFor();
      const response = page.getByTestId("pedal-response-card");
      const fast = response.getByRole("radio", { name: /Fast/ });
      await until(async () => (await fast.getAttribute("aria-checked")) === "true", "the pedal's response shows");
      await response.getByRole("radio", { name: /Smooth/ }).click();
      await response.getByText("Your pedals now use Smooth.").waitFor();
      assert.deepEqual((await invokes(page, "write_input_response")).at(-1), {
        response: { preset: 2, filterOrder: 3, filterFs: 13, average: [4, 4, 4] },
      });
      // A pedal that does not take the write keeps its preset, and the card says which.
      await setAnswer(page, "write_input_response", { result: "Input response saved" });
      await response.getByRole("radio", { name: /Balanced/ }).click();
      await response.getByText("The pedal response wasn't changed: the pedal kept Smooth").waitFor();

      const reference = page.getByTestId("reading-reference-card");
      await reference.getByText("The pedal couldn't measure its reading reference when it started", { exact: false }).waitFor();
      await page.getByRole("switch", { name: "Advanced Debug" }).click();
      await reference.getByText("State 3 (bench values), offsets Clutch 12 / Brake -4 / Throttle 0").waitFor();
      await page.getByTestId("raw-uid").filter({ hasText: "Raw: 30:31:32:33:34:35:36:37:38:39:3A:3B" }).waitFor();
      // A state that is not final is read again.
      await until(async () => (await invokes(page, "read_reading_reference")).length >= 2, "the reference is read again");
    },
  },
  {
    name: "travel analyzer: a recording drawn, saved to a slot and reopened",
    async run(t) {
      const page = await t.newPage({ shell: { commands: { ...LINUX } } });
      await page.goto(`${t.app}/dashboard/travel`);
      const view = page.getByTestId("travel-analyzer-view");
      await view.getByRole("button", { name: "Start Capture" }).waitFor();
      await page.getByTestId("live-label").filter({ hasText: "ACC: 0%" }).waitFor();
      assert.equal(await view.getByRole("button", { name: "Save Active Plot" }).first().isDisabled(), true);
      await view.getByRole("button", { name: "Start Capture" }).click();
      for (let step = 1; step <= 10; step++) {
        await page.evaluate((s) => {
          const raw = /** @type {any} */ (window).__HVN_FAKE__.pedal.state.live.raw;
          raw.ch3 = 1_200_000 + s * 550_000;
          raw.ch2 = 8_793_125 + s * s * 1_600;
        }, step);
        await page.getByTestId("live-label").filter({ hasText: `ACC: ${step * 10}%` }).waitFor();
      }
      const points = async () => ((await page.getByTestId("recording-line").getAttribute("points")) ?? "").trim().split(" ").length;
      await until(async () => (await points()) === 11, "the recording has a point per step");
      await page.getByTestId("live-label").filter({ hasText: "BRK: ≈ 15.2 kg" }).waitFor();
      await view.getByRole("button", { name: "Stop Capture" }).click();
      await page.getByTestId("plot-slot-2").getByRole("button", { name: "Save Active Plot" }).click();
      await page.getByTestId("plot-slot-2").getByRole("textbox").waitFor();
      assert.equal(await page.getByTestId("recording-line").count(), 0);

      await page.reload();
      const slot = page.getByTestId("plot-slot-2");
      await slot.getByRole("textbox").waitFor();
      assert.equal(await slot.getByRole("textbox").inputValue(), "Plot 2");
      await until(async () => (await page.getByTestId("saved-plot-line").count()) === 1, "the saved plot is drawn");
      assert.equal(await page.getByTestId("saved-plot-line").getAttribute("stroke"), "#10b981");
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("hvn_saved_plots"))) ?? "null");
      assert.equal(stored.length, 5);
      assert.equal(stored[1].points.length, 11);
      assert.equal(stored[1].countsPerKg, 10_523);

      await slot.getByRole("button", { name: "Hide" }).click();
      await until(async () => (await page.getByTestId("saved-plot-line").count()) === 0, "the plot is hidden");
      await page.getByRole("button", { name: "Show All" }).click();
      await until(async () => (await page.getByTestId("saved-plot-line").count()) === 1, "the plot shows again");
      await page.getByRole("button", { name: "Delete All" }).click();
      await page.getByTestId("plot-slot-2").getByRole("button", { name: "Save Active Plot" }).waitFor();
    },
  },
  {
    name: "travel analyzer: the chart with its axes and every saved overlay fit the smallest window; the default size keeps its columns",
    async run(t) {
      const plot = (/** @type {string} */ name) => ({ name, color: "#3b82f6", visible: true, countsPerKg: 10_523, points: [{ x: 0, yKg: 0 }, { x: 50, yKg: 20 }] });
      const page = await t.newPage({ shell: { commands: { ...LINUX } } });
      await page.addInitScript((value) => localStorage.setItem("hvn_saved_plots", value), JSON.stringify([plot("Soft"), null, plot("Hard"), null, null]));
      for (const [width, height] of [
        [1075, 768],
        [1824, 1000],
      ]) {
        await page.setViewportSize({ width, height });
        await page.goto(`${t.app}/dashboard/travel`);
        const view = page.getByTestId("travel-analyzer-view");
        await view.getByRole("button", { name: "Start Capture" }).waitFor();
        await page.evaluate(() => document.fonts.ready);
        const outside = await view.evaluate((root) => {
          const parts = {
            "the travel axis title": [...root.querySelectorAll("p")].find((p) => p.textContent === "Throttle Travel (Distance)"),
            ...Object.fromEntries([1, 2, 3, 4, 5].map((n) => [`slot ${n}`, root.querySelector(`[data-testid=plot-slot-${n}]`)])),
          };
          return Object.entries(parts).flatMap(([name, el]) => {
            if (!el) return [`${name} is missing`];
            const box = el.getBoundingClientRect();
            return box.bottom <= window.innerHeight && box.right <= window.innerWidth ? [] : [`${name} ends at ${Math.round(box.right)}, ${Math.round(box.bottom)}`];
          });
        });
        assert.deepEqual(outside, [], `at ${width}x${height}`);
        const columns = await view.evaluate((root) => {
          const chart = /** @type {HTMLElement} */ (root.querySelector("[data-testid=travel-chart]")).getBoundingClientRect();
          const overlays = /** @type {HTMLElement} */ (root.querySelector("[data-testid=saved-overlays]")).getBoundingClientRect();
          return { beside: overlays.left >= chart.right, overlaysWidth: Math.round(overlays.width) };
        });
        assert.ok(columns.beside, `the overlays stand beside the chart at ${width}x${height}`);
        if (width === 1824) assert.equal(columns.overlaysWidth, 24 * 16);
      }
    },
  },
  {
    name: "travel analyzer: damaged saved plots never break the view",
    async run(t) {
      for (const stored of ["[null,5,{\"name\":1}]", "{\"a\":1}", "not json", "[[1,2]]"]) {
        const page = await t.newPage({ shell: { commands: { ...LINUX } } });
        await page.addInitScript((value) => localStorage.setItem("hvn_saved_plots", value), stored);
        await page.goto(`${t.app}/dashboard/travel`);
        await page.getByTestId("plot-slot-5").getByRole("button", { name: "Save Active Plot" }).waitFor();
        assert.equal(await page.getByText("This page couldn't be shown").count(), 0, stored);
      }
    },
  },
  {
    name: "firmware list: an error naming a long address wraps inside the Pedal Firmware card in the smallest window",
    async run(t) {
      const address = `https://updates.example.test/configurator/v1/firmware/${"catalogue-".repeat(12)}catalogue.json`;
      const page = await t.newPage({
        shell: { commands: { ...LINUX, ...server(t.app), fetch_firmware_catalogue: { error: `Could not fetch ${address}: timed out` } } },
      });
      await page.setViewportSize({ width: 1075, height: 768 });
      await page.goto(`${t.app}/dashboard/system`);
      const error = page.getByTestId("firmware-list-error");
      await error.waitFor();
      const fit = await error.evaluate((p) => {
        const card = /** @type {HTMLElement} */ (p.closest("[data-testid=pedal-firmware-card]"));
        const text = p.getBoundingClientRect();
        const box = card.getBoundingClientRect();
        return { overflows: p.scrollWidth > p.clientWidth, right: text.right, cardRight: box.right };
      });
      assert.equal(fit.overflows, false, JSON.stringify(fit));
      assert.ok(fit.right <= fit.cardRight, JSON.stringify(fit));
    },
  },
];
