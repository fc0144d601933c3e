import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connected, type Harness, must, outcome, pedalOf, settled, stored } from "../../support/telemetry-harness";
import { APPLY_SEQUENCE } from "../../support/apply-sequence.mjs";

let h: Harness | null = null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  h?.engine.dispose();
  h = null;
  vi.useRealTimers();
});

async function pedal(...args: Parameters<typeof connected>): Promise<Harness> {
  h = await connected(...args);
  return h;
}

const OLD_FIRMWARE = { layout: 2, major: 1, minor: 0, patch: 5, minAppMajor: 1, minAppMinor: 0, buildId: "old", signingKey: "hvn-1" };
const TABLE = { enabled: true, startCounts: 1000, stepCounts: 2000, tableId: 0xdeadbeef, footCenti: [0, 150, 400, 900] };
const pedalCommands = (t: Harness) => t.timeline.map((c) => c.cmd).filter((cmd) => cmd !== "read_live_values");

describe("applying a profile", () => {
  it("writes the edits, reads them back 30 ms after the last write and marks them saved", async () => {
    const t = await pedal();
    const ops = t.engine.ops;
    ops.updateChannel("ch1", "offset", 1_234_567.4);
    const clutch = Array.from({ length: 17 }, (_, i) => i * 1000);
    ops.handleSaveCurve(0, clutch);
    expect(t.engine.store.state.isDirty).toBe(true);
    t.timeline.length = 0;

    expect(await settled(ops.handleApply())).toBe(true);

    const pedalState = pedalOf(t).state;
    expect(must(pedalState.calibrations[0]).ch1_offset).toBe(1_234_567);
    expect(must(pedalState.curves[0]).accelerator).toEqual(clutch);
    expect(pedalCommands(t)).toEqual(APPLY_SEQUENCE);
    const at = (cmd: string) => must(t.timeline.find((c) => c.cmd === cmd)).at;
    // The answers of the fake shell take a tick of the clock each.
    expect(at("read_calibration") - at("set_active_preset")).toBeGreaterThanOrEqual(30);
    expect(at("read_calibration") - at("set_active_preset")).toBeLessThanOrEqual(32);
    expect(must(t.timeline.find((c) => c.cmd === "write_curve")).args.accelerator).toEqual(clutch);
    expect(t.engine.store.state).toMatchObject({ status: "saved", isDirty: false, lastError: null, applyProblem: null });
    expect(t.lines("info")).toContain("[Telemetry] Successfully applied configurations to preset 1.");
  });

  const notTaken = (answer: string) => ({ result: answer });
  it.each([
    ["the calibration", 1, { write_calibration: notTaken("Calibration saved to profile 1") }, {}, true],
    ["the curves", 1, { write_curve: notTaken("Curve updated successfully") }, {}, true],
    ["the active profile (it is on 4)", 1, { set_active_calibration: notTaken("ok") }, { activeCalibration: 4 }, false],
    ["the active curve (it is on the linear curve)", 3, { set_active_preset: notTaken("ok") }, { activeCurve: 0 }, false],
    ["the active curve (it is on 7)", 1, { set_active_preset: notTaken("ok") }, { activeCurve: 7 }, false],
    [
      "the calibration, the curves, the active profile (it is on 4), the active curve (it is on the linear curve)",
      1,
      {
        write_calibration: notTaken("ok"),
        write_curve: notTaken("ok"),
        set_active_calibration: notTaken("ok"),
        set_active_preset: notTaken("ok"),
      },
      { activeCalibration: 4, activeCurve: 0 },
      true,
    ],
  ])("names %s when the pedal didn't keep it", async (list, slot, commands, pedalState, dirty) => {
    const t = await pedal();
    Object.assign(pedalOf(t).state, pedalState);
    for (const [cmd, answer] of Object.entries(commands)) t.shell.setAnswer(cmd, answer);
    t.engine.ops.updateChannel("ch2", "offset", 8_800_000);
    t.engine.ops.handleSaveCurve(1, Array.from({ length: 17 }, (_, i) => i * 4000));

    expect(await settled(t.engine.ops.handleApply(slot))).toBe(false);

    const text = `The pedal didn't keep ${list} for profile ${slot}. Your changes are still here: check them and apply again.`;
    const state = t.engine.store.state;
    expect(state).toMatchObject({ status: "error", applyProblem: text, lastError: text, loadedSlot: slot });
    expect(state.config?.ch2_offset).toBe(8_800_000);
    expect(state.isDirty).toBe(dirty);
    expect(t.lines("error")).toContain(`[Telemetry] Hardware apply failed: ${text}`);
  });

  it("overtaken by a newer load, tells the user to load the profile again", async () => {
    const t = await pedal();
    t.shell.setAnswer("write_curve", { result: "Curve updated successfully" });
    t.engine.ops.handleSaveCurve(2, Array.from({ length: 17 }, () => 7));
    const applying = t.engine.ops.handleApply();
    const loading = t.engine.ops.loadSlot(2);
    expect(await settled(applying)).toBe(false);
    expect(await loading).toBe(true);
    expect(t.engine.store.state.applyProblem).toBe(
      "The pedal didn't keep the curves for profile 1. Load P1 again to check it.",
    );
    expect(t.engine.store.state.loadedSlot).toBe(2);
    expect(t.engine.store.state.isDirty).toBe(false);
  });

  it("of two overlapping applies lets the newer one own the editor", async () => {
    const t = await pedal();
    t.shell.setAnswer("write_calibration", { result: "Calibration saved to profile 1" });
    t.engine.ops.updateChannel("ch1", "scale", 5_500_000);
    const first = t.engine.ops.handleApply(2);
    const second = t.engine.ops.handleApply(3);
    const [a, b] = [await settled(first), await second];
    expect([a, b]).toEqual([false, false]);
    const problems = t.lines("error").filter((l) => l.startsWith("[Telemetry] Hardware apply failed:"));
    expect(problems).toEqual([
      // The newer apply switched the pedal to P3 before the older one read back.
      "[Telemetry] Hardware apply failed: The pedal didn't keep the calibration, the active profile (it is on 3), the active curve (it is on 3) for profile 2. Load P2 again to check it.",
      "[Telemetry] Hardware apply failed: The pedal didn't keep the calibration for profile 3. Your changes are still here: check them and apply again.",
    ]);
    expect(t.engine.store.state).toMatchObject({ loadedSlot: 3, activeHardwareSlot: 3 });
  });

  it.each([
    ["ch3", "scale", 0, "Throttle: the end point (100 %) must be above the start point (0 %)."],
    ["ch1", "offset", 3_000_000_000, "Clutch: the start point (3000000000) is not a sensor value."],
  ] as const)("refuses %s %s %s and writes nothing", async (channel, field, value, problem) => {
    const t = await pedal();
    t.engine.ops.updateChannel(channel, field, value);
    expect(await settled(t.engine.ops.handleApply())).toBe(false);
    expect(t.engine.store.state).toMatchObject({
      status: "error",
      lastError: problem,
      applyProblem: `${problem} Nothing was written to the pedal.`,
    });
    expect(t.shell.invokes("write_calibration")).toHaveLength(0);
  });

  it("refuses a curve that isn't 17 whole points", async () => {
    const t = await pedal();
    t.engine.ops.handleSaveCurve(1, [0, 1.5, ...Array.from({ length: 15 }, () => 2)]);
    expect(await settled(t.engine.ops.handleApply())).toBe(false);
    expect(t.engine.store.state.applyProblem).toBe(
      "Brake: the curve's points must be whole numbers from 0 to 65,535. Nothing was written to the pedal.",
    );
  });

  it("stops at a failed write, keeping the edits and the raw error", async () => {
    const t = await pedal();
    t.shell.setAnswer("write_curve", { error: "Failed to send curve packet: timeout" });
    t.engine.ops.updateChannel("ch1", "scale", 5_100_000);
    expect(await settled(t.engine.ops.handleApply())).toBe(false);
    expect(t.engine.store.state).toMatchObject({
      status: "error",
      lastError: "Failed to send curve packet: timeout",
      applyProblem: null,
      isDirty: true,
    });
    expect(t.shell.invokes("set_active_calibration")).toHaveLength(0);
    expect(must(pedalOf(t).state.calibrations[0]).ch1_scale).toBe(5_100_000);
  });

  it("saves a calibration into another profile with that profile's curves, replacing the edits", async () => {
    const t = await pedal();
    must(pedalOf(t).state.curves[3]).brake = Array.from({ length: 17 }, (_, i) => i * 10);
    expect(await settled(t.engine.ops.saveCalibrationToPreset(4, { ch2_offset: 8_900_000, ch2_scale: 3_000_000 }))).toBe(true);
    const state = t.engine.store.state;
    expect(state.loadedSlot).toBe(4);
    expect(state.config).toMatchObject({ ch2_offset: 8_900_000, ch2_scale: 3_000_000, ch1_offset: 1_000_000 });
    expect(state.curves[1]).toEqual(Array.from({ length: 17 }, (_, i) => i * 10));
    expect(state.isDirty).toBe(false);
    expect(pedalOf(t).state.activeCalibration).toBe(4);
  });
});

describe("loading profiles", () => {
  it("lets only the newer of two quick loads into the editor", async () => {
    const t = await pedal();
    must(pedalOf(t).state.calibrations[1]).ch1_offset = 222;
    must(pedalOf(t).state.calibrations[4]).ch1_offset = 555;
    const first = t.engine.ops.loadSlot(2);
    const second = t.engine.ops.loadSlot(5);
    expect(await settled(first)).toBe(false);
    expect(await second).toBe(true);
    expect(t.engine.store.state.loadedSlot).toBe(5);
    expect(t.engine.store.state.config?.ch1_offset).toBe(555);
    expect(t.lines("info")).toContain("[Telemetry] Dropped preset 2: a newer load started meanwhile.");
  });

  it("keeps editing the loaded profile when another one doesn't read", async () => {
    const t = await pedal();
    t.shell.setAnswer("read_calibration", { error: "HID read error: gone" });
    expect(await settled(t.engine.ops.loadSlot(4))).toBe(false);
    expect(t.engine.store.state.presetProblem).toBe(
      "P4 couldn't be read from the pedal, so you are still editing P1. Try again.",
    );
    expect(t.engine.store.state.loadedSlot).toBe(1);
  });

  it("reverts to what the pedal holds", async () => {
    const t = await pedal();
    t.engine.ops.updateChannel("ch2", "scale", 1);
    expect(await settled(t.engine.ops.revertChanges())).toBe(true);
    expect(t.engine.store.state).toMatchObject({ isDirty: false, status: "idle" });
    t.engine.ops.updateChannel("ch2", "scale", 1);
    t.shell.setAnswer("read_curve", { error: "Incomplete read: 2 bytes" });
    expect(await settled(t.engine.ops.revertChanges())).toBe(false);
    expect(t.engine.store.state.presetProblem).toBe(
      "P1 couldn't be read from the pedal, so your changes are still here. Try Revert again.",
    );
    expect(t.engine.store.state.config?.ch2_scale).toBe(1);
  });

  it("copies another profile as unapplied edits of the loaded one, which an apply writes there", async () => {
    const t = await pedal({ pedal: { activeSlot: 2 } });
    must(pedalOf(t).state.calibrations[3]).ch3_scale = 4_444_444;
    expect(await settled(t.engine.ops.handleCopyFromPreset(4))).toBe(true);
    expect(t.engine.store.state).toMatchObject({ loadedSlot: 2, isDirty: true });
    expect(await settled(t.engine.ops.handleApply())).toBe(true);
    expect(must(pedalOf(t).state.calibrations[1]).ch3_scale).toBe(4_444_444);
  });
});

describe("renaming a profile", () => {
  it("reports a name the pedal shortened, with both names", async () => {
    const t = await pedal();
    expect(await settled(t.engine.ops.handleRenamePreset(2, "A very long profile"))).toBe(false);
    expect(t.engine.store.state.presetNames[2]).toBe("A very long pro");
    expect(t.engine.store.state.presetProblem).toBe(
      'The pedal kept "A very long pro" as P2\'s name, not "A very long profile".',
    );
  });

  it.each([
    [
      "write_preset_name",
      "The name couldn't be written to the pedal, so P3 keeps its name. Try again.",
      "Profile 3",
    ],
    [
      "read_preset_name",
      "P3's name was written but couldn't be read back. Reconnect the pedal to see what it kept.",
      "Wet",
    ],
  ])("when %s fails says so", async (cmd, problem, shown) => {
    const t = await pedal();
    t.shell.setAnswer(cmd, { error: "HID read error: gone" });
    expect(await settled(t.engine.ops.handleRenamePreset(3, "Wet"))).toBe(false);
    expect(t.engine.store.state.presetProblem).toBe(problem);
    expect(t.engine.store.state.presetNames[3]).toBe(shown);
  });

  it("takes a name the pedal kept", async () => {
    const t = await pedal();
    expect(await settled(t.engine.ops.handleRenamePreset(3, "Wet"))).toBe(true);
    expect(t.engine.store.state.presetNames[3]).toBe("Wet");
    expect(t.engine.store.state.presetProblem).toBeNull();
  });
});

describe("the brake zero", () => {
  it.each([0, 16_777_216, Number.NaN])("refuses %s", async (value) => {
    const t = await pedal();
    const { error } = await outcome(t.engine.ops.setBrakeZeroRaw(value));
    expect((error as Error).message).toBe(`Brake zero ${Math.round(value)} is outside the sensor's range`);
    expect(t.shell.invokes("write_brake_zero")).toHaveLength(0);
  });

  it("stores the largest reading on the pedal and for this pedal", async () => {
    const t = await pedal();
    expect(await outcome(t.engine.ops.setBrakeZeroRaw(16_777_215))).toEqual({ value: undefined });
    expect(pedalOf(t).state.brakeZero).toBe(16_777_215);
    expect(t.engine.store.state).toMatchObject({ brakeZeroRaw: 16_777_215, brakeZeroMeasured: true });
    expect(stored("hvn_brake_zero_by_pedal")).toEqual({ "303132333435363738393A3B": 16_777_215 });
  });

  it("reports a pedal that kept another value and changes nothing", async () => {
    const t = await pedal();
    t.shell.setAnswer("read_brake_zero", { result: 5 });
    const { error } = await outcome(t.engine.ops.setBrakeZeroRaw(8_800_000));
    expect((error as Error).message).toBe("The pedal kept brake zero 5 instead of 8800000");
    expect(t.engine.store.state).toMatchObject({ brakeZeroRaw: 8_793_125, brakeZeroMeasured: false });
  });

  it("on firmware before 1.1.0 without a UID lasts until the app closes", async () => {
    const t = await pedal({ pedal: { firmware: OLD_FIRMWARE }, commands: { read_device_uid: { error: "Incomplete read: 4 bytes" } } });
    expect(await outcome(t.engine.ops.setBrakeZeroRaw(8_800_000))).toEqual({ value: undefined });
    expect(t.shell.invokes("write_brake_zero")).toHaveLength(0);
    expect(t.engine.store.state).toMatchObject({ brakeZeroRaw: 8_800_000, brakeZeroMeasured: true });
    expect(localStorage.getItem("hvn_brake_zero_by_pedal")).toBeNull();
    expect(t.lines("warn")).toContain(
      "[Telemetry] Brake zero 8800000 only lasts until the app closes: the pedal's UID couldn't be read.",
    );
  });
});

describe("the foot-force table", () => {
  it("is refused on firmware without foot force mode", async () => {
    const t = await pedal({ pedal: { firmware: OLD_FIRMWARE } });
    const { error } = await outcome(t.engine.ops.writeBrakeLinearization(TABLE));
    expect((error as Error).message).toBe("This pedal's firmware has no foot force mode");
  });

  it.each([
    ["kept", TABLE, undefined],
    ["kept with another point", { ...TABLE, footCenti: [0, 150, 400, 901] }, "The pedal didn't accept the brake linearization"],
    ["kept switched off", { ...TABLE, enabled: false }, "The pedal didn't accept the brake linearization"],
  ])("written and read back %s", async (_name, readBack, problem) => {
    const t = await pedal({
      pedal: { brakeZero: 8_800_000 },
      commands: {
        write_brake_linearization: { result: "Brake linearization saved" },
        read_brake_linearization: { result: readBack },
      },
    });
    const { error } = await outcome(t.engine.ops.writeBrakeLinearization(TABLE));
    expect(error === undefined ? undefined : (error as Error).message).toBe(problem);
    expect(t.shell.invokes("write_brake_linearization").at(-1)?.args).toEqual({ linearization: TABLE });
    expect(t.engine.store.state.brakeLinearization).toEqual(readBack);
    // The table the pedal holds counts, whatever was sent.
    expect(t.engine.store.state.brakeLinearizationActive).toBe(readBack.enabled);
    expect(t.lines("info")).toContain("[Telemetry] Writing brake linearization: on, table deadbeef");
  });
});
