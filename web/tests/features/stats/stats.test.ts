import { describe, expect, it, vi } from "vitest";
import { firmwareFromInfo } from "@/features/pedal";
import {
  flashRecordOf,
  loadStatsStatus,
  recordFlash,
  reportPedalToStats,
  setStatsConsent,
  type FlashOutcome,
} from "@/features/stats";
import { fakeShell, settle } from "../../support/fake";

const outcome = (over: Partial<FlashOutcome> = {}): FlashOutcome => ({
  source: { kind: "catalogue", sha256: "ABCDEF0123" },
  fromVersion: "1.1.0",
  toVersion: "1.2.0",
  ok: true,
  failureCode: null,
  step: "writing",
  startedMs: 1_000_000,
  nowMs: 1_041_600,
  retried: false,
  ...over,
});

describe("the flash record", () => {
  it("is built in the order the back end reads it", () => {
    const record = flashRecordOf(outcome());
    expect(Object.keys(record)).toEqual(["fromVersion", "toVersion", "imageSha256", "result", "step", "durationSeconds", "retried"]);
    expect(record).toEqual({
      fromVersion: "1.1.0", toVersion: "1.2.0", imageSha256: "abcdef0123", result: "ok", step: "writing", durationSeconds: 42, retried: false,
    });
  });

  it.each<[boolean, string | null, string]>([
    [true, "timeout", "ok"],
    [false, "timeout", "timeout"],
    [false, "severalDuziro", "severalDuziro"],
    [false, "noAccess", "noAccess"],
    [false, "updateModeDriver", "updateModeDriver"],
    [false, "noPedal", "noPedal"],
    [false, "writeFailed", "writeFailed"],
    [false, "busy", "failed"],
    [false, "wrongKey", "failed"],
    [false, "ok", "failed"],
    [false, null, "failed"],
  ])("ok %s with code %s records %s", (ok, failureCode, result) => {
    expect(flashRecordOf(outcome({ ok, failureCode })).result).toBe(result);
  });

  it.each([
    ["a clock that went backwards", 5_000, 1_000, 0],
    ["rounding to whole seconds", 0, 1_499, 1],
    ["a broken clock", 0, NaN, 0],
  ])("%s", (_name, startedMs, nowMs, seconds) => {
    expect(flashRecordOf(outcome({ startedMs, nowMs })).durationSeconds).toBe(seconds);
  });

  it("writes an unknown earlier version as 0.0.0", () => {
    expect(flashRecordOf(outcome({ fromVersion: null })).fromVersion).toBe("0.0.0");
  });
});

describe("the statistics calls", () => {
  it("reads the status", async () => {
    fakeShell({ commands: { stats_status: { result: { available: true, consent: null } } } });
    await expect(loadStatsStatus()).resolves.toEqual({ available: true, consent: null });
  });

  it.each([
    ["a failure", { error: "Failed to lock state" }],
    ["a damaged answer", { result: { available: "yes" } }],
  ])("reads %s as not available", async (_name, answer) => {
    fakeShell({ commands: { stats_status: answer } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(loadStatsStatus()).resolves.toEqual({ available: false, consent: null });
    expect(warn.mock.calls[0]?.[0]).toBe("[Stats] No status:");
  });

  it("hands a consent failure to the caller", async () => {
    const shell = fakeShell({ commands: { stats_set_consent: { error: "This build sends no usage statistics" } } });
    await expect(setStatsConsent(true)).rejects.toBe("This build sends no usage statistics");
    expect(shell.invokes("stats_set_consent")[0]?.args).toEqual({ on: true });
  });

  it("reports the pedal and absorbs a failure", async () => {
    const shell = fakeShell({ commands: { stats_set_pedal: { sequence: [{ result: null }, { result: null }, { error: "nope" }] } } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    reportPedalToStats(firmwareFromInfo({ major: 1, minor: 2, patch: 0, minAppMajor: 1, minAppMinor: 0, buildId: "a1b2c3d4" }));
    reportPedalToStats(null);
    reportPedalToStats(null);
    await settle();
    expect(shell.invokes("stats_set_pedal").map((c) => c.args)).toEqual([
      { pedal: { firmwareVersion: "1.2.0", buildId: "a1b2c3d4" } },
      { pedal: null },
      { pedal: null },
    ]);
    expect(warn).toHaveBeenCalledWith("[Stats] stats_set_pedal:", "nope");
  });

  it("records a flash and absorbs a failure", async () => {
    const shell = fakeShell({ commands: { stats_record_flash: { error: "bad record" } } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const record = flashRecordOf(outcome());
    recordFlash(record);
    await settle();
    expect(shell.invokes("stats_record_flash")[0]?.args).toEqual({ record });
    expect(warn).toHaveBeenCalledWith("[Stats] stats_record_flash:", "bad record");
  });
});
