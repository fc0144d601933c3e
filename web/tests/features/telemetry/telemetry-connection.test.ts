import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BACKGROUND_REFRESH_KEY, decideLoad } from "@/features/telemetry";
import { calls, createHarness, type Harness, LIVE, must, pedalOf, run, settled, stored } from "../../support/telemetry-harness";

let h: Harness | null = null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  h?.engine.dispose();
  h = null;
  vi.useRealTimers();
});

function start(...args: Parameters<typeof createHarness>): Harness {
  h = createHarness(...args);
  h.engine.start();
  return h;
}

const PEDAL_UID = "303132333435363738393A3B";

describe("the connect sequence", () => {
  it("identifies the pedal, loads its active profile and names, then polls after a second", async () => {
    const t = start({ pedal: { activeSlot: 3, brakeZero: 8_800_123 } });
    pedalOf(t).state.names[4] = "Rain";
    await run(100);

    const state = t.engine.store.state;
    expect(state.connectionStatus).toBe("connected");
    expect(state.firmware).toMatchObject({ version: "1.2.0", buildId: "a1b2c3d4", reported: true });
    expect(state.pedalUid).toBe(PEDAL_UID);
    expect(state.compatibility).toEqual({ ok: true });
    expect(state.activeHardwareSlot).toBe(3);
    expect(state.loadedSlot).toBe(3);
    expect(state.config).toEqual(pedalOf(t).state.calibrations[2]);
    expect(state.isDirty).toBe(false);
    expect(state.presetNames[5]).toBe("Rain");
    expect(Object.keys(state.presetNames)).toHaveLength(10);
    expect(state.brakeZeroRaw).toBe(8_800_123);
    expect(state.brakeZeroMeasured).toBe(true);
    expect(stored("hvn_brake_zero_by_pedal")).toEqual({ [PEDAL_UID]: 8_800_123 });

    expect(t.timeline.slice(0, 6).map((c) => c.cmd)).toEqual([
      "connect_device",
      "read_active_calibration",
      "read_firmware_info",
      "read_device_uid",
      "read_calibration",
      "read_curve",
    ]);
    expect(must(t.timeline[0]).args).toEqual({ vid: 1155, pid: 42357 });
    expect(t.timeline.filter((c) => c.cmd === "read_preset_name").map((c) => c.args.slotId)).toEqual([
      1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
    ]);
    expect(t.lines("info")).toContain("[Telemetry] Pedal 303132333435363738393A3B: firmware 1.2.0 (a1b2c3d4)");
    expect(t.lines("info")).toContain("[Telemetry] Telemetry loop initialized successfully.");
    expect(t.shell.invokes("stats_set_pedal").at(-1)?.args).toEqual({
      pedal: { firmwareVersion: "1.2.0", buildId: "a1b2c3d4" },
    });

    expect(calls(t, "read_live_values")).toBe(0);
    pedalOf(t).state.live = LIVE;
    await run(1000);
    expect(calls(t, "read_live_values")).toBeGreaterThan(0);
    expect(t.engine.store.live).toEqual({ rawValues: LIVE.raw, rawReceived: true, gamepadValues: LIVE.gamepad });
  });

  it("treats a pedal without a firmware report as 1.0.0 with the brake zero kept in the app", async () => {
    localStorage.setItem("hvn_brake_zero_by_pedal", JSON.stringify({ [PEDAL_UID]: 8_700_000 }));
    const t = start({ pedal: { firmware: null } });
    await run(100);
    const state = t.engine.store.state;
    expect(state.firmware).toEqual({ version: "1.0.0", minApp: "0.0", buildId: null, reported: false, signingKey: "dev" });
    expect(state.brakeZeroRaw).toBe(8_700_000);
    expect(state.brakeZeroMeasured).toBe(true);
    expect(state.brakeLinearization).toBeNull();
    expect(calls(t, "read_brake_zero")).toBe(0);
    expect(t.lines("info")).toContain(
      "[Telemetry] Firmware 1.0.0 doesn't store the brake zero; using this app's value for this pedal (8700000).",
    );
    expect(t.lines("info")).toContain("[Telemetry] Pedal 303132333435363738393A3B: firmware 1.0.0 (no version report)");
  });

  it("moves a brake zero measured on older firmware to the pedal", async () => {
    localStorage.setItem("hvn_brake_zero", "8811111");
    const t = start({ pedal: { brakeZero: 0 } });
    await run(100);
    expect(t.shell.invokes("write_brake_zero").map((c) => c.args)).toEqual([{ zeroRaw: 8_811_111 }]);
    expect(t.engine.store.state).toMatchObject({ brakeZeroRaw: 8_811_111, brakeZeroMeasured: true });
    expect(localStorage.getItem("hvn_brake_zero")).toBeNull();
  });

  it("watches only the pedal's presence when app and firmware don't work together", async () => {
    const t = start({
      pedal: { firmware: { layout: 2, major: 1, minor: 3, patch: 0, minAppMajor: 9, minAppMinor: 0, buildId: "b", signingKey: "hvn-1" } },
    });
    await run(100);
    const state = t.engine.store.state;
    expect(state.connectionStatus).toBe("connected");
    expect(state.compatibility).toEqual({ ok: false, update: "app", app: "1.2.3", required: "9.0" });
    expect(state.config).toBeNull();
    expect(calls(t, "read_calibration")).toBe(0);
    await run(3000);
    expect(calls(t, "read_live_values")).toBe(0);
    expect(calls(t, "scan_for_devices")).toBe(3);
    pedalOf(t).unplug();
    await run(1000);
    expect(t.engine.store.state.connectionStatus).toBe("disconnected");
  });

  it("retries every second while the sequence fails, logging the first failure only", async () => {
    const t = start({ commands: { read_active_calibration: { error: "Failed to lock device" } } });
    await run(3500);
    expect(calls(t, "connect_device")).toBe(4);
    expect(t.engine.store.state.connectionStatus).toBe("connecting");
    expect(t.lines("warn").filter((l) => l.includes("didn't answer the connect sequence"))).toEqual([
      "[Telemetry] The pedal didn't answer the connect sequence, trying again every second: Failed to lock device",
    ]);
  });
});

describe("the live-value loop", () => {
  const readsIn = async (t: Harness, ms: number) => {
    const before = calls(t, "read_live_values");
    await run(ms);
    return calls(t, "read_live_values") - before;
  };

  it.each([
    ["focused", true, null, 60, 64],
    ["in the background at Full", false, "0", 60, 64],
    ["in the background at 30 Hz", false, "30", 29, 31],
    ["in the background at the default 10 Hz", false, null, 9, 11],
    ["in the background with a stored value that isn't a rate", false, "25", 9, 11],
  ])("reads %s at the chosen rate", async (_name, focused, stored, low, high) => {
    if (stored !== null) localStorage.setItem(BACKGROUND_REFRESH_KEY, stored);
    const t = start();
    t.page.focused = focused;
    await run(1100);
    const reads = await readsIn(t, 1000);
    expect(reads).toBeGreaterThanOrEqual(low);
    expect(reads).toBeLessThanOrEqual(high);
  });

  it("makes no reads while the page is hidden", async () => {
    const t = start();
    await run(1100);
    t.page.hidden = true;
    await run(20);
    expect(await readsIn(t, 5000)).toBe(0);
    t.page.hidden = false;
    expect(await readsIn(t, 1100)).toBeGreaterThan(0);
  });

  it("publishes the readings at most once per 16 ms, however fast they come", async () => {
    const t = start({}, { requestFrame: (callback) => setTimeout(callback, 2), cancelFrame: (id) => clearTimeout(id as number) });
    await run(1100);
    let published = 0;
    t.engine.store.subscribeLive(() => published++);
    const reads = await readsIn(t, 480);
    expect(reads).toBeGreaterThan(100);
    // Each publication waits for the first reading at least 16 ms after the one before.
    expect(published).toBeGreaterThanOrEqual(24);
    expect(published).toBeLessThanOrEqual(30);
  });

  it('never disconnects when the pedal only answers "No data received"', async () => {
    const t = start();
    await run(1100);
    t.shell.setAnswer("read_live_values", { error: "No data received" });
    expect(await readsIn(t, 10_000)).toBeGreaterThan(500);
    expect(t.engine.store.state.connectionStatus).toBe("connected");
    expect(t.lines("error").some((l) => l.includes("Hardware poll error"))).toBe(false);
  });

  it("disconnects when other errors last 2000 ms from the first one", async () => {
    const t = start();
    await run(1100);
    t.shell.setAnswer("read_live_values", { error: "Read failed: broken pipe" });
    await run(1900);
    expect(t.engine.store.state.connectionStatus).toBe("connected");
    await run(200);
    expect(t.engine.store.state.connectionStatus).toBe("disconnected");
    expect(t.engine.store.state.firmware).toBeNull();
    expect(t.lines("error").filter((l) => l.includes("Hardware poll error"))).toEqual([
      "[Telemetry] Hardware poll error detected (USB Dropout/Panic): Read failed: broken pipe",
    ]);
    expect(t.lines("warn")).toContain("[Telemetry] USB connection lost! Status changed to disconnected.");
  });

  it("starts the 2000 ms again after a good reading", async () => {
    const t = start();
    await run(1100);
    t.shell.setAnswer("read_live_values", { error: "Read failed: x" });
    await run(1500);
    t.shell.setAnswer("read_live_values", { result: LIVE });
    await run(50);
    t.shell.setAnswer("read_live_values", { error: "Read failed: x" });
    await run(1500);
    expect(t.engine.store.state.connectionStatus).toBe("connected");
    await run(600);
    expect(t.engine.store.state.connectionStatus).toBe("disconnected");
  });
});

describe("a lost pedal", () => {
  it("is looked for every 5000 ms and comes back", async () => {
    const t = start();
    await run(1100);
    pedalOf(t).unplug();
    await run(2100);
    expect(t.engine.store.state.connectionStatus).toBe("disconnected");
    const connects = calls(t, "connect_device");
    await run(4900);
    expect(calls(t, "connect_device")).toBe(connects);
    await run(200);
    expect(calls(t, "connect_device")).toBe(connects + 1);
    await run(5000);
    expect(calls(t, "connect_device")).toBe(connects + 2);

    pedalOf(t).plug();
    await run(5000);
    expect(t.engine.store.state.connectionStatus).toBe("connected");
    expect(t.engine.store.state.firmware?.version).toBe("1.2.0");
    await run(60_000);
    expect(t.goHome).not.toHaveBeenCalled();
  });

  it("sends the page home 60 s after the loss", async () => {
    const t = start();
    await run(1100);
    pedalOf(t).unplug();
    await run(2100);
    await run(59_800);
    expect(t.goHome).not.toHaveBeenCalled();
    await run(300);
    expect(t.goHome).toHaveBeenCalledOnce();
  });

  it("with no pedal at start goes home after a minute of attempts", async () => {
    const t = start({ pedal: { plugged: false } });
    await run(59_000);
    expect(t.engine.store.state.connectionStatus).toBe("disconnected");
    expect(t.goHome).not.toHaveBeenCalled();
    await run(1_100);
    expect(t.goHome).toHaveBeenCalledOnce();
  });

  it("zeroes the gamepad values and ends a saved apply", async () => {
    const t = start();
    pedalOf(t).state.live = LIVE;
    await run(1100);
    expect(await settled(t.engine.ops.handleApply())).toBe(true);
    expect(t.engine.store.state.status).toBe("saved");
    pedalOf(t).unplug();
    await run(2100);
    expect(t.engine.store.live.gamepadValues).toEqual({ axis_1: 0, axis_2: 0, axis_3: 0 });
    expect(t.engine.store.live.rawReceived).toBe(true);
    expect(t.engine.store.state.status).toBe("idle");
  });
});

describe("reconnecting with unapplied edits", () => {
  async function editedThenLost(t: Harness) {
    await run(1100);
    t.engine.ops.updateChannel("ch2", "scale", 4_100_000);
    expect(t.engine.store.state.isDirty).toBe(true);
    pedalOf(t).unplug();
    await run(2100);
  }

  it("keeps the edits when the same pedal comes back", async () => {
    const t = start();
    await editedThenLost(t);
    must(pedalOf(t).state.calibrations[0]).ch1_offset = 999;
    pedalOf(t).plug();
    await run(5100);
    const state = t.engine.store.state;
    expect(state.connectionStatus).toBe("connected");
    expect(state.config?.ch2_scale).toBe(4_100_000);
    expect(state.savedConfig?.ch1_offset).toBe(999);
    expect(state.isDirty).toBe(true);
    expect(t.lines("info")).toContain("[Telemetry] Keeping the unsaved changes to preset 1.");
  });

  it("loads another pedal's active profile over the edits", async () => {
    const t = start();
    await editedThenLost(t);
    pedalOf(t).state.uid = "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55";
    pedalOf(t).plug();
    await run(5100);
    expect(t.engine.store.state.pedalUid).toBe("AABBCCDDEEFF001122334455");
    expect(t.engine.store.state.config?.ch2_scale).toBe(4_000_000);
    expect(t.engine.store.state.isDirty).toBe(false);
  });

  it("touches nothing while the UID doesn't read, trying again every second", async () => {
    const t = start();
    await editedThenLost(t);
    t.shell.setAnswer("read_device_uid", { error: "Incomplete read: 3 bytes" });
    pedalOf(t).plug();
    const loads = calls(t, "read_calibration");
    await run(8000);
    expect(t.engine.store.state.connectionStatus).toBe("connecting");
    expect(calls(t, "read_calibration")).toBe(loads);
    expect(t.engine.store.state.config?.ch2_scale).toBe(4_100_000);
    expect(t.lines("warn")).toContain(
      "[Telemetry] The pedal didn't answer the connect sequence, trying again every second: The pedal's UID didn't read: trying again before the unsaved changes are touched",
    );
  });

  it.each([
    [false, "A", "B", "load"],
    [true, null, "B", "load"],
    [true, "A", null, "retry"],
    [true, "A", "A", "keep"],
    [true, "A", "B", "load"],
  ] as const)("decides with edits %s, before %s, now %s: %s", (dirty, before, now, decision) => {
    expect(decideLoad(dirty, before, now)).toBe(decision);
  });
});

describe("the initial profile sync", () => {
  it("makes the active curve the active profile once and reads it back", async () => {
    const t = createHarness({ pedal: { activeSlot: 2 } });
    h = t;
    pedalOf(t).state.activeCurve = 5;
    t.engine.start();
    await run(100);
    expect(t.shell.invokes("set_active_preset").map((c) => c.args)).toEqual([{ slotId: 2 }]);
    expect(pedalOf(t).state.activeCurve).toBe(2);
    expect(t.lines("info")).toContain("[Telemetry] Initial profile sync: the active curve slot is 5, setting it to preset 2");
    pedalOf(t).unplug();
    await run(2100);
    pedalOf(t).state.activeCurve = 7;
    pedalOf(t).plug();
    await run(6000);
    expect(t.engine.store.state.connectionStatus).toBe("connected");
    expect(t.shell.invokes("set_active_preset")).toHaveLength(1);
  });

  it("reports a pedal that didn't keep it", async () => {
    const t = createHarness({ pedal: { activeSlot: 2 }, commands: { set_active_preset: { result: "Hardware switched to profile 2" } } });
    h = t;
    pedalOf(t).state.activeCurve = 5;
    t.engine.start();
    await run(100);
    expect(t.lines("error")).toContain("[Telemetry] The pedal didn't keep the initial sync: its active curve is 5, not 2.");
  });
});

describe("the initial profile sync's read-back", () => {
  it.each([
    ["already on the profile, nothing written", [2, 4], 0, "its active curve is 4, not 2."],
    ["on another profile, set to it", [5, 2], 1, null],
    ["on another profile, not kept", [5, 7], 1, "its active curve is 7, not 2."],
  ] as const)("reads the active curve again 30 ms after a sync %s", async (_name, answers, writes, problem) => {
    const t = start({
      pedal: { activeSlot: 2 },
      commands: { read_active_curve: { sequence: answers.map((result) => ({ result })) } },
    });
    await run(100);
    expect(t.shell.invokes("set_active_preset")).toHaveLength(writes);
    const reads = t.timeline.filter((c) => c.cmd === "read_active_curve");
    expect(reads).toHaveLength(2);
    const lastStep = t.timeline.filter((c) => c.cmd === "read_active_curve" || c.cmd === "set_active_preset").at(-2);
    // The answers of the fake shell take a tick of the clock each.
    expect(must(reads[1]).at - must(lastStep).at).toBeGreaterThanOrEqual(30);
    expect(must(reads[1]).at - must(lastStep).at).toBeLessThanOrEqual(32);
    const kept = t.lines("error").filter((l) => l.includes("didn't keep the initial sync"));
    expect(kept).toEqual(problem === null ? [] : [`[Telemetry] The pedal didn't keep the initial sync: ${problem}`]);
  });
});

describe("pausing for the firmware flasher", () => {
  it("lets go of the pedal and reconnects at once when resumed", async () => {
    const t = start();
    await run(1100);
    t.engine.pauseHardware();
    expect(t.engine.store.state.connectionStatus).toBe("updating");
    expect(t.engine.store.state.firmware).toBeNull();
    const reads = calls(t, "read_live_values");
    const connects = calls(t, "connect_device");
    pedalOf(t).unplug();
    await run(70_000);
    expect(calls(t, "read_live_values")).toBe(reads);
    expect(calls(t, "connect_device")).toBe(connects);
    expect(t.goHome).not.toHaveBeenCalled();
    pedalOf(t).plug();
    t.engine.resumeHardware();
    expect(calls(t, "connect_device")).toBe(connects + 1);
    await run(100);
    expect(t.engine.store.state.connectionStatus).toBe("connected");
  });
});
