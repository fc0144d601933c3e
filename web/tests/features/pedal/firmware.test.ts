import { describe, expect, it } from "vitest";
import {
  checkCompatibility,
  FEATURE_GATES,
  firmwareFromInfo,
  hasFeatureAt,
  isSameSigningKey,
  signingKeyName,
  type FeatureGate,
  type FirmwareInfo,
} from "@/features/pedal";
import { compareVersions, parseVersion } from "@/lib/version";

describe("parsing versions", () => {
  it.each<[string, readonly number[] | null]>([
    ["1.2.3", [1, 2, 3]],
    ["  v1.2  ", [1, 2, 0]],
    ["7", [7, 0, 0]],
    ["1.2.0-beta.1", [1, 2, 0]],
    ["1.2.0+7", [1, 2, 0]],
    ["1.10.0", [1, 10, 0]],
    ["V1.2", null],
    ["1.2.3.4", null],
    ["1..2", null],
    ["", null],
    ["beta", null],
    ["1.2.3 beta", null],
  ])("%j -> %j", (text, expected) => {
    expect(parseVersion(text)).toEqual(expected);
  });
});

describe("comparing versions", () => {
  it.each<[string, string, number]>([
    ["v1.2", "1.2.0", 0],
    ["1.2.0-beta.1", "1.2.0", 0],
    ["1.2.0+7", "1.2.0", 0],
    ["1.10.0", "1.9.9", 1],
    ["1.0.5", "1.1.0", -1],
    ["2.0.0", "1.99.99", 1],
  ])("%s vs %s", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it("takes parsed triples too", () => {
    expect(compareVersions([1, 2, 3], "1.2.3")).toBe(0);
  });

  it("refuses a text that is no version", () => {
    expect(() => compareVersions("abc", "1.0.0")).toThrow('Not a version: "abc"');
  });
});

describe("feature gates", () => {
  const gates = Object.keys(FEATURE_GATES) as FeatureGate[];
  it.each<[string, FeatureGate[]]>([
    ["1.0.0", ["brakeZeroInApp"]],
    ["1.0.5", ["brakeZeroInApp"]],
    ["1.1.0", ["brakeZeroOnPedal", "brakeLinearization", "testSwapUpdates"]],
    ["1.1.9", ["brakeZeroOnPedal", "brakeLinearization", "testSwapUpdates"]],
    ["1.2.0", ["brakeZeroOnPedal", "brakeLinearization", "testSwapUpdates", "inputDiagnostics", "inputResponse", "lowReadingsDisconnect"]],
    ["2.0.0-rc.1", ["brakeZeroOnPedal", "brakeLinearization", "testSwapUpdates", "inputDiagnostics", "inputResponse", "lowReadingsDisconnect"]],
  ])("firmware %s has %j", (version, expected) => {
    expect(gates.filter((gate) => hasFeatureAt(version, gate))).toEqual(expected);
  });
});

describe("the firmware record", () => {
  const info: FirmwareInfo = {
    layout: 2, major: 1, minor: 2, patch: 4, minAppMajor: 1, minAppMinor: 2, buildId: "a1b2c3d4", signingKey: "hvn-2",
  };

  it("is made from the firmware-info report", () => {
    expect(firmwareFromInfo(info)).toEqual({
      version: "1.2.4", minApp: "1.2", buildId: "a1b2c3d4", reported: true, signingKey: "hvn-2",
    });
  });

  it("takes the development key when the report names none", () => {
    expect(firmwareFromInfo({ ...info, layout: 1, signingKey: null }).signingKey).toBe("dev");
  });

  it("stands for firmware 1.0.0 without a report", () => {
    expect(firmwareFromInfo(null)).toEqual({ version: "1.0.0", minApp: "0.0", buildId: null, reported: false, signingKey: "dev" });
  });
});

describe("compatibility", () => {
  const fw = (version: string, minApp: string) => ({ version, minApp, buildId: null, reported: true, signingKey: "dev" });

  it.each([
    ["an unreported pedal works with every app", firmwareFromInfo(null), "0.0.1", { ok: true }],
    ["minApp 1.2 passes app 1.2.3", fw("1.2.0", "1.2"), "1.2.3", { ok: true }],
    ["minApp 1.2 stops app 1.1.9", fw("1.2.0", "1.2"), "1.1.9", { ok: false, update: "app", app: "1.1.9", required: "1.2" }],
    ["old firmware is named first", fw("0.9.0", "9.9"), "1.2.3", { ok: false, update: "firmware", firmware: "0.9.0", required: "1.0.0" }],
  ])("%s", (_name, firmware, app, expected) => {
    expect(checkCompatibility(firmware, app)).toEqual(expected);
  });
});

describe("signing keys", () => {
  it.each([
    ["dev", "the development key"],
    ["hvn-1", "HVN key 1"],
    ["hvn-2", "HVN key 2"],
    ["unknown", "an unknown key"],
    [null, "an unknown key"],
    ["toString", "an unknown key"],
  ])("%s is %s", (key, name) => {
    expect(signingKeyName(key)).toBe(name);
  });

  it.each<[string | null, string | null, boolean]>([
    ["hvn-1", "hvn-1", true],
    ["hvn-1", "hvn-2", false],
    ["unknown", "unknown", false],
    [null, null, false],
  ])("%s same as %s: %s", (a, b, same) => {
    expect(isSameSigningKey(a, b)).toBe(same);
  });
});
