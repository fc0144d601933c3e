import { describe, expect, it } from "vitest";
import {
  buildUpload,
  checkUpload,
  createMasker,
  cutLog,
  MAX_UPLOAD_BYTES,
  measureDiagnostics,
  measureLog,
  partKilobytes,
  readPedalDump,
  readSent,
  SENT_DIAGNOSTICS_KEY,
  sendOutcome,
  supportCode,
  uidHash,
  uploadProblemText,
  withSent,
  type Diagnostics,
  type OptionalPart,
  type SentDiagnostics,
} from "@/features/diagnostics";
import type { Invoke } from "@/lib/shell";

describe("supportCode: FNV-1a over the UID's bytes in 64 bits", () => {
  it.each<[string, string]>([
    // Known FNV-1a-64 values: the empty input is the offset basis, "a" and "foobar" the reference vectors.
    ["", "CBF2-9CE4-8422-2325"],
    ["61", "AF63-DC4C-8601-EC8C"],
    ["66:6F:6F:62:61:72", "8594-4171-F739-67E8"],
    ["00:00:00:00:00:00:00:00:00:00:00:00", "5467-B0DA-1D10-6495"],
    ["30:31:32:33:34:35:36:37:38:39:3A:3B", "7363-869E-42DB-7079"],
    ["30-31-32-33-34-35-36-37-38-39-3a-3b", "7363-869E-42DB-7079"],
    ["303132333435 363738393A3B", "7363-869E-42DB-7079"],
    // A pair that is not hex is skipped; a lone last digit is ignored.
    ["zz61", "AF63-DC4C-8601-EC8C"],
    ["616", "AF63-DC4C-8601-EC8C"],
  ])("%s -> %s", (uid, code) => {
    expect(supportCode(uid)).toBe(code);
  });

  it("keeps every bit beyond 2^53", () => {
    const hash = uidHash("61");
    expect(hash).toBe(0xaf63dc4c8601ec8cn);
    expect(hash > BigInt(Number.MAX_SAFE_INTEGER)).toBe(true);
    // The same through doubles would lose the low bits.
    expect(BigInt(Number(hash))).not.toBe(hash);
  });

  it("writes leading zeros", () => {
    for (let b = 0; b < 256; b++) expect(supportCode(b.toString(16).padStart(2, "0"))).toMatch(/^[0-9A-F]{4}(-[0-9A-F]{4}){3}$/);
  });
});

describe("masking", () => {
  const linux = (home: string | null, user: string | null) => createMasker({ home, user, os: "linux" });
  const windows = (home: string | null, user: string | null) => createMasker({ home, user, os: "windows" });

  it.each<[string, (t: string) => string, string, string]>([
    ["a UID with colons", linux(null, null), "uid 30:31:32:33:34:35:36:37:38:39:3A:3B.", "uid <pedal-uid>."],
    ["a UID in small letters", linux(null, null), "30:31:32:33:34:35:36:37:38:39:3a:3b", "<pedal-uid>"],
    ["a UID with dashes", linux(null, null), "(30-31-32-33-34-35-36-37-38-39-3A-3B)", "(<pedal-uid>)"],
    ["a UID in a row", linux(null, null), "Pedal 303132333435363738393A3B: firmware", "Pedal <pedal-uid>: firmware"],
    ["a UID touching a letter", linux(null, null), "x303132333435363738393A3B", "x303132333435363738393A3B"],
    ["25 hex digits", linux(null, null), "303132333435363738393A3B4", "303132333435363738393A3B4"],
    ["the home folder", linux("/home/ann", null), "open /home/ann/.local/x", "open ~/.local/x"],
    ["the home folder with a trailing slash", linux("/home/ann/", null), "/home/ann/x", "~/x"],
    ["the home folder case-sensitive on Linux", linux("/home/ann", null), "/HOME/ANN/x", "/HOME/ANN/x"],
    ["the home folder in any case on Windows", windows("C:\\Users\\Ann", null), "c:\\users\\ann\\x", "~\\x"],
    ["the home folder with slashes", windows("C:\\Users\\Ann", null), "C:/Users/Ann/x", "~/x"],
    ["the home folder doubled in JSON", windows("C:\\Users\\Ann", null), '"C:\\\\Users\\\\Ann\\\\x"', '"~\\\\x"'],
    ["a Linux home doubled in JSON", linux("/home/ann", null), '"\\\\home\\\\ann\\\\x"', '"~\\\\x"'],
    ["a home of one character", linux("/", null), "/etc/x", "/etc/x"],
    ["the user name", linux(null, "ann"), "user ann logged in", "user <user> logged in"],
    ["the user name inside a word", linux(null, "ann"), "annual anna _ann ann_ ann1 Ann", "annual anna _ann ann_ ann1 Ann"],
    ["the user name in any case on Windows", windows(null, "ann"), "ANN and Ann", "<user> and <user>"],
    ["a user name of one character", linux(null, "a"), "a b a", "a b a"],
    ["a user name touching another script's letter", linux(null, "ann"), "ännann annä", "ännann annä"],
    ["a name with pattern characters", linux(null, "ann("), "ann( and ann", "<user> and ann"],
    ["a name that is a pattern", linux(null, ".*"), "all of this .* stays", "all of this <user> stays"],
    ["a home with pattern characters", linux("/home/a+b", null), "/home/a+b/x /home/aab/x", "~/x /home/aab/x"],
    ["a user name with blanks around it", linux(null, "  ann  "), "ann", "<user>"],
  ])("%s", (_, mask, text, masked) => {
    expect(mask(text)).toBe(masked);
  });

  it("never throws for names that are broken patterns", () => {
    for (const name of ["ann(", "[", "\\", "(?<", "a)b", "{2}", "$&", "a|b"]) {
      expect(() => linux(`/home/${name}`, name)(`x ${name} /home/${name}/y`)).not.toThrow();
      if (name !== "\\") expect(linux(`/home/${name}`, name)(`/home/${name}/y`)).toBe("~/y");
    }
  });
});

const versions = { appVersion: "1.2.3", buildKind: "customer" as const, os: "linux", osVersion: "6.1", firmwareVersion: "1.2.0" };
const all: ReadonlySet<OptionalPart> = new Set(["pedal", "frontendLog", "systemLog"]);
const diagnostics = (extra: Partial<Diagnostics> = {}): Diagnostics => ({
  versions,
  frontendLog: "[t] [INFO] page\n",
  systemLog: "line 1\nline 2\n",
  pedal: { supportCode: "7363-869E-42DB-7079", settings: "{}" },
  ...extra,
});
const bytesOf = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).length;

describe("building the upload", () => {
  it("keeps the chosen parts in their order, the trimmed message and e-mail", () => {
    const built = buildUpload(measureDiagnostics(diagnostics()), { chosen: all, message: "  it broke  ", email: " a@b.c " });
    expect(JSON.stringify(built.upload)).toBe(
      JSON.stringify({
        versions,
        parts: { frontendLog: "[t] [INFO] page\n", systemLog: "line 1\nline 2\n", pedal: diagnostics().pedal },
        message: "it broke",
        email: "a@b.c",
      }),
    );
    expect(built.shortened).toBe(false);
  });

  it("leaves out what is not chosen, a missing pedal part and empty texts", () => {
    const built = buildUpload(measureDiagnostics(diagnostics({ pedal: null })), {
      chosen: new Set(["systemLog", "pedal"]),
      message: " ",
      email: "",
    });
    expect(built.upload).toEqual({ versions, parts: { systemLog: "line 1\nline 2\n" } });
  });

  it("cuts a 3 MB system log from its oldest lines and leaves the page log whole", () => {
    const line = (i: number) => `${String(i).padStart(7, "0")} ${"é".repeat(40)} "quoted" \\ end\n`;
    const systemLog = Array.from({ length: 30_000 }, (_, i) => line(i)).join("");
    expect(systemLog.length).toBeGreaterThan(1_500_000);
    const frontendLog = "page line\n".repeat(100);
    const built = buildUpload(measureDiagnostics(diagnostics({ systemLog, frontendLog })), { chosen: all, message: "m", email: "" });
    expect(built.shortened).toBe(true);
    expect(built.tooLarge).toBeNull();
    const size = bytesOf({ parts: built.upload.parts, message: "m" });
    expect(size).toBeLessThanOrEqual(MAX_UPLOAD_BYTES);
    // Only as many lines as needed went: one more would have fitted too.
    expect(size + bytesOf(line(0)) - 2).toBeGreaterThan(MAX_UPLOAD_BYTES);
    expect(built.upload.parts.frontendLog).toBe(frontendLog);
    expect(systemLog.endsWith(built.upload.parts.systemLog ?? "")).toBe(true);
    expect(built.upload.parts.systemLog?.startsWith("00")).toBe(true);
  });

  it("cuts the page log too when the system log alone is not enough", () => {
    const big = "x".repeat(1_200_000) + "\n";
    const old = "y".repeat(1_000_000) + "\n";
    const built = buildUpload(measureDiagnostics(diagnostics({ systemLog: big, frontendLog: old + big + "tail\n" })), {
      chosen: all,
      message: "",
      email: "",
    });
    expect(built.upload.parts.systemLog).toBe("");
    expect(built.upload.parts.frontendLog === big + "tail\n").toBe(true);
    expect(built.tooLarge).toBeNull();
  });

  it("says so when even empty logs do not fit", () => {
    const built = buildUpload(measureDiagnostics(diagnostics({ pedal: { supportCode: "7363-869E-42DB-7079", settings: "s".repeat(MAX_UPLOAD_BYTES) } })), {
      chosen: all,
      message: "",
      email: "",
    });
    expect(built.tooLarge).toBe("The diagnostics are over 2 MB even after shortening the logs.");
  });

  it("measures sizes that add up to the JSON text", () => {
    for (const text of ["", "a", "a\nb", "a\n", "\n\n", 'q"\\\u0001é😀\n\t']) {
      const log = measureLog(text);
      expect(log.total, JSON.stringify(text)).toBe(bytesOf(text));
      const cut = cutLog(log, 1);
      expect(bytesOf(cut.text)).toBe(log.total - cut.removed);
    }
  });

  it.each<[number, number]>([
    [0, 0],
    [1, 1],
    [511, 1],
    [1535, 1],
    [1536, 2],
    [2_097_152, 2048],
  ])("%d bytes show as %d KB", (bytes, kb) => {
    expect(partKilobytes(bytes)).toBe(kb);
  });
});

describe("the server's check, run on the page", () => {
  type Draft = { versions: Record<string, unknown>; parts: Record<string, unknown>; message?: unknown; email?: unknown };
  const good = () => JSON.parse(JSON.stringify({ versions, parts: {} })) as Draft;
  const set = (f: (u: Partial<Draft> & Draft) => void) => {
    const u = good();
    f(u);
    return u;
  };
  it.each<[string, unknown, string | null]>([
    ["a good upload", good(), null],
    ["a list", [], "The diagnostics can't be sent: (the upload): must be a JSON object"],
    ["no versions", set((u) => delete (u as Partial<Draft>).versions), "The diagnostics can't be sent: versions: missing"],
    ["a bad app version", set((u) => (u.versions.appVersion = "1.2")), "The diagnostics can't be sent: versions.appVersion: must be a version like 1.4.0"],
    ["a pre-release app version", set((u) => (u.versions.appVersion = "1.2.3-beta.1")), null],
    ["another build kind", set((u) => (u.versions.buildKind = "dev")), "The diagnostics can't be sent: versions.buildKind: must be one of customer, standalone"],
    ["an unknown os", set((u) => (u.versions.os = "beos")), "The diagnostics can't be sent: versions.os: must be one of windows, macos, linux"],
    ["an os version of three parts", set((u) => (u.versions.osVersion = "6.1.0")), "The diagnostics can't be sent: versions.osVersion: must be major.minor"],
    ["no firmware", set((u) => (u.versions.firmwareVersion = null)), null],
    ["a bad firmware", set((u) => (u.versions.firmwareVersion = "one")), "The diagnostics can't be sent: versions.firmwareVersion: must be a version like 1.2.0, or null"],
    ["no parts", set((u) => delete (u as Partial<Draft>).parts), "The diagnostics can't be sent: parts: missing"],
    ["a log that is a number", set((u) => (u.parts.systemLog = 5)), "The diagnostics can't be sent: parts.systemLog: must be text"],
    ["a pedal that is text", set((u) => (u.parts.pedal = "x")), "The diagnostics can't be sent: parts.pedal: must be an object"],
    ["a small-letter code", set((u) => (u.parts.pedal = { supportCode: "7363-869e-42DB-7079", settings: "" })), "The diagnostics can't be sent: parts.pedal.supportCode: must be the pedal's support code"],
    ["settings that are a list", set((u) => (u.parts.pedal = { supportCode: "7363-869E-42DB-7079", settings: [] })), "The diagnostics can't be sent: parts.pedal.settings: must be text"],
    ["2000 emoji", set((u) => (u.message = "😀".repeat(2000))), null],
    ["2001 characters", set((u) => (u.message = "m".repeat(2001))), "The message can have at most 2000 characters."],
    ["an e-mail with a space", set((u) => (u.email = "a b@c")), "The email address isn't valid: one @ with text on both sides, no spaces."],
    ["an e-mail with two @", set((u) => (u.email = "a@b@c")), "The email address isn't valid: one @ with text on both sides, no spaces."],
    ["an e-mail without a name", set((u) => (u.email = "@c")), "The email address isn't valid: one @ with text on both sides, no spaces."],
    ["a long e-mail", set((u) => (u.email = `a@${"b".repeat(253)}`)), "The email address isn't valid: one @ with text on both sides, no spaces."],
    ["an e-mail of 254 characters", set((u) => (u.email = `a@${"b".repeat(252)}`)), null],
  ])("%s", (_, upload, text) => {
    const problem = checkUpload(upload);
    expect(problem === null ? null : uploadProblemText(problem)).toBe(text);
  });
});

describe("the answers of support_send", () => {
  const now = new Date("2026-01-02T03:04:05.678Z");
  it.each<[string, { status: number; body: string; retryAfter: number | null }, string | null]>([
    ["a receipt", { status: 201, body: '{"code":"D-ABCD-EFGH","deleteKey":"k","deleteAfter":"2026-04-02"}', retryAfter: null }, null],
    ["a 201 without deleteKey", { status: 201, body: '{"code":"D-ABCD-EFGH","deleteAfter":"x"}', retryAfter: null }, "Couldn't send the diagnostics: the server answered 201. Try again later, or use Email Support."],
    ["a rate limit of 61 s", { status: 429, body: "", retryAfter: 61 }, "Too many uploads from this computer. Try again in 2 minutes."],
    ["a rate limit of 30 s", { status: 429, body: "", retryAfter: 30 }, "Too many uploads from this computer. Try again in 1 minute."],
    ["a rate limit without a wait", { status: 429, body: "", retryAfter: null }, "Too many uploads from this computer. Try again in 60 minutes."],
    ["a server error with a message", { status: 400, body: '{"error":{"message":"parts too big"}}', retryAfter: null }, "Couldn't send the diagnostics: parts too big. Try again later, or use Email Support."],
    ["a server error with a blank message", { status: 500, body: '{"error":{"message":" "}}', retryAfter: null }, "Couldn't send the diagnostics: the server answered 500. Try again later, or use Email Support."],
    ["a body that is no JSON", { status: 502, body: "<html>", retryAfter: null }, "Couldn't send the diagnostics: the server answered 502. Try again later, or use Email Support."],
  ])("%s", (_, answer, text) => {
    const outcome = sendOutcome(answer, now);
    if (text === null) {
      expect(outcome).toEqual({ ok: true, sent: { code: "D-ABCD-EFGH", deleteKey: "k", deleteAfter: "2026-04-02", sentAt: "2026-01-02T03:04:05.678Z" } });
    } else {
      expect(outcome).toEqual({ ok: false, text });
    }
  });
});

describe("the list of sent diagnostics", () => {
  const entry = (code: string): SentDiagnostics => ({ code, deleteKey: "k", deleteAfter: "d", sentAt: "s" });
  const storage = (raw: string | null) => ({ getItem: (k: string) => (k === SENT_DIAGNOSTICS_KEY ? raw : null) });

  it("reads only complete entries and at most 20", () => {
    const raw = JSON.stringify([entry("a"), { code: "b" }, null, 5, ...Array.from({ length: 25 }, (_, i) => entry(`c${i}`))]);
    const list = readSent(storage(raw));
    expect(list).toHaveLength(20);
    expect(list[0]).toEqual(entry("a"));
    expect(list[1]?.code).toBe("c0");
  });

  it.each(["{", "{}", "null"])("reads %s as empty", (raw) => {
    expect(readSent(storage(raw))).toEqual([]);
  });

  it("puts a new upload first, without an older entry of its code", () => {
    const list = withSent([entry("a"), entry("b")], { ...entry("b"), sentAt: "later" });
    expect(list.map((e) => [e.code, e.sentAt])).toEqual([
      ["b", "later"],
      ["a", "s"],
    ]);
    expect(withSent(Array.from({ length: 20 }, (_, i) => entry(`${i}`)), entry("new"))).toHaveLength(20);
  });
});

describe("the pedal dump", () => {
  it("reads in order, leaves null for a failed read and names it in failedReads", async () => {
    const calls: string[] = [];
    const host = {
      invoke: (async (cmd: string, args?: Record<string, unknown>) => {
        calls.push(args && Object.keys(args).length ? `${cmd} ${JSON.stringify(args)}` : cmd);
        if (cmd === "read_brake_zero") throw "Brake zero not supported by this pedal's firmware";
        if (cmd === "read_curve" && args?.slot === 2) throw new Error("HID read error: gone");
        if (cmd === "read_device_uid") return "30:31:32:33:34:35:36:37:38:39:3A:3B";
        return cmd === "read_preset_name" ? `P${String(args?.slotId)}` : 1;
      }) as Invoke,
      appVersion: async () => "1.2.3",
      frontendLog: () => "",
      now: () => new Date("2026-01-02T03:04:05.678Z"),
    };
    const dump = await readPedalDump(host);
    expect(calls.slice(0, 8)).toEqual([
      "read_device_uid",
      "read_active_calibration",
      "read_active_curve",
      "read_brake_zero",
      "read_input_response",
      'read_preset_name {"slotId":1}',
      'read_calibration {"slot":1}',
      'read_curve {"slot":1}',
    ]);
    expect(calls).toHaveLength(35);
    const settings = JSON.parse(dump.settings) as { brakeZero: unknown; slots: unknown[]; failedReads: string[] };
    expect(Object.keys(settings)).toEqual(["readAt", "activeCalibration", "activeCurve", "brakeZero", "inputResponse", "slots", "failedReads"]);
    expect(settings.brakeZero).toBeNull();
    expect(settings.slots[1]).toEqual({ slot: 2, name: "P2", calibration: 1, curve: null });
    expect(settings.failedReads).toEqual([
      "read_brake_zero: Brake zero not supported by this pedal's firmware",
      'read_curve {"slot":2}: HID read error: gone',
    ]);
    expect(dump.settings.startsWith('{\n "readAt": "2026-01-02T03:04:05.678Z"')).toBe(true);
  });
});
