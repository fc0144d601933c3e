import { describe, expect, it } from "vitest";
import { FlashRunner, type FlashHost } from "@/features/firmware";
import { flashRecordOf, recordFlash } from "@/features/stats";
import { FIRMWARE_1_3_0 } from "../../fakes/firmware-catalogue.js";
import { fakeShell, settle } from "../../support/fake";

const NO_ACCESS = { code: "noAccess", message: "This user can't open the pedal over USB.", inUpdateMode: false, log: "" };

const ENTRY = FIRMWARE_1_3_0;

function host(openUsbAccess: () => Promise<boolean>): FlashHost {
  return {
    pauseHardware: () => {},
    resumeHardware: () => {},
    waitForConnected: () => Promise.resolve(null),
    openUsbAccess,
    appVersion: "1.2.3",
    entries: () => [ENTRY],
    sleep: () => Promise.resolve(),
    recordFlash: (outcome) => recordFlash(flashRecordOf(outcome)),
  };
}

describe("the Linux preflight of a firmware run", () => {
  it("writes that access is set up into the run's log before it tries again", async () => {
    const shell = fakeShell({
      pedal: false,
      commands: {
        platform_info: { result: { os: "linux", steamos: false } },
        usb_access_preflight: { sequence: [{ error: NO_ACCESS }, { error: NO_ACCESS }, { result: null }] },
        download_firmware: { pending: true },
        stats_record_flash: { result: null },
      },
    });
    const runner = new FlashRunner();
    // The preflight calls made by the time each log line was written.
    const linesAt = new Map<string, number>();
    runner.subscribe(() => {
      for (const line of runner.getRun()?.log ?? []) {
        if (!linesAt.has(line)) linesAt.set(line, shell.invokes("usb_access_preflight").length);
      }
    });
    void runner.start(ENTRY, null, host(() => Promise.resolve(true)));
    await expect.poll(() => shell.invokes("download_firmware").length).toBe(1);
    expect(shell.invokes("usb_access_preflight")).toHaveLength(3);
    expect([...linesAt]).toEqual([
      ["Linux doesn't let this user open the pedal over USB yet: asking to set up access.", 1],
      ["Access to the pedal is set up.", 1],
    ]);
  });

  it("writes nothing of the kind when the dialog closed without an install", async () => {
    const shell = fakeShell({
      pedal: false,
      commands: {
        platform_info: { result: { os: "linux", steamos: false } },
        usb_access_preflight: { error: NO_ACCESS },
        stats_record_flash: { result: null },
      },
    });
    const runner = new FlashRunner();
    await runner.start(ENTRY, null, host(() => Promise.resolve(false)));
    await settle();
    const run = runner.getRun();
    expect(run?.result).toMatchObject({ ok: false, failure: { code: "noAccess" } });
    expect(run?.log).toEqual(["Linux doesn't let this user open the pedal over USB yet: asking to set up access."]);
    expect(shell.invokes("usb_access_preflight")).toHaveLength(1);
  });
});
