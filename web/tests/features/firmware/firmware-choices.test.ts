import { describe, expect, it } from "vitest";
import {
  actionLabel,
  buildFirmwareChoices,
  choiceLabel,
  downloadPercentOf,
  failureAdvice,
  firmwareActionOf,
  firmwareStatusLines,
  keySwitchEntry,
  mismatchOf,
  selectedChoice,
  sizeText,
  targetOf,
  type CatalogueEntry,
  type ChoiceContext,
  type FirmwareCatalogueView,
} from "@/features/firmware";
import type { PedalFirmware } from "@/features/pedal";

let serial = 0;
function entry(version: string, more: Partial<CatalogueEntry> = {}): CatalogueEntry {
  serial++;
  return {
    version,
    buildId: null,
    channel: "stable",
    released: "2026-01-01",
    url: `https://example.test/${version}.bin`,
    size: 100_000,
    sha256: serial.toString(16).padStart(64, "0"),
    minApp: "1.0",
    security: false,
    notes: "",
    signingKey: "hvn-1",
    ...more,
  };
}

function pedal(version: string, more: Partial<PedalFirmware> = {}): PedalFirmware {
  return { version, minApp: "1.0", buildId: null, reported: true, signingKey: "hvn-1", ...more };
}

const CONTEXT: ChoiceContext = { installed: pedal("1.1.0"), appVersion: "1.2.3", advancedDebug: false, betaReleases: false };

const versions = (entries: CatalogueEntry[], context: Partial<ChoiceContext> = {}) =>
  buildFirmwareChoices(entries, { ...CONTEXT, ...context }).choices.map((c) => `${c.entry.version}/${c.entry.channel}`);

describe("the firmware choices", () => {
  const shared = entry("1.3.0", { channel: "beta" });
  it.each<[string, CatalogueEntry[], Partial<ChoiceContext>, string[]]>([
    [
      "only entries signed with the pedal's key",
      [entry("1.2.0", { signingKey: "hvn-2" }), entry("1.2.1"), entry("1.2.2", { signingKey: "dev" })],
      {},
      ["1.2.1/stable"],
    ],
    [
      "a pedal that names no key is offered only entries without a key or with dev",
      [entry("1.2.0", { signingKey: null }), entry("1.2.1", { signingKey: "dev" }), entry("1.2.2")],
      { installed: pedal("1.1.0", { signingKey: "dev" }) },
      ["1.2.1/stable", "1.2.0/stable"],
    ],
    ["no firmware known counts as the dev key", [entry("1.2.0", { signingKey: undefined }), entry("1.2.1")], { installed: null }, ["1.2.0/stable"]],
    [
      "beta is left out unless beta releases are on, even when it is the only one",
      [entry("1.4.0", { channel: "beta" })],
      {},
      [],
    ],
    [
      "beta releases add the beta channel",
      [entry("1.4.0", { channel: "beta" }), entry("1.3.0", { channel: "nightly" })],
      { betaReleases: true },
      ["1.4.0/beta"],
    ],
    [
      "advanced debug offers every channel of the list",
      [entry("1.4.0", { channel: "nightly" }), entry("1.3.0", { channel: "staged" })],
      { advancedDebug: true },
      ["1.4.0/nightly", "1.3.0/staged"],
    ],
    [
      "the same image under two channels is offered once, with its first allowed channel",
      [{ ...shared, channel: "beta" }, { ...shared, channel: "stable" }],
      {},
      ["1.3.0/stable"],
    ],
    [
      "dedupe keeps the first occurrence",
      [{ ...shared, channel: "staged" }, { ...shared, channel: "stable" }],
      {},
      ["1.3.0/staged"],
    ],
    ["nothing below 1.1.0, whatever the pedal runs", [entry("1.0.9"), entry("1.1.0")], { installed: pedal("1.0.0") }, ["1.1.0/stable"]],
    [
      "entries whose version or minApp don't read are dropped",
      [entry("one.two"), entry("1.2.0", { minApp: "soon" }), entry("1.2.1")],
      {},
      ["1.2.1/stable"],
    ],
    [
      "newest first; stable and staged before others of the same version",
      [entry("1.2.0", { channel: "nightly" }), entry("1.3.0"), entry("1.2.0", { channel: "staged" }), entry("1.10.0")],
      { advancedDebug: true },
      ["1.10.0/stable", "1.3.0/stable", "1.2.0/staged", "1.2.0/nightly"],
    ],
    ["entries that need a newer app aren't offered", [entry("1.5.0", { minApp: "1.3" }), entry("1.4.0", { minApp: "1.2" })], {}, ["1.4.0/stable"]],
  ])("%s", (_name, entries, context, expected) => {
    expect(versions(entries, context)).toEqual(expected);
  });

  it.each<[string, CatalogueEntry[], { version: string; minApp: string } | null]>([
    ["the newest entry that needs a newer app", [entry("1.6.0", { minApp: "1.4" }), entry("1.5.0", { minApp: "1.3" }), entry("1.4.0")], { version: "1.6.0", minApp: "1.4" }],
    ["only when newer than the newest installable", [entry("1.5.0"), entry("1.4.0", { minApp: "1.9" })], null],
    ["any, when none is installable", [entry("1.4.0", { minApp: "2.0" })], { version: "1.4.0", minApp: "2.0" }],
    ["a minApp of two numbers compares as x.y.0", [entry("1.4.0", { minApp: "1.2" })], null],
  ])("needs a newer app: %s", (_name, entries, expected) => {
    expect(buildFirmwareChoices(entries, CONTEXT).needsNewerApp).toEqual(expected);
  });

  it("recommends the first installable stable or staged entry, beta only with beta releases", () => {
    const list = [entry("1.5.0", { channel: "beta" }), entry("1.4.0", { channel: "staged" }), entry("1.3.0")];
    const rec = (betaReleases: boolean) =>
      buildFirmwareChoices(list, { ...CONTEXT, betaReleases }).choices.find((c) => c.recommended)?.entry.version;
    expect(rec(false)).toBe("1.4.0");
    expect(rec(true)).toBe("1.5.0");
  });

  it.each<[string, Partial<CatalogueEntry>, PedalFirmware | null, boolean]>([
    ["same version and build", { buildId: "abc" }, pedal("1.2.0", { buildId: "abc" }), true],
    ["same version, the entry names no build", { buildId: null }, pedal("1.2.0", { buildId: "abc" }), true],
    ["same version, the pedal names no build", { buildId: "abc" }, pedal("1.2.0"), true],
    ["same version, other build", { buildId: "abc" }, pedal("1.2.0", { buildId: "def" }), false],
    ["other version", {}, pedal("1.2.1"), false],
    ["no firmware known", { signingKey: "dev" }, null, false],
  ])("installed: %s", (_name, more, installed, expected) => {
    const built = buildFirmwareChoices([entry("1.2.0", more)], { ...CONTEXT, installed });
    expect(built.choices[0]?.installed).toBe(expected);
  });

  it("keeps the selection while it is offered, else takes the recommended, else the first", () => {
    const list = [entry("1.5.0", { channel: "nightly" }), entry("1.4.0"), entry("1.3.0")];
    const { choices } = buildFirmwareChoices(list, { ...CONTEXT, advancedDebug: true });
    expect(selectedChoice(choices, list[2]?.sha256 ?? null)?.entry.version).toBe("1.3.0");
    expect(selectedChoice(choices, "gone")?.entry.version).toBe("1.4.0");
    expect(selectedChoice(choices.filter((c) => !c.recommended), null)?.entry.version).toBe("1.5.0");
    expect(selectedChoice([], null)).toBeNull();
  });
});

describe("the card's texts", () => {
  it.each<[PedalFirmware | null, Partial<CatalogueEntry>, string]>([
    [null, {}, "Install 1.2.0"],
    [pedal("1.2.0", { buildId: "aaa" }), { buildId: "bbb" }, "Install 1.2.0 (bbb)"],
    [pedal("1.2.0"), { buildId: "bbb" }, "Reinstall 1.2.0"],
    [pedal("1.1.0"), {}, "Update to 1.2.0"],
    [pedal("1.3.0"), {}, "Install 1.2.0 (older)"],
  ])("the action for a pedal with %j", (installed, more, expected) => {
    const e = entry("1.2.0", more);
    expect(actionLabel(firmwareActionOf(e, installed), e)).toBe(expected);
  });

  it.each<[number, string]>([
    [1_048_576, "1.0 MB"],
    [1_572_864, "1.5 MB"],
    [1_048_575, "1024 KB"],
    [100_000, "98 KB"],
    [0, "0 KB"],
  ])("size %d -> %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it("labels a choice with its channel and marks", () => {
    const e = entry("1.2.0", { channel: "beta" });
    expect(choiceLabel({ entry: e, installed: true, recommended: true })).toBe("1.2.0 (beta) — recommended — on the pedal");
    expect(choiceLabel({ entry: entry("1.2.0", { channel: "staged" }), installed: false, recommended: false })).toBe("1.2.0");
  });

  function lines(view: Partial<FirmwareCatalogueView>, entries: CatalogueEntry[], installed: PedalFirmware | null) {
    const full: FirmwareCatalogueView = { entries, withdrawn: [], apps: [], outOfDate: false, betaReleases: false, ...view };
    return firmwareStatusLines(full, buildFirmwareChoices(entries, { ...CONTEXT, installed }), installed);
  }

  it.each<[string, Partial<FirmwareCatalogueView>, CatalogueEntry[], PedalFirmware | null, { status: string | null; security: string | null }]>([
    ["newest installed", {}, [entry("1.2.0")], pedal("1.2.0"), { status: "Your pedal has the newest firmware. Nothing to do.", security: null }],
    ["a newer one", {}, [entry("1.3.0")], pedal("1.2.0"), { status: "Firmware 1.3.0 is available for your pedal.", security: null }],
    [
      "a security release hides the available line",
      {},
      [entry("1.3.0", { security: true })],
      pedal("1.2.0"),
      { status: null, security: "Firmware 1.3.0 fixes a security problem. Update your pedal." },
    ],
    [
      "the installed firmware was withdrawn",
      { withdrawn: [{ version: "1.2.0", buildId: null, sha256: "f".repeat(64), date: "", reason: "It drops readings." }] },
      [entry("1.3.0")],
      pedal("1.2.0"),
      { status: "Firmware 1.2.0 was withdrawn by HVN: It drops readings. Install firmware 1.3.0 instead.", security: null },
    ],
  ])("status: %s", (_name, view, entries, installed, expected) => {
    expect(lines(view, entries, installed)).toEqual(expected);
  });

  it("claims nothing about the pedal's firmware without a current description", () => {
    // While the pedal is away (or not yet described) the card keeps its last description for the
    // choices; the status lines judge by the pedal as it is now.
    const entries = [entry("1.2.0")];
    const full: FirmwareCatalogueView = { entries, withdrawn: [], apps: [], outOfDate: false, betaReleases: false };
    const built = buildFirmwareChoices(entries, { ...CONTEXT, installed: pedal("1.2.0") });
    expect(built.choices.find((c) => c.recommended)?.installed).toBe(true);
    expect(firmwareStatusLines(full, built, null)).toEqual({ status: null, security: null });
    expect(firmwareStatusLines(full, built, pedal("1.2.0")).status).toBe("Your pedal has the newest firmware. Nothing to do.");
  });
});

describe("the run's rules", () => {
  it.each<[number, number | null, number | null, number | null]>([
    [50, 100, 0, 50],
    [1, 3, 0, 33],
    [310, 300, 0, 100],
    [500, 0, 12, 12],
    [500, null, 12, 12],
  ])("download %d of %j after %j -> %j", (received, total, before, expected) => {
    expect(downloadPercentOf(received, total, before)).toBe(expected);
  });

  const image = { version: "1.3.0", buildId: "b2", size: 1, sha256: "a".repeat(64), signingKey: "hvn-2" };
  const target = targetOf(entry("1.3.0", { buildId: "b2", signingKey: "hvn-2" }));
  it.each<[string, PedalFirmware, string | null]>([
    ["the version written", pedal("1.3.0", { buildId: "b2", signingKey: "hvn-2" }), null],
    ["another build", pedal("1.3.0", { buildId: "b1", signingKey: "hvn-2" }), "The pedal runs build b1 instead of b2."],
    ["another key", pedal("1.3.0", { signingKey: "hvn-1" }), "The pedal doesn't accept images signed with HVN key 2."],
    ["an unknown key is no mismatch", pedal("1.3.0", { signingKey: "unknown" }), null],
    ["the old version", pedal("1.2.0"), "The pedal reports firmware 1.2.0 instead of 1.3.0."],
    ["no version report", pedal("1.0.0", { reported: false }), "The pedal reports firmware 1.0.0 (no version report) instead of 1.3.0."],
  ])("after the update: %s", (_name, after, expected) => {
    expect(mismatchOf(after, target, image)).toBe(expected);
  });

  it("asks never to flash an image signed with another key", () => {
    expect(target.allowOtherKey).toBe(false);
  });

  it.each<[string, CatalogueEntry[], string | null]>([
    ["same version signed with the pedal's key", [entry("1.3.0", { signingKey: "hvn-2" }), entry("1.3.0", { signingKey: "hvn-1", buildId: "b2" })], "hvn-1"],
    ["a build that doesn't fit", [entry("1.3.0", { signingKey: "hvn-1", buildId: "b9" })], null],
    ["an entry this application is too old for counts as not found", [entry("1.3.0", { signingKey: "hvn-1", minApp: "1.3" })], null],
    ["an entry whose minApp doesn't read counts as not found", [entry("1.3.0", { signingKey: "hvn-1", minApp: "later" })], null],
    ["another version", [entry("1.3.1", { signingKey: "hvn-1" })], null],
  ])("key switch: %s", (_name, entries, key) => {
    expect(keySwitchEntry(entries, "hvn-1", target, "1.2.3")?.signingKey ?? null).toBe(key);
  });

  it.each<[string, string, boolean, "windows" | "linux" | "macos", string[]]>([
    ["timeout", "timeout", false, "windows", []],
    ["timeout in update mode", "timeout", true, "windows", ["The pedal may still be in update mode: try again, or unplug it and plug it back in to start the firmware it had."]],
    ["noPedal on Windows", "noPedal", false, "windows", ["The USB drivers can be reinstalled under Hardware Tools on this page."]],
    ["noPedal on Linux", "noPedal", false, "linux", []],
    ["updateModeDriver on Linux", "updateModeDriver", false, "linux", ["Hardware Tools → USB access on this page sets up access to the pedal."]],
    ["noAccess on Linux", "noAccess", false, "linux", ["Hardware Tools → USB access on this page sets up access to the pedal."]],
  ])("advice: %s", (_name, code, inUpdateMode, os, expected) => {
    expect(failureAdvice({ code, message: "m", inUpdateMode }, os)).toEqual(expected);
  });
});
