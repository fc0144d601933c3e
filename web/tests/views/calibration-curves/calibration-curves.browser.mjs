// @ts-check
// Browser tests of the Calibration & Curves view on the built page, with the fake shell and its
// fake pedal: the calibration cards measure and limit their points, the curve editor drags and
// nudges, an unplugged pedal closes the editor, an apply is read back and every difference shown,
// and profiles are renamed and copied.
import assert from "node:assert/strict";
import { onHeldClock, until } from "../../browser/helpers.mjs";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("../../browser/types").TestContext} TestContext */
/** @typedef {import("../../fakes/fake-shell").FakeShellConfig} FakeShellConfig */

const DISPLAY_MIN = 8_000_000;
const units = (/** @type {number} */ reading) => String(Math.round((reading - DISPLAY_MIN) / 250));
const linear = Array.from({ length: 17 }, (_, i) => Math.round((i / 16) * 65535));

/**
 * The dashboard with the pedal connected and its live values polled at every frame, on the page's
 * own clock (page.clock), which a capture holds (setMin).
 * @param {TestContext} t @param {FakeShellConfig} [shell] @param {{ debug?: boolean }} [options]
 */
async function openView(t, shell = {}, { debug = false } = {}) {
  const page = await t.newPage({ shell });
  await page.addInitScript(() => localStorage.setItem("hvnBackgroundRefreshHz", "0"));
  await page.clock.install();
  await page.goto(`${t.app}/dashboard`);
  await page.getByTestId("apply-bar").waitFor();
  await until(async () => (await page.getByTestId("connection-status").textContent()) === "CONNECTED", "the pedal is connected");
  if (debug) await page.getByRole("switch", { name: "Advanced Debug" }).click();
  await livePolls(page, 2);
  return page;
}

/** @param {Page} page @returns {Promise<number>} */
const readCount = (page) => page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.invokes("read_live_values").length);

/** Waits for `n` more live reads, so the page has seen the pedal's present values. */
async function livePolls(/** @type {Page} */ page, n = 3) {
  const from = await readCount(page);
  await until(async () => (await readCount(page)) >= from + n, `${n} more live reads`);
}

/** @param {Page} page @param {Partial<Record<"ch1" | "ch2" | "ch3", number>>} raw */
async function setRaw(page, raw) {
  await page.evaluate((r) => Object.assign(/** @type {any} */ (window).__HVN_FAKE__.pedal.state.live.raw, r), raw);
  await livePolls(page);
}

/**
 * Makes the pedal's reading of a channel alternate between values at every live read.
 * @param {Page} page @param {"ch1" | "ch2" | "ch3"} channel @param {number[]} values
 */
const alternate = (page, channel, values) =>
  page.evaluate(
    ([ch, list]) => {
      const fake = /** @type {any} */ (window).__HVN_FAKE__;
      const handle = fake.pedal.handle;
      let n = 0;
      fake.pedal.handle = (/** @type {string} */ cmd, /** @type {any} */ args) => {
        if (cmd === "read_live_values") fake.pedal.state.live.raw[/** @type {string} */ (ch)] = /** @type {number[]} */ (list)[n++ % list.length];
        return handle(cmd, args);
      };
    },
    /** @type {[string, number[]]} */ ([channel, values]),
  );

/** @param {Page} page @param {string} cmd @returns {Promise<any[]>} */
const invokes = (page, cmd) =>
  page.evaluate((c) => /** @type {any} */ (window).__HVN_FAKE__.invokes(c).map((/** @type {any} */ x) => x.args), cmd);

/** @param {Page} page @param {"ch1" | "ch2" | "ch3"} channel */
const card = (page, channel) => page.getByTestId(`calibration-card-${channel}`);

/**
 * Presses a card's Set Min: its capture's second passes on the page's clock, held by the test, so
 * that it gets its readings however busy the machine is.
 * @param {Page} page @param {"ch1" | "ch2" | "ch3"} channel
 */
const setMin = (page, channel) => onHeldClock(page, card(page, channel).getByRole("button", { name: /Set Min/ }));

/** @param {Page} page @param {"ch1" | "ch2" | "ch3"} channel @param {string} label */
const field = (page, channel, label) => card(page, channel).getByRole("textbox", { name: label, exact: true });

/** Types into a fine-tuning field and commits it with Enter. */
async function typeInto(/** @type {Page} */ page, /** @type {"ch1" | "ch2" | "ch3"} */ channel, /** @type {string} */ label, /** @type {string} */ text) {
  const input = field(page, channel, label);
  await input.fill(text);
  await input.press("Enter");
}

/** Clicks "Apply Configuration" and waits until the apply has ended; answers the calls it made. */
async function apply(/** @type {Page} */ page) {
  const before = (await invokes(page, "write_calibration")).length;
  await page.getByTestId("apply-button").click();
  await until(async () => (await invokes(page, "write_calibration")).length > before, "the apply writes");
  await until(async () => (await page.getByTestId("apply-bar").getAttribute("data-state")) !== "applying", "the apply has ended");
  const [calibration] = (await invokes(page, "write_calibration")).slice(-1);
  const [curve] = (await invokes(page, "write_curve")).slice(-1);
  return { calibration, curve };
}

/** @param {Page} page @param {number} node @returns {Promise<number>} */
const nodeValue = async (page, node) => Number(await page.locator(`[data-testid="curve-editor"] [data-node="${node}"]`).getAttribute("aria-valuenow"));

/**
 * How an apply ends by what the pedal keeps.
 * @type {{ name: string, shell: FakeShellConfig, title: string, text: string }[]}
 */
const MISMATCHES = [
  {
    name: "the curves",
    shell: { commands: { write_curve: { result: "Curve updated successfully" } } },
    title: "Not saved",
    text: "The pedal didn't keep the curves for profile 1. Your changes are still here: check them and apply again.",
  },
  {
    name: "the calibration",
    shell: { commands: { write_calibration: { result: "Calibration saved to profile 1" } } },
    title: "Not saved",
    text: "The pedal didn't keep the calibration for profile 1. Your changes are still here: check them and apply again.",
  },
  {
    name: "the active profile",
    // The connect sequence reads P1 as active; the read-back after the apply finds P3.
    shell: { commands: { read_active_calibration: { sequence: [{ result: 1 }, { result: 3 }] } } },
    title: "Not saved",
    text: "The pedal didn't keep the active profile (it is on 3) for profile 1. Your changes are still here: check them and apply again.",
  },
  {
    name: "the active curve",
    shell: { pedal: { activeCurve: 0 }, commands: { set_active_preset: { result: "Hardware switched to profile 1" } } },
    title: "Not saved",
    text: "The pedal didn't keep the active curve (it is on the linear curve) for profile 1. Your changes are still here: check them and apply again.",
  },
  {
    name: "a failed write",
    shell: { commands: { write_curve: { error: "Failed to send curve packet: Broken pipe" } } },
    title: "I/O Error",
    text: "Failed to write configuration stream. Verify USB integrity.",
  },
];

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "the clutch card sets its points from live readings and keeps them within their limits",
    async run(t) {
      const page = await openView(t, {}, { debug: true });
      await setRaw(page, { ch1: 12_000_000 });
      await card(page, "ch1").getByRole("button", { name: /Set Max/ }).click();
      await until(async () => (await field(page, "ch1", "End Point").inputValue()) === units(12_000_000), "the end is the reading");
      await setRaw(page, { ch1: 9_000_000 });
      await setMin(page, "ch1");
      await until(async () => (await field(page, "ch1", "Start Point").inputValue()) === units(9_000_000), "the start is the measured average");
      assert.equal(await field(page, "ch1", "End Point").inputValue(), units(12_000_000), "the end stays");

      // Set Max below the start gives a span of 100 counts.
      await setRaw(page, { ch1: 8_500_000 });
      await card(page, "ch1").getByRole("button", { name: /Set Max/ }).click();
      await until(async () => (await field(page, "ch1", "End Point").inputValue()) === units(9_000_100), "the end is 100 above the start");

      // Typed limits: an end above 13,000,000 stores 13,000,000; a start at the end stores end - 1.
      await typeInto(page, "ch1", "End Point", "99999");
      await until(async () => (await field(page, "ch1", "End Point").inputValue()) === units(13_000_000), "the end stops at 13,000,000");
      await typeInto(page, "ch1", "Start Point", "20000");
      await until(async () => (await field(page, "ch1", "Start Point").inputValue()) === units(12_999_999), "the start stops below the end");
      // Empty text and text that is no number leave the point where it is.
      for (const text of ["", "abc", "12.5"]) {
        await typeInto(page, "ch1", "Start Point", text);
        assert.equal(await field(page, "ch1", "Start Point").inputValue(), units(12_999_999), text);
      }
      await typeInto(page, "ch1", "Start Point", "4000");
      const { calibration } = await apply(page);
      assert.equal(calibration.config.ch1_offset, 9_000_000);
      assert.equal(calibration.config.ch1_scale, 4_000_000);
    },
  },
  {
    name: "the step buttons step once, keep stepping while held and stop on release",
    async run(t) {
      const page = await openView(t, {}, { debug: true });
      const end = () => field(page, "ch3", "End Point").inputValue();
      assert.equal(await end(), units(6_700_000));
      await card(page, "ch3").getByRole("button", { name: "End Point: step up" }).click();
      await until(async () => (await end()) === units(6_700_250), "one step of 250");
      const plus = card(page, "ch3").getByRole("button", { name: "End Point: step down" });
      const box = await plus.boundingBox();
      assert.ok(box);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await until(async () => Number(await end()) <= Number(units(6_700_250)) - 5, "the held button repeats");
      await page.mouse.up();
      const released = await end();
      await livePolls(page, 10);
      assert.equal(await end(), released, "no step after the release");
    },
  },
  {
    name: "a held step button follows the time held: ticks that arrive late take the steps due since the last, and the release stops them",
    async run(t) {
      const page = await openView(t, {}, { debug: true });
      const end = async () => Number(await field(page, "ch3", "End Point").inputValue());
      const from = await end();
      const plus = card(page, "ch3").getByRole("button", { name: "End Point: step up" });
      const box = await plus.boundingBox();
      assert.ok(box);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      // The page's clock stands still from before the press; then 3 s pass in 30 ticks 100 ms
      // apart, as on a page too busy to tick every 50 ms.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
      await page.mouse.down();
      for (let tick = 0; tick < 30; tick++) await page.clock.fastForward(100);
      await page.mouse.up();
      // One step at once, 10 repeats of 1, 10 of 2, 10 of 5, 10 of 15 and 12 of 50.
      const held = from + 1 + 10 + 20 + 50 + 150 + 12 * 50;
      await until(async () => (await end()) === held, `the end point moved to ${held}`);
      for (let tick = 0; tick < 10; tick++) await page.clock.fastForward(100);
      await page.clock.resume();
      await livePolls(page, 10);
      assert.equal(await end(), held, "no step after the release");
    },
  },
  {
    name: "the brake card measures its start 3 standard deviations above the resting readings",
    async run(t) {
      const page = await openView(t, {}, { debug: true });
      await alternate(page, "ch2", [8_900_050, 8_899_950]);
      await livePolls(page);
      await setMin(page, "ch2");
      // Readings 8,900,000 +- 50 (deviation up to 50): 3 deviations above the average lie above every
      // resting reading.
      const expected = ((8_900_150 - 8_793_125) / 10_523).toFixed(1);
      await until(async () => (await field(page, "ch2", "Min Force (≈ kg)").inputValue()) === expected, "the brake's start");
      const { calibration } = await apply(page);
      const start = calibration.config.ch2_offset;
      assert.ok(start > 8_900_050 && start < 8_900_200, `start ${start}`);
      assert.equal(calibration.config.ch2_offset + calibration.config.ch2_scale, 8_793_125 + 4_000_000);
    },
  },
  {
    name: "a capture is refused when the pedal moves or sends too few readings, and nothing changes",
    async run(t) {
      const page = await openView(t, {}, { debug: true });
      const start = await field(page, "ch2", "Min Force (≈ kg)").inputValue();
      await alternate(page, "ch2", [8_900_000, 8_930_000]);
      await livePolls(page);
      await setMin(page, "ch2");
      await card(page, "ch2")
        .getByTestId("card-problem")
        .filter({ hasText: "The reading moved by 2.85 kg while measuring (at most 1.00 kg is allowed). Keep the pedal still and try again." })
        .waitFor();
      assert.equal(await field(page, "ch2", "Min Force (≈ kg)").inputValue(), start);

      await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.setAnswer("read_live_values", { error: "No data received" }));
      await setMin(page, "ch1");
      await card(page, "ch1")
        .getByTestId("card-problem")
        .filter({ hasText: "The pedal sent too few readings. Check that it is connected, then try again." })
        .waitFor();
      assert.equal(await field(page, "ch1", "Start Point").inputValue(), units(1_000_000));
    },
  },
  {
    name: "an output meter fills to its value and cuts its percentage at the fill's edge, level with the other cards' meters",
    async run(t) {
      const page = await openView(t);
      // The percentage sits at the bar's middle: each case shows which copy a point 10 px left and
      // 10 px right of the middle shows.
      const FILL = "fill's colour";
      const TEXT = "text's colour";
      for (const [value, percent, sides] of /** @type {[number, string, string[]][]} */ ([
        [32_768, "50.00%", [FILL, TEXT]],
        [16_384, "25.00%", [TEXT, TEXT]],
        [58_982, "90.00%", [FILL, FILL]],
      ])) {
        await page.evaluate((v) => (/** @type {any} */ (window).__HVN_FAKE__.pedal.state.live.gamepad.axis_2 = v), value);
        await livePolls(page);
        const meter = page.getByRole("meter", { name: "Brake active output" });
        assert.equal(await meter.getAttribute("aria-valuenow"), String(value));
        const seen = await meter.evaluate((bar) => {
          const box = bar.getBoundingClientRect();
          const fill = /** @type {HTMLElement} */ (bar.querySelector('[data-slot="output-meter-fill"]')).getBoundingClientRect();
          const middle = box.left + box.width / 2;
          const y = box.top + box.height / 2;
          // The copy that shows at a point: the cut-away part of either takes no hits.
          const at = (/** @type {number} */ x) => {
            const hit = document.elementFromPoint(x, y);
            return hit?.classList.contains("text-primary-foreground") ? "fill's colour" : hit?.classList.contains("text-foreground") ? "text's colour" : "none";
          };
          // Within the bar's 1px border.
          return { share: fill.width / (box.width - 2), sides: [at(middle - 10), at(middle + 10)], text: bar.textContent };
        });
        assert.ok(Math.abs(seen.share - value / 65_535) < 0.01, `filled to ${seen.share}`);
        assert.deepEqual([seen.sides, seen.text], [sides, percent + percent]);
      }
      // The brake's force badge makes its header taller; the three bodies still begin level.
      const tops = await page.getByRole("meter").evaluateAll((meters) => meters.map((m) => Math.round(m.getBoundingClientRect().top)));
      assert.equal(tops.length, 3);
      assert.equal(new Set(tops).size, 1, `meters at ${tops.join(", ")}`);
    },
  },
  {
    name: "a channel without signal shows it, and its Set Max takes nothing",
    async run(t) {
      const page = await openView(t);
      await setRaw(page, { ch3: 16_700_000 });
      await card(page, "ch3").getByTestId("signal-state").filter({ hasText: "NO SIGNAL" }).waitFor();
      await card(page, "ch3").getByText("Pedal Disconnected").waitFor();
      assert.equal(await card(page, "ch3").getByRole("button", { name: /Set Max/ }).isDisabled(), true);
      await setRaw(page, { ch3: 4_000_000 });
      await card(page, "ch3").getByTestId("signal-state").filter({ hasText: "CONNECTED" }).waitFor();
      assert.equal(await page.getByTestId("apply-bar").getAttribute("data-state"), "upToDate");
    },
  },
  {
    name: "a card without signal keeps its Unapplied Output meter but shows no figure in it",
    async run(t) {
      const page = await openView(t);
      await setRaw(page, { ch3: 10_000_000 });
      await card(page, "ch3").getByRole("button", { name: "End Point: step up" }).click();
      const meter = page.getByRole("meter", { name: "Throttle unapplied output" });
      await meter.waitFor();
      const figures = () =>
        meter.evaluate((el) => ({
          now: el.getAttribute("aria-valuenow"),
          text: el.getAttribute("aria-valuetext"),
          percent: el.textContent,
          value: el.parentElement?.querySelector('[data-slot="live-text"]')?.textContent ?? null,
        }));
      await until(async () => (await figures()).now !== null && (await figures()).value !== "0", "the meter shows the unapplied output");

      await setRaw(page, { ch3: 16_700_000 });
      await card(page, "ch3").getByTestId("signal-state").filter({ hasText: "NO SIGNAL" }).waitFor();
      await card(page, "ch3").getByText("Pedal Disconnected").waitFor();
      assert.deepEqual(await figures(), { now: null, text: "No signal", percent: "", value: "–" });
      assert.equal(await meter.locator('[data-slot="output-meter-fill"] > span').evaluate((el) => el.style.width), "0cqw");

      await setRaw(page, { ch3: 10_000_000 });
      await card(page, "ch3").getByTestId("signal-state").filter({ hasText: "CONNECTED" }).waitFor();
      await until(async () => (await figures()).now !== null, "the figure is back with the signal");
      assert.equal((await figures()).text, null);
    },
  },
  {
    name: "the Pedal Disconnected label lies over the card's body, clear of its headings and meters, in the smallest and the default window",
    async run(t) {
      const page = await openView(t);
      await setRaw(page, { ch3: 10_000_000 });
      await card(page, "ch3").getByRole("button", { name: "End Point: step up" }).click();
      await page.getByRole("meter", { name: "Throttle unapplied output" }).waitFor();
      await setRaw(page, { ch3: 16_700_000 });
      const label = card(page, "ch3").getByText("Pedal Disconnected", { exact: true });
      await label.waitFor();
      for (const size of [
        { width: 1075, height: 768 },
        { width: 1824, height: 1000 },
      ]) {
        await page.setViewportSize(size);
        const covered = await card(page, "ch3").evaluate((root, labelText) => {
          const box = (/** @type {Element} */ el) => el.getBoundingClientRect();
          const overlap = (/** @type {DOMRect} */ a, /** @type {DOMRect} */ b) =>
            a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
          const spans = [...root.querySelectorAll("span, h3, div")];
          const shown = spans.find((el) => el.textContent === labelText && el.children.length === 0);
          if (!shown) return ["no label"];
          const l = box(shown);
          // A meter's heading is its whole row (its label and its figures); the meters' bars count too.
          const headings = ["Active Output", "Unapplied Output", "Range Fine-tuning", "NO SIGNAL"];
          const hits = headings.filter((text) => {
            const el = spans.find((e) => e.textContent?.trim() === text && e.children.length === 0);
            const row = text.endsWith("Output") ? el?.parentElement : el;
            return !row || overlap(box(row), l);
          });
          for (const meter of root.querySelectorAll("[role=meter]")) if (overlap(box(meter), l)) hits.push(meter.getAttribute("aria-label") ?? "a meter");
          const body = root.querySelector("[data-slot=card-content]");
          if (!body || l.top < box(body).top || l.bottom > box(body).bottom) hits.push("outside the body");
          return hits;
        }, "Pedal Disconnected");
        assert.deepEqual(covered, [], `at ${size.width}x${size.height} the label covers or misses: ${covered.join(", ")}`);
      }
    },
  },
  {
    name: "the curve editor drags a node with its neighbours, nudges with the keys, and hands the curve to the profile",
    async run(t) {
      const page = await openView(t);
      await page.getByRole("button", { name: "Edit the brake curve" }).click();
      const editor = page.getByTestId("curve-editor");
      await editor.getByText("Brake Interpolation Editor").waitFor();
      const node = editor.locator('[data-node="8"]');
      const box = await node.boundingBox();
      const area = await editor.getByTestId("curve-canvas").boundingBox();
      assert.ok(box && area);
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++) await page.mouse.move(x, y - i * (area.height / 40));
      await page.mouse.up();
      const middle = await nodeValue(page, 8);
      const delta = middle - (linear[8] ?? 0);
      assert.ok(delta > 10_000, `the middle node went up by ${delta}`);
      const neighbour = (await nodeValue(page, 7)) - (linear[7] ?? 0);
      assert.ok(Math.abs(neighbour - delta * Math.exp(-1 / 4)) <= 2, `neighbour ${neighbour} ~ ${delta} x exp(-1/4)`);
      assert.deepEqual([await nodeValue(page, 0), await nodeValue(page, 16)], [0, 65535]);

      // Keys: the dragged node has the focus; ArrowUp adds 655; the anchors take no focus.
      await page.keyboard.press("ArrowUp");
      await until(async () => (await nodeValue(page, 8)) === Math.min(65535, middle + 655), "ArrowUp nudges by 655");
      assert.equal(await editor.locator('[data-node="0"]').getAttribute("tabindex"), "-1");
      const edited = await Promise.all(linear.map((_, i) => nodeValue(page, i)));

      await editor.getByRole("button", { name: "Revert Edits" }).waitFor();
      await editor.getByRole("button", { name: "Apply to Config" }).click();
      await editor.waitFor({ state: "detached" });
      await page.getByText("Unapplied Changes", { exact: true }).waitFor();
      const { curve } = await apply(page);
      assert.deepEqual(curve, { slot: 1, accelerator: linear, brake: edited, clutch: linear });
    },
  },
  {
    name: "the curve editor's live label stays clear of the curve's nodes wherever the pedal is",
    async run(t) {
      const page = await openView(t);
      await page.getByRole("button", { name: "Edit the throttle curve" }).click();
      const editor = page.getByTestId("curve-editor");
      const label = editor.getByTestId("live-marker").locator("text");
      // The throttle's calibration runs from 1,200,000 over 5,500,000 counts.
      for (const input of [0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95]) {
        await setRaw(page, { ch3: Math.round(1_200_000 + input * 5_500_000) });
        await until(async () => (await label.textContent())?.endsWith(`IN: ${Math.round(input * 100)}%`), `the label at ${input * 100} %`);
        const overlaps = await editor.evaluate((root) => {
          const text = /** @type {SVGTextElement} */ (root.querySelector("[data-testid=live-marker] text")).getBBox();
          return [...root.querySelectorAll("circle[data-node]")].flatMap((node) => {
            const c = /** @type {SVGCircleElement} */ (node).getBBox();
            const apart = c.x > text.x + text.width || c.x + c.width < text.x || c.y > text.y + text.height || c.y + c.height < text.y;
            return apart ? [] : [node.getAttribute("data-node")];
          });
        });
        assert.deepEqual(overlaps, [], `at ${input * 100} % the label covers nodes ${overlaps.join(", ")}`);
      }
    },
  },
  {
    name: "the editor's presets follow the factor and the node set",
    async run(t) {
      const page = await openView(t);
      await page.getByRole("button", { name: "Edit the throttle curve" }).click();
      const editor = page.getByTestId("curve-editor");
      await editor.getByRole("button", { name: "5 Pts" }).click();
      await editor.getByRole("button", { name: "Progressive" }).click();
      const formula = (/** @type {number} */ i, /** @type {number} */ k) => Math.round(65535 * (i / 16) ** k);
      await until(async () => (await nodeValue(page, 4)) === formula(4, 1.5), "Progressive with 1.5");
      await editor.getByRole("textbox", { name: "Aggressiveness Factor" }).fill("2,5");
      await until(async () => (await nodeValue(page, 8)) === formula(8, 2.5), "the factor re-applies the preset");
      await editor.getByRole("textbox", { name: "Aggressiveness Factor" }).fill("");
      assert.equal(await nodeValue(page, 8), formula(8, 2.5), "an empty factor changes nothing");
      await editor.getByRole("button", { name: "Close editor" }).click();
      await editor.waitFor({ state: "detached" });
      assert.equal(await page.getByTestId("apply-bar").getAttribute("data-state"), "upToDate", "closing keeps nothing");
    },
  },
  {
    name: "unplugging closes an open editor: a channel that loses its signal, and the pedal itself",
    async run(t) {
      const page = await openView(t);
      await page.getByRole("button", { name: "Edit the clutch curve" }).click();
      await page.getByTestId("curve-editor").waitFor();
      await setRaw(page, { ch1: 16_700_000 });
      await page.getByTestId("curve-editor").waitFor({ state: "detached" });
      await page.getByTestId("curve-card-0").getByText("Pedal Disconnected").waitFor();
      assert.equal(await page.getByRole("button", { name: "Edit the clutch curve" }).isDisabled(), true);
      await setRaw(page, { ch1: 3_000_000 });
      await until(async () => !(await page.getByRole("button", { name: "Edit the clutch curve" }).isDisabled()), "the card is back after a second");

      await page.getByRole("button", { name: "Edit the brake curve" }).click();
      await page.getByTestId("curve-editor").waitFor();
      await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.pedal.unplug());
      await page.getByTestId("curve-editor").waitFor({ state: "detached" });
      await until(async () => (await page.getByTestId("connection-status").textContent()) !== "CONNECTED", "the pedal is gone");
    },
  },
  ...MISMATCHES.map(({ name, shell, title, text }) => ({
    name: `a failed apply is shown and may be sent again: ${name}`,
    /** @param {TestContext} t */
    async run(t) {
      const page = await openView(t, shell, { debug: true });
      await typeInto(page, "ch3", "End Point", "0");
      await page.getByRole("button", { name: "Edit the clutch curve" }).click();
      await page.getByTestId("curve-editor").getByRole("button", { name: "S-Curve" }).click();
      await page.getByRole("button", { name: "Apply to Config" }).click();
      await page.getByText("Unapplied Changes", { exact: true }).waitFor();
      await apply(page);
      const alert = page.getByTestId("apply-error");
      await alert.getByText(title, { exact: true }).waitFor();
      assert.equal(await alert.locator("p").nth(1).textContent(), text);
      assert.equal(await page.getByTestId("apply-bar").getAttribute("data-state"), "apply");
      assert.equal(await page.getByTestId("apply-button").isEnabled(), true);
    },
  })),
  {
    name: "an apply the pedal keeps reads back as applied",
    async run(t) {
      const page = await openView(t, {}, { debug: true });
      await typeInto(page, "ch3", "End Point", "0");
      await apply(page);
      await until(async () => (await page.getByTestId("apply-bar").getAttribute("data-state")) === "applied", "applied");
      assert.equal(await page.getByTestId("apply-button").textContent(), "Applied Successfully");
      assert.equal(await page.getByTestId("apply-error").count(), 0);
      const stored = await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.pedal.state.calibrations[0].ch3_scale);
      assert.equal(stored, 8_000_000 - 1_200_000);
    },
  },
  {
    name: "renaming cuts the name at 15 bytes on a character boundary and saves from the confirm button",
    async run(t) {
      const page = await openView(t);
      await page.getByRole("button", { name: "Rename profile" }).click();
      const input = page.getByRole("textbox", { name: "Profile name" });
      assert.equal(await input.inputValue(), "Profile 1");
      // 4 x "é" (2 bytes each) + "日本" (3 bytes each) = 14 bytes; "語" would pass 15 and is not added.
      await input.fill("");
      await input.pressSequentially("éééé日本語");
      assert.equal(await input.inputValue(), "éééé日本");
      // One byte still fits.
      await input.pressSequentially("xy");
      assert.equal(await input.inputValue(), "éééé日本x");
      await page.getByRole("button", { name: "Save name" }).click();
      await input.waitFor({ state: "detached" });
      assert.deepEqual((await invokes(page, "write_preset_name")).slice(-1), [{ slotId: 1, name: "éééé日本x" }]);
      await page.getByTestId("loaded-name").filter({ hasText: "ÉÉÉÉ日本X" }).waitFor();

      // A pedal that keeps another name is reported with both.
      await page.evaluate(() =>
        /** @type {any} */ (window).__HVN_FAKE__.setAnswer("read_preset_name", { result: "Kept" }),
      );
      await page.getByRole("button", { name: "Rename profile" }).click();
      await input.fill("Wet track");
      await input.press("Enter");
      await page.getByTestId("preset-problem").filter({ hasText: 'The pedal kept "Kept" as P1\'s name, not "Wet track".' }).waitFor();
      assert.equal(await input.count(), 1, "the field stays open after a failed rename");
      await input.press("Escape");
    },
  },
  {
    name: "a failed rename gives the keyboard back to the name field with its text, so Enter tries again",
    async run(t) {
      const page = await openView(t, { forward: ["write_preset_name"] });
      // The first write is held until the test lets it fail; later ones reach the fake pedal.
      /** @type {() => void} */
      let fail = () => {};
      /** @type {Promise<void>} */
      const held = new Promise((arrived) => {
        let writes = 0;
        void page.exposeFunction("__HVN_TEST_BACKEND__", async (/** @type {string} */ cmd, /** @type {unknown} */ args) => {
          if (++writes === 1) {
            await new Promise((release) => {
              fail = () => release(null);
              arrived();
            });
            return { error: "Failed to send feature report 0x31: Broken pipe" };
          }
          return { result: await page.evaluate(([c, a]) => /** @type {any} */ (window).__HVN_FAKE__.pedal.handle(c, a), [cmd, args]) };
        });
      });
      const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);

      await page.getByRole("button", { name: "Rename profile" }).click();
      const input = page.getByRole("textbox", { name: "Profile name" });
      await input.fill("Wet track");
      await input.press("Enter");
      await held;
      await until(() => input.isDisabled(), "the field is disabled while the name is saved");
      // The focus falls away from the disabled field: that is not leaving it.
      await page.evaluate(() => /** @type {HTMLElement | null} */ (document.activeElement)?.blur());
      assert.notEqual(await focusedLabel(), "Profile name");
      fail();
      await page
        .getByTestId("preset-problem")
        .filter({ hasText: "The name couldn't be written to the pedal, so P1 keeps its name. Try again." })
        .waitFor();
      await until(async () => (await focusedLabel()) === "Profile name", "the name field has the focus again");
      assert.equal(await input.isEnabled(), true);
      assert.equal(await input.inputValue(), "Wet track");

      // Enter in the field tries the same name again.
      await page.keyboard.press("Enter");
      await input.waitFor({ state: "detached" });
      assert.deepEqual(await invokes(page, "write_preset_name"), [
        { slotId: 1, name: "Wet track" },
        { slotId: 1, name: "Wet track" },
      ]);
      await page.getByTestId("loaded-name").filter({ hasText: "WET TRACK" }).waitFor();
      assert.equal(await page.getByTestId("preset-problem").count(), 0);
    },
  },
  {
    name: "copying a slot makes its values unapplied edits of the loaded profile; loading asks first",
    async run(t) {
      const page = await openView(t, {}, { debug: true });
      await page.evaluate(() => {
        const state = /** @type {any} */ (window).__HVN_FAKE__.pedal.state;
        state.calibrations[3].ch3_scale = 7_000_000;
        state.curves[3].clutch = state.curves[3].clutch.map((/** @type {number} */ v) => Math.round(v / 2));
      });
      await page.getByRole("button", { name: /Copy From/ }).click();
      const menu = page.getByRole("menu", { name: "Select Source Profile" });
      assert.equal(await menu.getByRole("menuitem").count(), 9);
      await page.getByTestId("apply-bar").click();
      await menu.waitFor({ state: "detached" });
      await page.getByRole("button", { name: /Copy From/ }).click();
      await menu.getByRole("menuitem", { name: /P4/ }).click();
      await page.getByText("Unapplied Changes", { exact: true }).waitFor();
      assert.equal(await field(page, "ch3", "End Point").inputValue(), units(8_200_000));
      assert.match(String(await page.getByTestId("editing-line").textContent()), /^Editing P1: PROFILE 1$/);

      // Loading another slot with edits asks; Stay Here keeps them.
      await page.getByRole("button", { name: "Profiles" }).click();
      await page.getByTestId("slot-2").getByRole("button", { name: "Load Profile" }).click();
      await page.getByRole("alertdialog").getByText("Loading P2 discards your unapplied changes to P1. Apply them first to keep them.").waitFor();
      await page.getByRole("button", { name: "Stay Here" }).click();
      assert.equal(await field(page, "ch3", "End Point").inputValue(), units(8_200_000));

      const { calibration, curve } = await apply(page);
      assert.equal(calibration.slot, 1);
      assert.equal(calibration.config.ch3_scale, 7_000_000);
      assert.deepEqual(curve.clutch, linear.map((v) => Math.round(v / 2)));

      await page.getByTestId("slot-4").getByRole("button", { name: "Load Profile" }).click();
      await page.getByTestId("profile-grid").waitFor({ state: "detached" });
      await page.getByTestId("editing-line").filter({ hasText: "Editing P4: PROFILE 4" }).waitFor();
    },
  },
];
