// @ts-check
// Browser tests of profile files and curve share codes on the telemetry bench (the provider with
// the profile panel's Export, Import and Open code): a profile exported, imported back and applied
// reaches the pedal with the same curve bytes; share codes are made, opened and deleted against
// the project's fake server program (build/hvn-fake-server).
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { until } from "../../browser/helpers.mjs";
import { startFakeServer } from "../../../../tests/fake_server/fake-server.mjs";

/** @typedef {import("playwright-core").Page} Page */

const web = fileURLToPath(new URL("../../..", import.meta.url));
const FAKE_SERVER = process.env.HVN_FAKE_SERVER ?? resolve(web, "../build/hvn-fake-server");
const BASE = "/configurator/v1";
const CODE = "S-2345-6789";
const DELETE_KEY = "dk_7f3a9c2e-51b04d8e_a6";
const SAVED_PATH = "/home/user/PROFILE_1.hvn";

const curve = (/** @type {(i: number) => number} */ f) => Array.from({ length: 17 }, (_, i) => Math.max(0, Math.min(65535, Math.round(f(i)))));
const CLUTCH = curve((i) => (i / 16) ** 2 * 65535);
const BRAKE = curve((i) => Math.sqrt(i / 16) * 65535);
const THROTTLE = curve((i) => (i / 16) * 60000 + 100);

/** @param {Page} page @param {string} cmd @returns {Promise<any[]>} */
const invokes = (page, cmd) =>
  page.evaluate((c) => /** @type {any} */ (window).__HVN_FAKE__.invokes(c).map((/** @type {any} */ x) => x.args), cmd);

/**
 * The telemetry bench with the profile panel, once the pedal's profile 1 is loaded.
 * @param {import("../../browser/types").TestContext} t @param {import("../../fakes/fake-shell").FakeShellConfig} shell
 * @param {(page: Page) => Promise<void>} [before]
 */
async function bench(t, shell, before) {
  const page = await t.newPage({ shell });
  if (before) await before(page);
  await page.goto(`${t.harness}/telemetry`);
  await until(async () => (await page.getByTestId("loaded").textContent()) === "true", "profile 1 is loaded");
  await page.getByTestId("profile-transfer").waitFor();
  return page;
}

/** @param {Page} page @param {string} text @param {string} [name] */
const chooseFile = (page, text, name = "PROFILE_1.hvn") =>
  page.getByTestId("profile-file-input").setInputFiles({ name, mimeType: "application/octet-stream", buffer: Buffer.from(text) });

/**
 * What the back end's share commands answer, for the page's fake shell: the requests go to the
 * fake server over HTTP and its answers become the results and ShareError values the back end
 * hands the page. (The back end itself speaks to share servers over https only.)
 * @param {string} origin
 */
export function shareBackend(origin) {
  const failed = (/** @type {string} */ message) => ({ error: { kind: "failed", message, retryAfter: null } });
  /** @param {string} cmd @param {any} args */
  return async (cmd, args) => {
    if (cmd === "shares_available") return { result: true };
    const url = `${origin}${BASE}/shares${cmd === "share_create" ? "" : `/${args.code}`}`;
    /** @type {RequestInit} */
    const request =
      cmd === "share_create"
        ? { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ appVersion: "1.2.3", ...args }) }
        : cmd === "share_open"
          ? { method: "GET" }
          : { method: "DELETE", headers: { "X-Delete-Key": args.deleteKey } };
    let response;
    try {
      response = await fetch(url, { ...request, redirect: "manual" });
    } catch {
      return failed("no connection to the server");
    }
    const body = await response.text();
    if (response.ok) {
      if (cmd === "share_delete") return { result: null };
      try {
        return { result: JSON.parse(body) };
      } catch {
        return failed("the answer isn't JSON");
      }
    }
    /** @type {string | null} */
    let message = null;
    try {
      const said = JSON.parse(body)?.error?.message;
      if (typeof said === "string") message = [...said].slice(0, 200).join("");
    } catch {
      // No message of the server's own.
    }
    const status = response.status;
    if (status === 404) {
      if (cmd === "share_delete") return { result: null };
      return { error: { kind: "notFound", message: message ?? "This code doesn't exist or has expired", retryAfter: null } };
    }
    if (status === 429) {
      const retry = /^\+?\d+$/.test((response.headers.get("retry-after") ?? "").trim()) ? Number(response.headers.get("retry-after")) : 60;
      return { error: { kind: "rateLimited", message: message ?? "Too many requests", retryAfter: retry } };
    }
    if (status >= 400 && status < 500) return { error: { kind: "refused", message: message ?? `the server answered ${status}`, retryAfter: null } };
    return failed(`the server answered ${status}`);
  };
}

/** @param {{ path: string, method?: string, status?: number, body?: string, headers?: Record<string, string> }[]} routes */
const startShareServer = (routes) =>
  startFakeServer(FAKE_SERVER, { routes: routes.map((r) => ({ ...r, path: `${BASE}${r.path}`, headers: { "Content-Type": "application/json", ...r.headers } })) });

const NEW_SHARE = JSON.stringify({ code: CODE, deleteKey: DELETE_KEY, expires: "2027-06-01T00:00:00Z" });
const OPENED = JSON.stringify({ code: CODE, kind: "profile", name: "Wet curves", sharedAt: "2026-12-01T10:00:00.000Z", content: { curves: { throttle: THROTTLE, clutch: CLUTCH } } });

/**
 * The bench with shares forwarded to a fake server with `routes`; every console line kept.
 * @param {import("../../browser/types").TestContext} t
 * @param {Parameters<typeof startShareServer>[0]} routes
 * @param {(page: Page, server: Awaited<ReturnType<typeof startShareServer>>, lines: string[]) => Promise<void>} body
 * @param {string | undefined} [stored]
 */
async function withShares(t, routes, body, stored) {
  const server = await startShareServer(routes);
  try {
    /** @type {string[]} */
    const lines = [];
    const page = await bench(t, { forward: ["shares_available", "share_create", "share_open", "share_delete"] }, async (p) => {
      p.on("console", (message) => lines.push(message.text()));
      await p.exposeFunction("__HVN_TEST_BACKEND__", shareBackend(server.origin));
      if (stored !== undefined) await p.addInitScript((s) => localStorage.setItem("hvnSharedCodes", s), stored);
    });
    await page.getByRole("button", { name: "Open code" }).waitFor();
    await body(page, server, lines);
  } finally {
    await server.stop();
  }
}

/** @param {Page} page */
async function shareFromExport(page) {
  await page.getByRole("button", { name: "Export" }).click();
  await page.getByRole("button", { name: "Share as code" }).click();
  const dialog = page.getByTestId("share-dialog");
  assert.equal(await dialog.getByLabel("Name").inputValue(), "PROFILE 1");
  await dialog.getByRole("button", { name: "Share", exact: true }).click();
  return dialog;
}

/** @param {Page} page @param {string} typed */
async function openCode(page, typed) {
  await page.getByRole("button", { name: "Open code" }).click();
  const dialog = page.getByTestId("open-code-dialog");
  await dialog.getByLabel("Code").fill(typed);
  await dialog.getByRole("button", { name: "Open", exact: true }).click();
  return dialog;
}

const REMEMBERED = JSON.stringify([
  { code: CODE, deleteKey: DELETE_KEY, expires: "2027-06-01T00:00:00Z", kind: "profile", name: "Wet curves", sharedAt: "2026-12-16T03:00:00.000Z" },
]);

/** @type {{ name: string, routes: Parameters<typeof startShareServer>[0], typed: string, alert: string }[]} */
const OPEN_FAILURES = [
  { name: "no code", routes: [], typed: "S-2345-678O", alert: "That isn't a share code." },
  { name: "not found", routes: [{ path: `/shares/${CODE}`, status: 404, body: "{}" }], typed: CODE, alert: "This code doesn't exist or has expired." },
  {
    name: "rate limited",
    routes: [{ path: `/shares/${CODE}`, status: 429, body: "{}", headers: { "Retry-After": "61" } }],
    typed: CODE,
    alert: "Too many codes from this computer. Try again in 2 minutes.",
  },
  {
    name: "refused",
    routes: [{ path: `/shares/${CODE}`, status: 400, body: JSON.stringify({ error: { message: "bad request" } }) }],
    typed: CODE,
    alert: "Couldn't open the code: bad request.",
  },
  { name: "an unreadable answer", routes: [{ path: `/shares/${CODE}`, body: "<html>" }], typed: CODE, alert: "Couldn't open the code: the answer isn't JSON." },
  {
    name: "a profile share holding more than curves",
    routes: [{ path: `/shares/${CODE}`, body: JSON.stringify({ ...JSON.parse(OPENED), content: { curves: { brake: BRAKE }, config: {} } }) }],
    typed: CODE,
    alert: "Couldn't open the code: what the server sent for this code isn't a valid share.",
  },
  {
    name: "a mechanical setup",
    routes: [{ path: `/shares/${CODE}`, body: JSON.stringify({ ...JSON.parse(OPENED), kind: "mechanical-setup", pedal: "brake", content: {} }) }],
    typed: CODE,
    alert: "This code is a Mechanical Setup: open it on the Mechanical Setup page.",
  },
];

/** @type {import("../../browser/types").BrowserTest[]} */
const fileTests = [
  {
    name: "the export and import dialogs' group titles stay on one line, inside their frames, in the smallest and the default window",
    async run(t) {
      const page = await bench(t, { commands: {} });
      /** Each group's title: how many lines it takes and whether it stays within its frame. @param {import("playwright-core").Locator} dialog */
      const legends = (dialog) =>
        dialog.locator("fieldset").evaluateAll((sets) =>
          sets.map((set) => {
            const legend = /** @type {HTMLElement} */ (set.querySelector("legend"));
            const l = legend.getBoundingClientRect();
            const f = set.getBoundingClientRect();
            const lines = Math.round(l.height / parseFloat(getComputedStyle(legend).lineHeight));
            return { title: legend.textContent, lines, inside: l.left >= f.left && l.right <= f.right };
          }),
        );
      const expected = [
        { title: "Calibration (this pedal only)", lines: 1, inside: true },
        { title: "Response Curves", lines: 1, inside: true },
      ];
      for (const size of [
        { width: 1075, height: 768 },
        { width: 1824, height: 1000 },
      ]) {
        await page.setViewportSize(size);
        await page.getByRole("button", { name: "Export" }).click();
        const exporting = page.getByTestId("export-dialog");
        await exporting.waitFor();
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual(await legends(exporting), expected, `export at ${size.width}x${size.height}`);
        await exporting.getByRole("button", { name: "Close" }).click();
        await exporting.waitFor({ state: "detached" });
        await chooseFile(page, JSON.stringify({ type: "hvn_profile", software: { clutch: { curve: CLUTCH, calibration: { offset: 1, scale: 2 } } } }));
        const importing = page.getByTestId("import-dialog");
        await importing.waitFor();
        assert.deepEqual(await legends(importing), expected, `import at ${size.width}x${size.height}`);
        await importing.getByRole("button", { name: "Close" }).click();
        await importing.waitFor({ state: "detached" });
      }
    },
  },
  {
    name: "a profile exported to a file and imported back reaches the pedal with the same curve bytes",
    async run(t) {
      const page = await bench(t, { commands: { save_file: { result: SAVED_PATH } } });
      await page.evaluate(
        ([c, b, th]) => {
          const telemetry = /** @type {any} */ (window).__HVN_TELEMETRY__;
          telemetry.handleSaveCurve(0, c);
          telemetry.handleSaveCurve(1, b);
          telemetry.handleSaveCurve(2, th);
          telemetry.updateChannel("ch3", "scale", 5_600_000);
        },
        [CLUTCH, BRAKE, THROTTLE],
      );
      await until(async () => (await page.getByTestId("dirty").textContent()) === "true", "the edits are unapplied");

      await page.getByRole("button", { name: "Export" }).click();
      const exporting = page.getByTestId("export-dialog");
      for (const channel of ["Clutch", "Brake", "Throttle"]) {
        assert.equal(await exporting.getByLabel(`Response Curves: ${channel}`).getAttribute("data-state"), "checked");
        await exporting.getByLabel(`Calibration (this pedal only): ${channel}`).click();
      }
      await exporting.getByRole("button", { name: "Save to File" }).click();
      await until(async () => (await invokes(page, "save_file")).length === 1, "the file is saved");
      const [save] = await invokes(page, "save_file");
      assert.equal(save.suggestedName, "PROFILE_1.hvn");
      assert.equal(save.filterName, "HVN Configuration File");
      assert.deepEqual(save.extensions, ["hvn"]);
      const file = JSON.parse(save.contents);
      assert.equal(save.contents, JSON.stringify(file, null, 2));
      assert.equal(file.metadata.pedalUid, "303132333435363738393A3B");
      assert.equal(file.metadata.firmware, "1.2.0");
      assert.deepEqual(file.software.clutch.curve, CLUTCH);
      assert.deepEqual(file.software.throttle, { curve: THROTTLE, calibration: { offset: 1_200_000, scale: 5_600_000 } });

      // Back to what the pedal holds, then the file brings the edits back.
      await page.evaluate(() => /** @type {any} */ (window).__HVN_TELEMETRY__.revertChanges());
      await until(async () => (await page.getByTestId("dirty").textContent()) === "false", "the edits are reverted");
      await chooseFile(page, save.contents);
      const importing = page.getByTestId("import-dialog");
      assert.equal(await importing.getByTestId("import-note").textContent(), "Measured on this pedal.");
      for (const channel of ["Clutch", "Brake", "Throttle"]) {
        assert.equal(await importing.getByLabel(`Response Curves: ${channel}`).getAttribute("data-state"), "checked");
        assert.equal(await importing.getByLabel(`Calibration (this pedal only): ${channel}`).getAttribute("data-state"), "unchecked");
      }
      await importing.getByLabel("Calibration (this pedal only): Throttle").click();
      await importing.getByRole("button", { name: "Apply Selected Imports" }).click();
      await until(async () => (await page.getByTestId("dirty").textContent()) === "true", "the import is an unapplied edit");
      assert.equal((await invokes(page, "write_curve")).length, 0, "an import writes nothing to the pedal");

      await page.getByRole("button", { name: "Apply" }).click();
      await until(async () => (await page.getByTestId("status").textContent()) === "saved", "the apply is kept");
      const [written] = await invokes(page, "write_curve");
      // Curve 0 (the clutch) travels as the report's first block, curve 2 (the throttle) as its third.
      assert.deepEqual(written, { slot: 1, accelerator: CLUTCH, brake: BRAKE, clutch: THROTTLE });
      const [calibration] = await invokes(page, "write_calibration");
      assert.equal(calibration.config.ch3_scale, 5_600_000);
    },
  },
  {
    name: "the same file chosen twice gives two answers, and every unreadable file its sentence",
    async run(t) {
      const page = await bench(t, {});
      /** @type {string[]} */
      const alerts = [];
      page.on("dialog", (dialog) => {
        alerts.push(dialog.message());
        void dialog.dismiss();
      });
      await chooseFile(page, "{ broken");
      await chooseFile(page, "{ broken");
      await until(async () => alerts.length === 2, "two alerts");
      await chooseFile(page, JSON.stringify({ type: "other" }), "other.json");
      await chooseFile(page, JSON.stringify({ type: "hvn_profile", software: { brake: { calibration: { offset: 1, scale: 0 } } } }));
      await until(async () => alerts.length === 4, "four alerts");
      assert.deepEqual(alerts, [
        "Failed to read file. It might be corrupted.",
        "Failed to read file. It might be corrupted.",
        "Invalid profile format.",
        "This profile can't be imported. Brake: the end point (100 %) must be above the start point (0 %).",
      ]);

      const good = JSON.stringify({ type: "hvn_profile", metadata: { pedalUid: "ff:ee" }, software: { clutch: { curve: CLUTCH, calibration: { offset: 5, scale: 9 } } } });
      for (let i = 0; i < 2; i++) {
        await chooseFile(page, good);
        const importing = page.getByTestId("import-dialog");
        assert.equal(await importing.getByTestId("import-note").textContent(), "Measured on another pedal: they don't fit this one.");
        assert.equal(await importing.getByLabel("Response Curves: Brake").isDisabled(), true);
        assert.equal(await importing.getByLabel("Calibration (this pedal only): Brake").isDisabled(), true);
        await importing.getByRole("button", { name: "Close" }).click();
        await importing.waitFor({ state: "detached" });
      }
      assert.equal(await page.getByTestId("dirty").textContent(), "false");
    },
  },
];

/** @type {import("../../browser/types").BrowserTest[]} */
const shareTests = [
  {
    name: "curves shared as a code, listed, and deleted with a key that never reaches a log line",
    async run(t) {
      await withShares(
        t,
        [
          { path: "/shares", method: "POST", status: 201, body: NEW_SHARE },
          { path: `/shares/${CODE}`, method: "DELETE", status: 204, body: "" },
        ],
        async (page, server, lines) => {
          const dialog = await shareFromExport(page);
          await dialog.getByTestId("share-result").waitFor();
          assert.equal(await dialog.getByTestId("share-code").textContent(), CODE);
          await until(async () => server.requests().some((r) => r.method === "POST"), "the share is logged by the server");
          const [posted] = server.requests().filter((r) => r.method === "POST");
          const sent = JSON.parse(/** @type {any} */ (posted).body);
          assert.equal(sent.kind, "profile");
          assert.equal(sent.name, "PROFILE 1");
          assert.deepEqual(Object.keys(sent.content.curves), ["clutch", "brake", "throttle"]);
          await dialog.getByRole("button", { name: "Done" }).click();

          const stored = JSON.parse(/** @type {string} */ (await page.evaluate(() => localStorage.getItem("hvnSharedCodes"))));
          assert.deepEqual(
            stored.map((/** @type {any} */ s) => [s.code, s.deleteKey, s.kind, s.name]),
            [[CODE, DELETE_KEY, "profile", "PROFILE 1"]],
          );

          await page.getByRole("button", { name: "Open code" }).click();
          const list = page.getByTestId("my-shared-codes");
          await list.getByRole("button", { name: `Delete ${CODE}` }).click();
          await page.getByText(`Delete the code ${CODE} ("PROFILE 1")? Nobody can open it afterwards.`).waitFor();
          await page.getByRole("button", { name: "Yes, delete" }).click();
          await list.getByText("None yet.").waitFor();
          // The server logs a request once it has answered it.
          await until(async () => server.requests().some((r) => r.method === "DELETE"), "the deletion is logged by the server");
          const [deleted] = server.requests().filter((r) => r.method === "DELETE");
          assert.equal(/** @type {any} */ (deleted).headers["x-delete-key"], DELETE_KEY);
          assert.equal(await page.evaluate(() => localStorage.getItem("hvnSharedCodes")), "[]");

          const logged = await page.evaluate(() => [
            localStorage.getItem("hvn_error_logs") ?? "",
            ...(/** @type {any} */ (window).__HVN_FAKE__.shellCalls("log", "log").map((/** @type {any} */ c) => JSON.stringify(c.args))),
          ]);
          assert.ok(lines.some((l) => l.includes(`Shared a profile as ${CODE}`)), "the share is logged");
          assert.ok(lines.some((l) => l.includes(`Deleted ${CODE}`)), "the deletion is logged");
          for (const line of [...lines, ...logged]) assert.ok(!line.includes(DELETE_KEY), `a log line holds the delete key: ${line}`);
        },
      );
    },
  },
  {
    name: "a share the server refuses or limits is put into words, and a failed delete keeps the code",
    async run(t) {
      await withShares(
        t,
        [
          { path: "/shares", method: "POST", status: 429, body: "{}", headers: { "Retry-After": "30" } },
          { path: `/shares/${CODE}`, method: "DELETE", status: 500, body: JSON.stringify({ error: { message: `key ${DELETE_KEY}` } }) },
        ],
        async (page, _server, lines) => {
          const dialog = await shareFromExport(page);
          await dialog.getByRole("alert").filter({ hasText: "Too many shares from this computer. Try again in 1 minute." }).waitFor();
          await dialog.getByRole("button", { name: "Close" }).click();

          await page.getByRole("button", { name: "Open code" }).click();
          const list = page.getByTestId("my-shared-codes");
          await list.getByRole("button", { name: `Delete ${CODE}` }).click();
          await page.getByRole("button", { name: "Yes, delete" }).click();
          await list.getByRole("alert").filter({ hasText: `Couldn't delete ${CODE}: the server answered 500.` }).waitFor();
          assert.equal(await list.getByRole("listitem").count(), 1);
          assert.match(/** @type {string} */ (await list.getByRole("listitem").textContent()), new RegExp(CODE));
          assert.equal(JSON.parse(/** @type {string} */ (await page.evaluate(() => localStorage.getItem("hvnSharedCodes")))).length, 1);
          for (const line of lines) assert.ok(!line.includes(DELETE_KEY), `a log line holds the delete key: ${line}`);
        },
        REMEMBERED,
      );
    },
  },
  {
    name: "an opened curve code becomes an import with its curves ticked and no calibration",
    async run(t) {
      await withShares(t, [{ path: `/shares/${CODE}`, body: OPENED }], async (page, server) => {
        await openCode(page, "s 2345 6789");
        const importing = page.getByTestId("import-dialog");
        await importing.waitFor();
        assert.equal(await page.getByTestId("open-code-dialog").count(), 0);
        await until(async () => server.requests().some((r) => r.target === `${BASE}/shares/${CODE}`), "the opening is logged by the server");
        assert.equal(server.requests().filter((r) => r.target === `${BASE}/shares/${CODE}`).length, 1);
        assert.equal(await importing.getByLabel("Response Curves: Clutch").getAttribute("data-state"), "checked");
        assert.equal(await importing.getByLabel("Response Curves: Brake").isDisabled(), true);
        assert.equal(await importing.getByLabel("Calibration (this pedal only): Clutch").isDisabled(), true);
        await importing.getByRole("button", { name: "Apply Selected Imports" }).click();
        await page.getByRole("button", { name: "Apply" }).click();
        await until(async () => (await page.getByTestId("status").textContent()) === "saved", "the apply is kept");
        const [written] = await invokes(page, "write_curve");
        const linear = curve((i) => (i / 16) * 65535);
        assert.deepEqual(written, { slot: 1, accelerator: CLUTCH, brake: linear, clutch: THROTTLE });
      });
    },
  },
  ...OPEN_FAILURES.map(({ name, routes, typed, alert }) => ({
    name: `opening a code: ${name}`,
    /** @param {import("../../browser/types").TestContext} t */
    async run(t) {
      await withShares(t, routes, async (page, server) => {
        const dialog = await openCode(page, typed);
        await dialog.getByRole("alert").filter({ hasText: alert }).waitFor();
        assert.equal(await dialog.getByRole("alert").textContent(), alert);
        if (typed !== CODE) assert.equal(server.requests().length, 0, "no request for text that is no code");
      });
    },
  })),
];

if (!existsSync(FAKE_SERVER)) {
  console.log(`  skip  the share-code tests: ${FAKE_SERVER} is missing (build it, or set HVN_FAKE_SERVER)`);
}

export const tests = [...fileTests, ...(existsSync(FAKE_SERVER) ? shareTests : [])];
