// The real application with the simulated pedal library in place of the HID library: the start
// screen finds and opens the pedal, the dashboard takes it over, and the live readings the page
// holds are the simulator's.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Session, button, tempDir } from "./webdriver.mjs";

// Starts the application on a pedal scenario of the simulator (see tests/pedal_sim/).
async function startWith(app, sim, scenario) {
  assert.ok(sim, "HVN_E2E_SIM names the simulated pedal library");
  const file = path.join(tempDir("hvn-e2e-pedal-"), "scenario.json");
  writeFileSync(file, JSON.stringify(scenario));
  const s = await Session.start({ binary: app, env: { LD_PRELOAD: sim, HVN_PEDAL_SIM: file } });
  await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
  return s;
}

const shown = (s, testId) => s.waitFor(() => s.find(`[data-testid="${testId}"]`), { what: testId });

async function connectFromStartScreen(s) {
  await shown(s, "start-screen");
  await s.click(await button(s, "Connect"));
  await s.waitFor(async () => (await s.url()) === "hvn://localhost/dashboard", { what: "the dashboard" });
  await shown(s, "calibration-curves-view");
}

// The live readings as the telemetry provider hands them to the page's live displays (the source
// they subscribe to), read from the rendered tree (the current one, through the root), so the
// page carries no test hook.
function providedLiveReadings() {
  const container = document.getElementById("root");
  const key = Object.keys(container).find((k) => k.startsWith("__reactContainer$"));
  if (!key) return null;
  const stack = [container[key].stateNode.current];
  while (stack.length > 0) {
    const fiber = stack.pop();
    const source = fiber.memoizedProps?.value;
    const value = source && typeof source.get === "function" && typeof source.subscribe === "function" ? source.get() : null;
    if (value && typeof value === "object" && "rawValues" in value && "gamepadValues" in value) return value;
    if (fiber.sibling) stack.push(fiber.sibling);
    if (fiber.child) stack.push(fiber.child);
  }
  return null;
}

// Takes `count` readings `every` ms apart in the page (the source embeds the lookup above).
const sampler = `(count, every) => new Promise((resolve) => {
  const find = ${providedLiveReadings};
  const taken = [];
  const timer = setInterval(() => {
    taken.push(find());
    if (taken.length === count) {
      clearInterval(timer);
      resolve(taken);
    }
  }, every);
})`;

async function liveReadings(s) {
  const { ok, err } = await s.exec(providedLiveReadings);
  if (err !== undefined) throw new Error(String(err));
  return ok;
}

// The pedal's active calibration, through the bridge as the page reads it.
async function activeCalibration(s) {
  const { ok } = await s.exec(async () => {
    const slot = await window.__HVN__.invoke("read_active_calibration");
    return window.__HVN__.invoke("read_calibration", { slot });
  });
  assert.ok(ok, "the calibration reads");
  return ok;
}

const CHANNELS = ["ch1", "ch2", "ch3"];
const AXES = ["axis_1", "axis_2", "axis_3"];
const linearPoint = (i) => Math.round((i / 16) * 65535);

// The gamepad axis a reading gives through a calibration and the linear curve.
function axisOf(raw, offset, scale) {
  const p = Math.min(1, Math.max(0, (raw - offset) / scale)) * 16;
  const lo = Math.floor(p);
  const hi = Math.min(lo + 1, 16);
  return linearPoint(lo) + (linearPoint(hi) - linearPoint(lo)) * (p - lo);
}

export const tests = {
  async "the start screen connects the simulated pedal and the dashboard shows its fixed readings"({ app, sim }) {
    const fixed = { ch1: 10_234_567, ch2: 8_765_432, ch3: 10_345_678 };
    const s = await startWith(app, sim, { live: fixed });
    try {
      await connectFromStartScreen(s);
      const live = await s.waitFor(
        async () => {
          const v = await liveReadings(s);
          return v?.rawReceived ? v : null;
        },
        { what: "the first live reading" },
      );
      assert.deepEqual(live.rawValues, fixed);
      const calibration = await activeCalibration(s);
      CHANNELS.forEach((ch, i) => {
        const expected = axisOf(fixed[ch], calibration[`${ch}_offset`], calibration[`${ch}_scale`]);
        // The curve's points are whole numbers, so the pedal's output lies within a count of it.
        assert.ok(Math.abs(live.gamepadValues[AXES[i]] - expected) <= 1, `${AXES[i]} ${live.gamepadValues[AXES[i]]} ~ ${expected}`);
      });
      const logs = await s.exec(() => localStorage.getItem("hvn_error_logs"));
      assert.match(logs.ok, /\[Setup\] Connection Established successfully\./);
      assert.match(logs.ok, /\[Telemetry\] Telemetry loop initialized successfully\./);
    } finally {
      await s.stop();
    }
  },

  async "the live readings follow the simulated pedal as it moves"({ app, sim }) {
    const s = await startWith(app, sim, {});
    try {
      await connectFromStartScreen(s);
      await s.waitFor(async () => (await liveReadings(s))?.rawReceived, { what: "the first live reading" });
      const calibration = await activeCalibration(s);
      // Every 100 ms in the page, 3 s at a time (longer than the simulated brake rests between
      // presses), until every channel has moved enough; a busy machine may hold the page back.
      const moves = (ch) => (ch === "ch2" ? 3 : 10);
      const movedEnough = (taken) =>
        CHANNELS.every((ch, i) =>
          [(v) => v.rawValues[ch], (v) => v.gamepadValues[AXES[i]]].every((of) => new Set(taken.map(of)).size >= moves(ch)),
        );
      const samples = [];
      for (let round = 0; round < 20 && !movedEnough(samples); round++) {
        const { ok, err } = await s.exec(sampler, 30, 100);
        assert.equal(err, undefined);
        samples.push(...ok);
      }
      CHANNELS.forEach((ch, i) => {
        const readings = samples.map((v) => v.rawValues[ch]);
        // The simulated foot sweeps each channel over its calibrated range.
        const low = calibration[`${ch}_offset`];
        const high = low + calibration[`${ch}_scale`];
        for (const r of readings) assert.ok(r >= low && r <= high, `${ch} ${r} within ${low}..${high}`);
        const axes = samples.map((v) => v.gamepadValues[AXES[i]]);
        assert.ok(new Set(readings).size >= moves(ch), `${ch} moves: ${readings.join(", ")}`);
        assert.ok(new Set(axes).size >= moves(ch), `${AXES[i]} moves: ${axes.join(", ")}`);
      });
    } finally {
      await s.stop();
    }
  },

  async "the brake's force is the foot force of the pedal's own table, as the demo shows it"({ app, sim }) {
    // The brake pressed to the middle of its default calibration, the others at rest.
    const s = await startWith(app, sim, { live: { ch1: 9_150_000, ch2: 8_391_000 + 1_600_000, ch3: 8_980_000 } });
    try {
      await connectFromStartScreen(s);
      const { ok } = await s.exec(async () => ({
        zero: await window.__HVN__.invoke("read_brake_zero"),
        table: await window.__HVN__.invoke("read_brake_linearization"),
      }));
      const { zero, table } = ok;
      assert.equal(table.enabled, true);
      // The table counts from the brake zero, as the pedal looks it up.
      const points = table.footCenti;
      const a = 8_391_000 + 1_600_000 - zero - table.startCounts;
      const k = Math.floor(a / table.stepCounts);
      assert.ok(a > 0 && k < points.length - 1, `the reading lies inside the table (${a} counts past its start)`);
      const foot = (points[k] + ((points[k + 1] - points[k]) * (a - k * table.stepCounts)) / table.stepCounts) / 100;
      assert.ok(foot > points[0] / 100 + 10, `pressed, the brake needs more than at rest (${foot} kgf)`);
      // The badge shows the rest force until the first reading arrives; then this one for good.
      const expected = new RegExp(`^(≈ )?${foot.toFixed(1).replace(".", "\\.")} KGF$`);
      let shown = "";
      await s.waitFor(
        async () => {
          shown = (await s.exec(() => document.querySelector('[data-testid="calibration-card-ch2"] [data-testid="force-badge"]')?.textContent ?? "")).ok;
          return expected.test(shown);
        },
        { what: `the brake's force of ${foot.toFixed(1)} kgf` },
      ).catch((e) => {
        throw new Error(`${e.message}; the badge reads "${shown}"`);
      });
    } finally {
      await s.stop();
    }
  },

  async "without a pedal the start screen says it isn't there"({ app, sim }) {
    const s = await startWith(app, sim, { devices: [] });
    try {
      await s.click(await button(s, "Connect"));
      const alert = await shown(s, "connect-result");
      assert.equal((await s.text(alert)).trim(), "HVN Duziro not found. Ensure USB is connected.");
      await button(s, "Retry Connection");
      assert.equal(await s.url(), "hvn://localhost/");
    } finally {
      await s.stop();
    }
  },
};
