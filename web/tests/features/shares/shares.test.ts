import { describe, expect, it } from "vitest";
import {
  checkNewShare,
  checkShare,
  checkShareName,
  createShare,
  curvesToShareContent,
  deleteShare,
  formatShareDate,
  handShareToMechanicalSetup,
  normaliseShareCode,
  olderModelNote,
  openFailureText,
  openShare,
  readRememberedShares,
  rememberShare,
  setSeenModelVersion,
  shareFailureText,
  shareToImportedProfile,
  wrongPedalNote,
  type RememberedShare,
  type Share,
  type ShareEnvironment,
} from "@/features/shares";
import { linearCurve } from "@/features/pedal";
import type { KeyStore } from "@/lib/key-store";
import type { Invoke } from "@/lib/shell";

const CURVE = linearCurve();
const KEY = "k3y_Of-The-Share-0123";

function memoryStore(initial: Record<string, string> = {}): KeyStore {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

function env(answers: Record<string, { result?: unknown; error?: unknown }>, storage = memoryStore()) {
  const calls: { cmd: string; args: Record<string, unknown> | undefined }[] = [];
  const environment: ShareEnvironment = {
    storage,
    now: () => new Date(Date.UTC(2026, 11, 16, 3, 0, 0, 0)),
    invoke: ((cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) return Promise.reject(`Command ${cmd} not found`);
      return "error" in answer ? Promise.reject(answer.error) : Promise.resolve(answer.result);
    }) as Invoke,
  };
  return { environment, calls, storage };
}

describe("typed codes", () => {
  it.each<[string, string | null]>([
    ["S-2345-6789", "S-2345-6789"],
    ["s-abcd-wxyz", "S-ABCD-WXYZ"],
    ["  s 2345 6789 ", "S-2345-6789"],
    ["23456789", "S-2345-6789"],
    ["S23456789", "S-2345-6789"],
    ["S-23456789", "S-2345-6789"],
    ["S 2345-6789", "S-2345-6789"],
    ["S-2345-678O", null],
    ["S-2345-6781", null],
    ["S-2345-6780", null],
    ["S-I345-6789", null],
    ["S-L345-6789", null],
    ["S-2345-678", null],
    ["D-2345-6789", null],
    ["", null],
  ])("%j", (typed, code) => {
    expect(normaliseShareCode(typed)).toBe(code);
  });
});

describe("names", () => {
  it.each<[unknown, { ok: true; value: string } | { ok: false; problem: string }]>([
    ["  GT3 wet  ", { ok: true, value: "GT3 wet" }],
    [5, { ok: false, problem: "The name must be text" }],
    ["   ", { ok: false, problem: "The name is empty" }],
    ["😀".repeat(40), { ok: true, value: "😀".repeat(40) }],
    ["😀".repeat(41), { ok: false, problem: "The name is over 40 characters" }],
    ["two\nlines", { ok: false, problem: "The name must be one line of plain text" }],
    ["del\u007f", { ok: false, problem: "The name must be one line of plain text" }],
    ["c1\u0085x", { ok: false, problem: "The name must be one line of plain text" }],
    ["a\u2028b", { ok: false, problem: "The name must be one line of plain text" }],
  ])("%j", (name, want) => {
    expect(checkShareName(name)).toEqual(want);
  });
});

const profileShare = (over: Record<string, unknown> = {}) => ({
  code: "S-2345-6789",
  kind: "profile",
  name: "Wet",
  sharedAt: "2026-12-01T10:00:00.000Z",
  content: { curves: { brake: CURVE } },
  ...over,
});

describe("opened shares", () => {
  it.each<[string, unknown, string | null]>([
    ["a valid curve share", profileShare(), null],
    ["not an object", [1], "The answer is not a share"],
    ["a lower-case code", profileShare({ code: "s-2345-6789" }), "The answer has no valid code"],
    ["an unknown kind", profileShare({ kind: "Profile" }), "The answer has an unknown kind"],
    ["a date without Z", profileShare({ sharedAt: "2026-12-01T10:00:00" }), "The answer has no valid date"],
    ["a date with two decimals", profileShare({ sharedAt: "2026-12-01T10:00:00.00Z" }), "The answer has no valid date"],
    ["a name that is empty", profileShare({ name: " " }), "The name is empty"],
    ["content not an object", profileShare({ content: [] }), "The content must be an object"],
    ["content with another key", profileShare({ content: { curves: { brake: CURVE }, config: {} } }), 'The content may hold only curves, not "config"'],
    ["curves not an object", profileShare({ content: { curves: null } }), "The content must hold curves"],
    ["an unknown curve", profileShare({ content: { curves: { wheel: CURVE } } }), 'Unknown curve "wheel"'],
    ["a short curve", profileShare({ content: { curves: { brake: CURVE.slice(1) } } }), "A curve must be 17 whole numbers from 0 to 65,535"],
    ["no curve", profileShare({ content: { curves: {} } }), "The content holds no curve"],
    ["a mechanical setup", profileShare({ kind: "mechanical-setup", pedal: "brake", content: { a: 1 }, modelVersion: "m-1" }), null],
    ["a setup of an unknown pedal", profileShare({ kind: "mechanical-setup", pedal: "wheel", content: {} }), "The answer has an unknown pedal"],
    ["a setup without config", profileShare({ kind: "mechanical-setup", pedal: "brake", content: "x" }), "The answer holds no config"],
    ["a setup with a long model", profileShare({ kind: "mechanical-setup", pedal: "brake", content: {}, modelVersion: "m".repeat(65) }), "The answer has an invalid model version"],
  ])("%s", (_name, answer, problem) => {
    const got = checkShare(answer);
    expect(got.ok ? null : got.problem).toBe(problem);
  });

  it("keeps the curves in the order the server sent them", () => {
    const got = checkShare(profileShare({ content: { curves: { throttle: CURVE, clutch: CURVE } } }));
    expect(got.ok && Object.keys((got.value.content as { curves: object }).curves)).toEqual(["throttle", "clutch"]);
  });

  it.each<[string, unknown, string | null]>([
    ["a valid new share", { code: "S-2345-6789", deleteKey: KEY, expires: "2027-06-01T00:00:00Z" }, null],
    ["not an object", null, "The answer is not a new share"],
    ["a bad code", { code: "S-2345", deleteKey: KEY, expires: "2027-06-01T00:00:00Z" }, "The answer has no valid code"],
    ["a 15-character key", { code: "S-2345-6789", deleteKey: "a".repeat(15), expires: "2027-06-01T00:00:00Z" }, "The answer has no valid delete key"],
    ["a key with a plus", { code: "S-2345-6789", deleteKey: `${KEY}+`, expires: "2027-06-01T00:00:00Z" }, "The answer has no valid delete key"],
    ["no expiry", { code: "S-2345-6789", deleteKey: KEY }, "The answer has no valid expiry"],
  ])("%s", (_name, answer, problem) => {
    const got = checkNewShare(answer);
    expect(got.ok ? null : got.problem).toBe(problem);
  });
});

describe("failure words", () => {
  it.each<[string, number | null, string, string]>([
    ["rateLimited", 61, "Too many shares from this computer. Try again in 2 minutes.", "Too many codes from this computer. Try again in 2 minutes."],
    ["rateLimited", 30, "Too many shares from this computer. Try again in 1 minute.", "Too many codes from this computer. Try again in 1 minute."],
    ["rateLimited", null, "Too many shares from this computer. Try again in 1 minute.", "Too many codes from this computer. Try again in 1 minute."],
    ["rateLimited", 3600, "Too many shares from this computer. Try again in 60 minutes.", "Too many codes from this computer. Try again in 60 minutes."],
    ["failed", null, "Couldn't share: no connection to the server. Try again later, or export a file.", "Couldn't open the code: no connection to the server."],
  ])("%s after %j s", (kind, retryAfter, share, open) => {
    const failure = { kind, message: "no connection to the server", retryAfter };
    expect(shareFailureText(failure)).toBe(share);
    expect(openFailureText(failure)).toBe(open);
  });

  it.each([
    [{ kind: "notFound", message: "That isn't a share code.", retryAfter: null }, "That isn't a share code."],
    [{ kind: "notFound", message: "This code doesn't exist or has expired", retryAfter: null }, "This code doesn't exist or has expired."],
    [{ kind: "refused", message: "the server answered 400", retryAfter: null }, "Couldn't open the code: the server answered 400."],
  ])("open %j", (failure, text) => {
    expect(openFailureText(failure)).toBe(text);
  });
});

const remembered = (code: string, over: Partial<RememberedShare> = {}): RememberedShare => ({
  code,
  deleteKey: KEY,
  expires: "2027-06-01T00:00:00Z",
  kind: "profile",
  name: code,
  sharedAt: "2026-12-16T03:00:00.000Z",
  ...over,
});

describe("the codes made here", () => {
  it.each<[string, string | undefined, number]>([
    ["missing", undefined, 0],
    ["no JSON", "{", 0],
    ["not a list", '{"code":"S-2345-6789"}', 0],
    [
      "bad entries dropped",
      JSON.stringify([remembered("S-2345-6789"), { ...remembered("S-2345-678A"), code: "s-2345-678a" }, { ...remembered("S-2345-678B"), kind: "x" }, { ...remembered("S-2345-678C"), deleteKey: 5 }, null]),
      1,
    ],
    ["more than 50", JSON.stringify(Array.from({ length: 60 }, () => remembered("S-2345-6789"))), 50],
  ])("reads %s", (_name, text, count) => {
    const storage = memoryStore(text === undefined ? {} : { hvnSharedCodes: text });
    expect(readRememberedShares(storage)).toHaveLength(count);
  });

  it("moves a code made again to the top and lets the 51st push the oldest out", () => {
    const storage = memoryStore();
    const codes = Array.from({ length: 51 }, (_, i) => `S-2345-${"23456789ABCDEFGHJKMNPQRSTUVWXYZ"[Math.floor(i / 31)]}${"23456789ABCDEFGHJKMNPQRSTUVWXYZ"[i % 31]}22`);
    for (const code of codes.slice(0, 3)) rememberShare(storage, remembered(code));
    rememberShare(storage, remembered(codes[0] as string, { name: "again" }));
    expect(readRememberedShares(storage).map((s) => s.code)).toEqual([codes[0], codes[2], codes[1]]);
    for (const code of codes.slice(3)) rememberShare(storage, remembered(code));
    const list = readRememberedShares(storage);
    expect(list).toHaveLength(50);
    expect(list[0]?.code).toBe(codes[50]);
    expect(list.map((s) => s.code)).not.toContain(codes[1]);
  });

  it("keeps the list when the storage refuses a write", () => {
    const storage = memoryStore({ hvnSharedCodes: JSON.stringify([remembered("S-2345-6789")]) });
    storage.setItem = () => {
      throw new Error("quota");
    };
    rememberShare(storage, remembered("S-2345-678A"));
    expect(readRememberedShares(storage).map((s) => s.code)).toEqual(["S-2345-6789"]);
  });
});

describe("share operations", () => {
  it("creates a share, sends the trimmed name and remembers it first", async () => {
    const { environment, calls, storage } = env({
      share_create: { result: { code: "S-2345-6789", deleteKey: KEY, expires: "2027-06-01T00:00:00Z" } },
    });
    const got = await createShare("profile", "  Wet  ", { curves: {} }, null, environment);
    expect(calls).toEqual([{ cmd: "share_create", args: { kind: "profile", pedal: null, name: "Wet", content: { curves: {} } } }]);
    expect(got).toEqual({ ok: true, value: remembered("S-2345-6789", { name: "Wet" }) });
    expect(readRememberedShares(storage)).toEqual([remembered("S-2345-6789", { name: "Wet" })]);
  });

  it.each<[string, { result?: unknown; error?: unknown }, string, { kind: string; message: string; retryAfter: number | null }]>([
    ["the back end's ShareError", { error: { kind: "rateLimited", message: "Too many requests", retryAfter: 120 } }, "Wet", { kind: "rateLimited", message: "Too many requests", retryAfter: 120 }],
    ["an error text", { error: "Command share_create not found" }, "Wet", { kind: "failed", message: "Command share_create not found", retryAfter: null }],
    ["an answer that is no share", { result: { code: "S-2345-6789" } }, "Wet", { kind: "failed", message: "the server's answer isn't a share", retryAfter: null }],
    ["a blank name", { result: null }, "  ", { kind: "refused", message: "The name is empty", retryAfter: null }],
  ])("create fails on %s", async (_name, answer, name, failure) => {
    const { environment, storage } = env({ share_create: answer });
    expect(await createShare("profile", name, {}, null, environment)).toEqual({ ok: false, failure });
    expect(readRememberedShares(storage)).toEqual([]);
  });

  it.each<[string, string, { result?: unknown; error?: unknown }, unknown]>([
    ["no code", "S-2345-67", { result: null }, { ok: false, failure: { kind: "notFound", message: "That isn't a share code.", retryAfter: null } }],
    ["a share", "s 2345 6789", { result: profileShare() }, { ok: true, value: profileShare() }],
    ["no share", "S-2345-6789", { result: profileShare({ content: { curves: {}, x: 1 } }) }, { ok: false, failure: { kind: "failed", message: "what the server sent for this code isn't a valid share", retryAfter: null } }],
    ["not found", "S-2345-6789", { error: { kind: "notFound", message: "gone", retryAfter: null } }, { ok: false, failure: { kind: "notFound", message: "gone", retryAfter: null } }],
  ])("open: %s", async (_name, typed, answer, want) => {
    const { environment, calls } = env({ share_open: answer });
    expect(await openShare(typed, environment)).toEqual(want);
    expect(calls.length).toBe(typed === "S-2345-67" ? 0 : 1);
  });

  it("deletes with the key and forgets the code; a failure keeps it", async () => {
    const stored = memoryStore({ hvnSharedCodes: JSON.stringify([remembered("S-2345-6789"), remembered("S-2345-678A")]) });
    const ok = env({ share_delete: { result: null } }, stored);
    expect(await deleteShare(remembered("S-2345-6789"), ok.environment)).toEqual({ ok: true, value: null });
    expect(ok.calls).toEqual([{ cmd: "share_delete", args: { code: "S-2345-6789", deleteKey: KEY } }]);
    expect(readRememberedShares(stored).map((s) => s.code)).toEqual(["S-2345-678A"]);

    const bad = env({ share_delete: { error: { kind: "failed", message: "no connection to the server", retryAfter: null } } }, stored);
    expect(await deleteShare(remembered("S-2345-678A"), bad.environment)).toEqual({
      ok: false,
      failure: { kind: "failed", message: "no connection to the server", retryAfter: null },
    });
    expect(readRememberedShares(stored).map((s) => s.code)).toEqual(["S-2345-678A"]);
  });
});

describe("curve shares", () => {
  const other = CURVE.map((p) => Math.round(p / 2));
  it("builds the content from the ticked curves, in channel order", () => {
    const content = curvesToShareContent({ 0: CURVE, 1: other, 2: CURVE }, [false, true, true]);
    expect(content).toEqual({ curves: { brake: other, throttle: CURVE } });
    expect(Object.keys(content.curves)).toEqual(["brake", "throttle"]);
  });

  it("turns an opened curve share into an imported profile through the file reader", () => {
    const share = profileShare({ content: { curves: { throttle: other, clutch: CURVE } } }) as Share;
    expect(shareToImportedProfile(share)).toEqual({
      ok: true,
      profile: { curves: { 0: CURVE, 2: other }, config: {}, origin: { pedalUid: null, firmware: null } },
    });
    expect(shareToImportedProfile({ ...share, kind: "mechanical-setup", pedal: "brake", content: {} })).toEqual({
      ok: false,
      problem: "This code is a Mechanical Setup, not a profile.",
    });
  });
});

describe("mechanical setups", () => {
  const setup = profileShare({ kind: "mechanical-setup", pedal: "clutch", content: {}, modelVersion: "m-1" }) as Share;
  it("notes another pedal and an older model", () => {
    expect(wrongPedalNote(setup, "brake")).toBe("This code is a clutch setup.");
    expect(wrongPedalNote(setup, "clutch")).toBeNull();
    setSeenModelVersion(null);
    expect(olderModelNote(setup)).toBeNull();
    setSeenModelVersion("m-2");
    expect(olderModelNote(setup)).toBe("Made with an older model: some settings may have changed.");
    setSeenModelVersion("m-1");
    expect(olderModelNote(setup)).toBeNull();
  });

  it("shows the pedal's tab before it hands over the share", () => {
    const target = new EventTarget();
    const seen: [string, unknown][] = [];
    for (const name of ["hvn:show-pedal-tab", "hvn:shared-setup"]) {
      target.addEventListener(name, (e) => seen.push([name, (e as CustomEvent).detail]));
    }
    handShareToMechanicalSetup(setup, target);
    expect(seen).toEqual([
      ["hvn:show-pedal-tab", { pedal: "clutch" }],
      ["hvn:shared-setup", { pedal: "clutch", item: setup }],
    ]);
  });

  it("shows dates as dates and anything else as it is", () => {
    expect(formatShareDate("soon")).toBe("soon");
    expect(formatShareDate("2027-06-01T12:00:00Z")).toMatch(/2027/);
  });
});
