import { describe, expect, it } from "vitest";
import {
  buildProfileFile,
  describeCalibrationOrigin,
  MAX_PROFILE_FILE_BYTES,
  profileFileName,
  profileFileText,
  readProfileFile,
  type ChannelFlags,
  type ImportedProfile,
} from "@/features/profiles";
import { linearCurve, type CalibrationConfig } from "@/features/pedal";

const CURVE_A = Array.from({ length: 17 }, (_, i) => i * 4000);
const CURVE_B = Array.from({ length: 17 }, (_, i) => 65535 - i * 4000);
const CURVE_C = linearCurve();
const CONFIG: CalibrationConfig = {
  report_id: 0x23,
  ch1_offset: 1_000_000,
  ch1_scale: 5_000_000,
  ch2_offset: 8_793_125,
  ch2_scale: 4_000_000,
  ch3_offset: 1_200_000,
  ch3_scale: 5_500_000,
};
const MOMENT = new Date(Date.UTC(2026, 11, 16, 2, 30, 5, 7));

const build = (includeCurves: ChannelFlags, includeCalibrations: ChannelFlags, uid: string | null = "30:31:32:33:34:35:36:37:38:39:3a:3b") =>
  profileFileText(
    buildProfileFile({
      name: "Rally Stage",
      createdAt: MOMENT,
      curves: { 0: CURVE_A, 1: CURVE_B, 2: CURVE_C },
      config: CONFIG,
      includeCurves,
      includeCalibrations,
      pedalUid: uid,
      firmwareVersion: "1.2.0",
    }),
  );

const points = (curve: number[]) => curve.map((p) => `        ${p}`).join(",\n");

describe("profile file writer", () => {
  it("writes the exact text: key order, two-space indent, pedal and firmware with a calibration", () => {
    expect(build([true, false, false], [false, true, false])).toBe(
      `{
  "metadata": {
    "fileVersion": 1,
    "createdAt": "2026-12-16T02:30:05.007Z",
    "generator": "Halvorn Configurator",
    "profileName": "RALLY STAGE",
    "pedalUid": "303132333435363738393A3B",
    "firmware": "1.2.0"
  },
  "type": "hvn_profile",
  "software": {
    "clutch": {
      "curve": [
${points(CURVE_A)}
      ]
    },
    "brake": {
      "calibration": {
        "offset": 8793125,
        "scale": 4000000
      }
    },
    "throttle": {}
  },
  "hardware": {}
}`,
    );
  });

  it.each<[string, ChannelFlags, ChannelFlags, string | null, string[]]>([
    ["curves only: no pedal, no firmware", [true, true, true], [false, false, false], "30:31", ["fileVersion", "createdAt", "generator", "profileName"]],
    ["a calibration, UID unknown: firmware only", [false, false, false], [true, false, false], null, ["fileVersion", "createdAt", "generator", "profileName", "firmware"]],
    ["nothing ticked", [false, false, false], [false, false, false], "30:31", ["fileVersion", "createdAt", "generator", "profileName"]],
  ])("%s", (_name, curves, calibrations, uid, keys) => {
    const file = JSON.parse(build(curves, calibrations, uid));
    expect(Object.keys(file.metadata)).toEqual(keys);
    expect(Object.keys(file)).toEqual(["metadata", "type", "software", "hardware"]);
    expect(Object.keys(file.software)).toEqual(["clutch", "brake", "throttle"]);
    expect(file.hardware).toEqual({});
  });

  it.each([
    ["PROFILE 3", "PROFILE_3.hvn"],
    ["MY  GT3\tSETUP", "MY_GT3_SETUP.hvn"],
  ])("offers %j as %j", (name, file) => {
    expect(profileFileName(name)).toBe(file);
  });
});

const file = (body: Record<string, unknown>) => JSON.stringify({ type: "hvn_profile", ...body });
const short = Array.from({ length: 16 }, () => 0);

type ReadCase = [string, string, { problem: string } | ImportedProfile];
const noOrigin = { pedalUid: null, firmware: null };

const READS: ReadCase[] = [
  ["text that is no JSON", "{ not json", { problem: "Failed to read file. It might be corrupted." }],
  ["an empty text", "", { problem: "Failed to read file. It might be corrupted." }],
  ["null", "null", { problem: "Invalid profile format." }],
  ["a list", "[]", { problem: "Invalid profile format." }],
  ["a number", "42", { problem: "Invalid profile format." }],
  ["a text", '"hvn_profile"', { problem: "Invalid profile format." }],
  ["no type", JSON.stringify({ software: {} }), { problem: "Invalid profile format." }],
  [
    "an unknown type with valid contents",
    JSON.stringify({ type: "hvn_other", software: { clutch: { curve: CURVE_A } } }),
    { problem: "Invalid profile format." },
  ],
  ["no software", file({}), { curves: {}, config: {}, origin: noOrigin }],
  ["software null", file({ software: null, metadata: null }), { curves: {}, config: {}, origin: noOrigin }],
  ["software a list", file({ software: [1, 2], metadata: [] }), { curves: {}, config: {}, origin: noOrigin }],
  ["software a text", file({ software: "x", metadata: "y" }), { curves: {}, config: {}, origin: noOrigin }],
  [
    "channel entries null, a number, a list",
    file({ software: { clutch: null, brake: 5, throttle: [] } }),
    { curves: {}, config: {}, origin: noOrigin },
  ],
  [
    "calibration null and a text",
    file({ software: { clutch: { calibration: null }, brake: { calibration: "x" } } }),
    { curves: {}, config: {}, origin: noOrigin },
  ],
  [
    "curves from each channel's entry",
    file({ software: { clutch: { curve: CURVE_A }, brake: { curve: CURVE_B }, throttle: { curve: CURVE_C } } }),
    { curves: { 0: CURVE_A, 1: CURVE_B, 2: CURVE_C }, config: {}, origin: noOrigin },
  ],
  [
    "curves from a top-level list, calibration from a top-level config (hvn_full)",
    JSON.stringify({ type: "hvn_full", curves: [CURVE_A, CURVE_B, CURVE_C], config: { ch2_offset: 100, ch2_scale: 2000 } }),
    { curves: { 0: CURVE_A, 1: CURVE_B, 2: CURVE_C }, config: { ch2_offset: 100, ch2_scale: 2000 }, origin: noOrigin },
  ],
  [
    "curves from a top-level map",
    JSON.stringify({ type: "hvn_custom", curves: { throttle: CURVE_C, clutch: CURVE_B } }),
    { curves: { 0: CURVE_B, 2: CURVE_C }, config: {}, origin: noOrigin },
  ],
  [
    "the entry's curve before the top-level list, a null entry falling through",
    JSON.stringify({ type: "hvn_shared", software: { clutch: { curve: CURVE_A }, brake: { curve: null } }, curves: [CURVE_C, CURVE_C] }),
    { curves: { 0: CURVE_A, 1: CURVE_C }, config: {}, origin: noOrigin },
  ],
  [
    "offset from the entry, scale falling back to config",
    file({ software: { throttle: { calibration: { offset: -5 } } }, config: { ch3_offset: 1, ch3_scale: 700 } }),
    { curves: {}, config: { ch3_offset: -5, ch3_scale: 700 }, origin: noOrigin },
  ],
  [
    "scale from the entry, offset falling back to config",
    file({ software: { clutch: { calibration: { scale: 900 } } }, config: { ch1_offset: 12 } }),
    { curves: {}, config: { ch1_offset: 12, ch1_scale: 900 }, origin: noOrigin },
  ],
  [
    "a clutch curve of 16 points, before a bad brake is looked at",
    file({ software: { clutch: { curve: short }, brake: { calibration: { offset: 1, scale: 0 } } } }),
    { problem: "This profile can't be imported. Clutch: the curve must have 17 points." },
  ],
  [
    "a curve that is an object",
    file({ software: { brake: { curve: { 0: 1 } } } }),
    { problem: "This profile can't be imported. Brake: the curve must have 17 points." },
  ],
  [
    "a point above 65535",
    file({ software: { throttle: { curve: [...CURVE_A.slice(0, 16), 65536] } } }),
    { problem: "This profile can't be imported. Throttle: the curve's points must be whole numbers from 0 to 65,535." },
  ],
  [
    "a fractional point",
    file({ software: { throttle: { curve: [...CURVE_A.slice(0, 16), 1.5] } } }),
    { problem: "This profile can't be imported. Throttle: the curve's points must be whole numbers from 0 to 65,535." },
  ],
  [
    "a brake scale of 0",
    file({ software: { brake: { calibration: { offset: 8_000_000, scale: 0 } } } }),
    { problem: "This profile can't be imported. Brake: the end point (100 %) must be above the start point (0 %)." },
  ],
  [
    "a scale but no offset",
    file({ software: { brake: { calibration: { scale: 10 } } } }),
    { problem: "This profile can't be imported. Brake: the start point (undefined) is not a sensor value." },
  ],
  [
    "an offset that is text",
    file({ software: { clutch: { calibration: { offset: "12", scale: 10 } } } }),
    { problem: "This profile can't be imported. Clutch: the start point (12) is not a sensor value." },
  ],
  [
    "an offset below the 32-bit range",
    file({ config: { ch3_offset: -2_147_483_649, ch3_scale: 1 } }),
    { problem: "This profile can't be imported. Throttle: the start point (-2147483649) is not a sensor value." },
  ],
  [
    "a scale above the 32-bit range",
    file({ config: { ch3_offset: 0, ch3_scale: 2_147_483_648 } }),
    { problem: "This profile can't be imported. Throttle: the end point (100 %) must be above the start point (0 %)." },
  ],
  [
    "an origin with a UID in lower case with separators and a firmware",
    file({ metadata: { pedalUid: "30:31-32:3a", firmware: "1.1.0" } }),
    { curves: {}, config: {}, origin: { pedalUid: "3031323A", firmware: "1.1.0" } },
  ],
  [
    "an origin with a UID that is no text, and an empty firmware",
    file({ metadata: { pedalUid: 5, firmware: "" } }),
    { curves: {}, config: {}, origin: noOrigin },
  ],
  ["an origin UID without hex digits", file({ metadata: { pedalUid: "::--" } }), { curves: {}, config: {}, origin: noOrigin }],
];

describe("profile file reader", () => {
  it.each(READS)("%s", (_name, text, want) => {
    const got = readProfileFile(text);
    if ("problem" in want) expect(got).toEqual({ ok: false, problem: want.problem });
    else expect(got).toEqual({ ok: true, profile: want });
  });

  it("refuses a file over the 10 MiB save limit as corrupted, and reads one just under it", () => {
    const body = file({ software: { clutch: { curve: CURVE_A } } });
    const pad = (bytes: number) => body.slice(0, -1) + `,"pad":"${"x".repeat(bytes - body.length - 9)}"}`;
    expect(new TextEncoder().encode(pad(MAX_PROFILE_FILE_BYTES)).length).toBe(MAX_PROFILE_FILE_BYTES);
    expect(readProfileFile(pad(MAX_PROFILE_FILE_BYTES)).ok).toBe(true);
    expect(readProfileFile(pad(MAX_PROFILE_FILE_BYTES + 1))).toEqual({ ok: false, problem: "Failed to read file. It might be corrupted." });
    // Multi-byte characters count by their UTF-8 size.
    const wide = body.slice(0, -1) + `,"pad":"${"é".repeat(MAX_PROFILE_FILE_BYTES / 2)}"}`;
    expect(readProfileFile(wide)).toEqual({ ok: false, problem: "Failed to read file. It might be corrupted." });
    // Texts of 10 MiB take a while on a busy machine.
  }, 60_000);

  it("reads back what the writer wrote", () => {
    const got = readProfileFile(build([true, false, true], [true, true, true]));
    expect(got).toEqual({
      ok: true,
      profile: {
        curves: { 0: CURVE_A, 2: CURVE_C },
        config: {
          ch1_offset: 1_000_000,
          ch1_scale: 5_000_000,
          ch2_offset: 8_793_125,
          ch2_scale: 4_000_000,
          ch3_offset: 1_200_000,
          ch3_scale: 5_500_000,
        },
        origin: { pedalUid: "303132333435363738393A3B", firmware: "1.2.0" },
      },
    });
  });
});

describe("calibration origin sentence", () => {
  it.each<[string, { pedalUid: string | null; firmware: string | null }, string | null, string | null, string]>([
    ["no pedal in the file", { pedalUid: null, firmware: "1.2.0" }, "AB", "1.2.0", "The file doesn't say which pedal these were measured on. They only fit that pedal."],
    ["connected pedal's UID unknown", { pedalUid: "AB", firmware: null }, null, "1.2.0", "The app can't tell whether these were measured on this pedal. They only fit the pedal they were measured on."],
    ["another pedal", { pedalUid: "AB", firmware: null }, "CD", null, "Measured on another pedal: they don't fit this one."],
    ["this pedal, other firmware", { pedalUid: "AB", firmware: "1.1.0" }, "ab", "1.2.0", "Measured on this pedal, with firmware 1.1.0 (it now runs 1.2.0)."],
    ["this pedal, same firmware", { pedalUid: "AB", firmware: "1.2.0" }, "AB", "1.2.0", "Measured on this pedal."],
    ["this pedal, firmware unknown", { pedalUid: "AB", firmware: null }, "AB", "1.2.0", "Measured on this pedal."],
  ])("%s", (_name, origin, uid, firmware, sentence) => {
    expect(describeCalibrationOrigin(origin, uid, firmware)).toBe(sentence);
  });
});
