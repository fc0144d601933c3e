import { describe, expect, it, vi } from "vitest";
import {
  createConsoleCapture,
  joinConsoleArgs,
  LOG_STORAGE_KEY,
  sourceLocation,
  type CaptureDeps,
  type LogEntry,
} from "@/features/diagnostics";
import { log as shellLog } from "@/lib/shell";
import { fakeShell, settle } from "../../support/fake";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    failWrites: false,
    failReads: false,
    getItem(key: string) {
      if (this.failReads) throw new Error("SecurityError");
      return data.get(key) ?? null;
    },
    setItem(key: string, value: string) {
      if (this.failWrites) throw new Error("QuotaExceededError");
      data.set(key, value);
    },
    removeItem(key: string) {
      data.delete(key);
    },
    raw: (key: string) => data.get(key),
  };
}

function setup(initial: Record<string, string> = {}, forward?: CaptureDeps["forward"]) {
  const storage = memoryStorage(initial);
  const original = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const fakeConsole = { ...original };
  const events = new EventTarget();
  const forwarded: [number, string, string | undefined][] = [];
  const capture = createConsoleCapture({
    storage: () => storage as unknown as Storage,
    console: fakeConsole,
    events: events as unknown as Window,
    forward:
      forward ??
      ((level, message, location) => {
        forwarded.push([level, message, location]);
        return Promise.resolve();
      }),
    now: () => new Date("2026-03-01T10:20:30.456Z"),
  });
  const stored = (): LogEntry[] => JSON.parse(storage.raw(LOG_STORAGE_KEY) ?? "[]") as LogEntry[];
  return { storage, original, console: fakeConsole, events, forwarded, capture, stored };
}

describe("joining console arguments", () => {
  it.each<[unknown[], string]>([
    [["[Telemetry] ", "x"], "[Telemetry]  x"],
    [["count", 3, true, null, undefined], "count 3 true null undefined"],
    [["obj", { a: 1, b: [2] }], 'obj {"a":1,"b":[2]}'],
    [["failed:", new Error("boom")], "failed: {}"],
    [[Symbol("s")], "Symbol(s)"],
  ])("%j -> %s", (args, text) => {
    expect(joinConsoleArgs(args)).toBe(text);
  });

  it("writes a value JSON cannot hold as text", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(joinConsoleArgs(["x", cyclic, 10n])).toBe("x [object Object] 10");
  });
});

describe("source location", () => {
  it.each([
    ["V8", "Error\n    at captured (http://app.local/assets/index-ab12.js:1:100)\n    at load (http://app.local/assets/index-ab12.js:1:2345)", "/assets/index-ab12.js:1:2345"],
    ["WebKit", "captured@hvn://app/assets/index-ab12.js:1:100\nload@hvn://app/assets/index-ab12.js:3:45", "hvn://app/assets/index-ab12.js:3:45"],
    ["too short", "Error\n    at captured (http://app.local/a.js:1:1)", undefined],
    ["no stack", undefined, undefined],
  ])("%s", (_name, stack, expected) => {
    expect(sourceLocation(stack, 1, "http://app.local")).toBe(expected);
  });
});

describe("capturing the console", () => {
  it("records info, warn and error lines newest first and still prints them", () => {
    const t = setup();
    t.capture.init();
    t.console.info("[Setup] one", 1);
    t.console.warn("[Setup] two");
    t.console.error("[Setup] three");
    expect(t.stored().map((e) => [e.level, e.message])).toEqual([
      ["error", "[Setup] three"],
      ["warn", "[Setup] two"],
      ["info", "[Setup] one 1"],
    ]);
    expect(t.stored()[0]).toEqual({ timestamp: "2026-03-01T10:20:30.456Z", level: "error", message: "[Setup] three" });
    expect(t.original.info).toHaveBeenCalledWith("[Setup] one", 1);
    expect(t.original.error).toHaveBeenCalledWith("[Setup] three");
  });

  it("forwards each line at the log service's level", () => {
    const t = setup();
    t.capture.init();
    t.console.info("i");
    t.console.warn("w");
    t.console.error("e");
    expect(t.forwarded.map(([level, message]) => [level, message])).toEqual([
      [3, "i"],
      [4, "w"],
      [5, "e"],
    ]);
  });

  it("stores an error's stack and forwards it after the line", () => {
    const t = setup();
    t.capture.init();
    const error = new Error("boom");
    error.stack = "Error: boom\n    at x (http://h/a.js:1:2)";
    t.console.error("Failed to read the pedal's UID:", error);
    expect(t.stored()[0]).toMatchObject({ message: "Failed to read the pedal's UID: {}", stack: error.stack });
    expect(t.forwarded[0]?.[1]).toBe(`Failed to read the pedal's UID: {}\n${error.stack}`);
  });

  it("keeps the newest 100 entries", () => {
    const t = setup();
    t.capture.init();
    for (let i = 1; i <= 101; i++) t.console.info(`line ${i}`);
    const stored = t.stored();
    expect(stored).toHaveLength(100);
    expect(stored[0]?.message).toBe("line 101");
    expect(stored[99]?.message).toBe("line 2");
  });

  it("does not capture debug or plain log lines", () => {
    const t = setup();
    const fakeConsole = t.console as typeof t.console & { debug?: () => void };
    t.capture.init();
    fakeConsole.debug = vi.fn();
    fakeConsole.debug();
    expect(t.stored()).toEqual([]);
  });

  it("installs itself once", () => {
    const t = setup();
    t.capture.init();
    const replaced = t.console.info;
    t.capture.init();
    expect(t.console.info).toBe(replaced);
    t.console.info("once");
    expect(t.stored()).toHaveLength(1);
  });

  it("records uncaught errors and unhandled rejections", () => {
    const t = setup();
    t.capture.init();
    const error = new Error("bad state");
    error.stack = "Error: bad state\n    at f (http://h/a.js:1:2)";
    t.events.dispatchEvent(Object.assign(new Event("error"), { message: "Uncaught Error: bad state", error, filename: "", lineno: 0, colno: 0 }));
    t.events.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "Device not connected" }));
    t.events.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: { code: "busy", message: "Busy" } }));
    expect(t.stored().map((e) => [e.level, e.message, e.stack])).toEqual([
      ["error", "[Promise Rejected] Busy", undefined],
      ["error", "[Promise Rejected] Device not connected", undefined],
      ["error", "[Uncaught] Uncaught Error: bad state", error.stack],
    ]);
  });
});

describe("when storage or forwarding fail", () => {
  it.each([
    ["not JSON", "{broken"],
    ["JSON but not a list", '{"a":1}'],
    ["empty text", ""],
  ])("a stored log that is %s is not overwritten, the line is still forwarded", (_name, stored) => {
    const t = setup({ [LOG_STORAGE_KEY]: stored });
    t.capture.init();
    t.console.warn("[Update] x");
    t.console.warn("[Update] y");
    expect(t.storage.raw(LOG_STORAGE_KEY)).toBe(stored);
    expect(t.capture.getLogs()).toEqual([]);
    expect(t.original.error.mock.calls.filter(([m]) => m === "Failed to write to local error log")).toHaveLength(2);
    expect(t.forwarded.map(([, m]) => m)).toEqual(["[Update] x", "[Update] y"]);
  });

  it("a refused write is reported through the original console, never recorded", () => {
    const t = setup();
    t.capture.init();
    t.storage.failWrites = true;
    expect(() => t.console.error("x")).not.toThrow();
    expect(t.original.error).toHaveBeenCalledWith("Failed to write to local error log");
    expect(t.original.error).toHaveBeenCalledWith("x");
    t.storage.failWrites = false;
    expect(t.stored()).toEqual([]);
  });

  it("reports only the first forwarding failure of the page load", async () => {
    let calls = 0;
    const t = setup({}, () => {
      calls++;
      return calls === 2 ? Promise.resolve() : Promise.reject(new Error("no log service"));
    });
    t.capture.init();
    t.console.info("a");
    t.console.info("b");
    t.console.info("c");
    await settle();
    expect(t.original.error.mock.calls.filter(([m]) => m === "Failed to write to the system log file")).toHaveLength(1);
    expect(t.stored()).toHaveLength(3);
  });

  it("survives a forwarder that throws at once", () => {
    const t = setup({}, () => {
      throw new Error("sync");
    });
    t.capture.init();
    expect(() => t.console.warn("w")).not.toThrow();
    expect(t.original.error).toHaveBeenCalledWith("Failed to write to the system log file");
  });

  it("never records its own complaints or what storage prints while recording", () => {
    const t = setup();
    t.capture.init();
    const setItem = t.storage.setItem.bind(t.storage);
    t.storage.setItem = (key: string, value: string) => {
      t.console.warn("storage is slow");
      setItem(key, value);
    };
    t.console.info("real line");
    expect(t.stored().map((e) => e.message)).toEqual(["real line"]);
    expect(t.original.warn).toHaveBeenCalledWith("storage is slow");
  });

  it("reads no entries when storage is refused", () => {
    const t = setup();
    t.storage.failReads = true;
    expect(t.capture.getLogs()).toEqual([]);
    expect(() => t.capture.clearLogs()).not.toThrow();
  });

  it("drops damaged entries when reading", () => {
    const good: LogEntry = { timestamp: "2026-01-01T00:00:00.000Z", level: "info", message: "ok" };
    const t = setup({ [LOG_STORAGE_KEY]: JSON.stringify([good, null, { level: "fatal", message: 1 }, "x"]) });
    expect(t.capture.getLogs()).toEqual([good]);
    t.capture.clearLogs();
    expect(t.storage.raw(LOG_STORAGE_KEY)).toBeUndefined();
  });
});

it("forwards through the shell's log service", async () => {
  const shell = fakeShell();
  const t = setup({}, (level, message, location) => shellLog(level, message, location));
  t.capture.init();
  t.console.error("[Save] Failed:", "disk full");
  await settle();
  const [call] = shell.shellCalls("log", "log");
  expect(call?.args).toMatchObject({ level: 5, message: "[Save] Failed: disk full" });
});
