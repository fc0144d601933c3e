import { describe, expect, it, vi } from "vitest";
import { errorText, isFlashError, isShareError, retryMinutes } from "@/lib/errors";
import { crashLogFileName, logsExportText, supportMailto } from "@/features/diagnostics";
import { isDashboardPath, isSystemPath, showsDebugSwitch } from "@/lib/paths";
import { applyLook, lookOf, readTheme, toggledTheme, writeTheme } from "@/features/theme";

describe("error texts", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each<[string, unknown, string]>([
    ["a text", "Device not connected", "Device not connected"],
    ["an Error", new Error("boom"), "boom"],
    ["a flash error", { code: "timeout", message: "Timed out", inUpdateMode: false, log: [] }, "Timed out"],
    ["an object without message", { status: 500 }, '{"status":500}'],
    ["a cyclic object", cyclic, "[object Object]"],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
  ])("%s", (_name, value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it.each<[unknown, boolean, boolean]>([
    [{ code: "busy", message: "Busy" }, true, false],
    [{ kind: "rateLimited", message: "Slow", retryAfter: 60 }, false, true],
    [{ code: 5, message: "x" }, false, false],
    ["text", false, false],
    [null, false, false],
  ])("recognises %j", (value, flash, share) => {
    expect(isFlashError(value)).toBe(flash);
    expect(isShareError(value)).toBe(share);
  });

  it.each<[unknown, number]>([
    [1, 1],
    [60, 1],
    [61, 2],
    [3600, 60],
    [0, 1],
    [-30, 1],
    [null, 1],
    ["90", 1],
  ])("waits %s seconds as %s minutes", (seconds, minutes) => {
    expect(retryMinutes(seconds)).toBe(minutes);
  });
});

describe("log export", () => {
  const entries = [
    { timestamp: "2026-03-01T10:00:02.000Z", level: "error" as const, message: "[Save] Failed: x", stack: "Error: x\n  at y" },
    { timestamp: "2026-03-01T10:00:01.000Z", level: "info" as const, message: "[Setup] Connect" },
  ];

  it("writes entries newest first with their stacks", () => {
    expect(logsExportText(entries)).toBe(
      "[2026-03-01T10:00:02.000Z] [ERROR] [Save] Failed: x\nStack: Error: x\n  at y\n" +
        "\n" +
        "[2026-03-01T10:00:01.000Z] [INFO] [Setup] Connect\n",
    );
    expect(logsExportText([])).toBe("");
  });

  it("names the crash log by today's UTC date", () => {
    expect(crashLogFileName(new Date("2026-12-31T23:59:59.999Z"))).toBe("HVN_CrashLog_2026-12-31.txt");
  });

  it("mails the first 1,500 characters of the logs", () => {
    const text = "a&b ".repeat(500);
    const url = new URL(supportMailto("support@halvorn.com", text));
    expect(url.protocol).toBe("mailto:");
    expect(url.pathname).toBe("support@halvorn.com");
    expect(url.search.startsWith("?subject=HVN%20Configurator%20Bug%20Report&body=")).toBe(true);
    const body = decodeURIComponent(url.search.split("&body=")[1] ?? "");
    expect(body).toBe(
      "Please describe what you were doing when the error occurred:\n\n\n--- Diagnostic Logs ---\n" + text.slice(0, 1500),
    );
  });
});

describe("paths", () => {
  it.each<[string, boolean, boolean, boolean]>([
    ["/dashboard", true, true, false],
    ["/dashboard/", true, true, false],
    ["/dashboard/system", true, true, true],
    ["/dashboard/system/", true, false, true],
    ["/dashboard/travel", true, false, false],
    ["/dashboard/beta", true, false, false],
    ["/dashboardx", false, false, false],
    ["/", false, false, false],
  ])("%s", (path, dashboard, debugSwitch, system) => {
    expect(isDashboardPath(path)).toBe(dashboard);
    expect(showsDebugSwitch(path)).toBe(debugSwitch);
    expect(isSystemPath(path)).toBe(system);
  });
});

describe("theme", () => {
  it.each<[string | null, string]>([
    [null, "system"],
    ["dark", "dark"],
    ["light", "light"],
    ["system", "system"],
    ["blue", "system"],
    ["", "system"],
  ])("stored %j reads as %s", (stored, theme) => {
    const storage = { getItem: () => stored };
    expect(readTheme(() => storage, "hvn_theme", "system")).toBe(theme);
  });

  it("reads the default when storage throws and survives a refused write", () => {
    const refusing = () => {
      throw new Error("SecurityError");
    };
    expect(readTheme(refusing, "k", "system")).toBe("system");
    expect(() => writeTheme(refusing, "k", "dark")).not.toThrow();
  });

  it.each<[Parameters<typeof toggledTheme>[0], boolean, string, string]>([
    ["system", true, "dark", "light"],
    ["system", false, "light", "dark"],
    ["dark", false, "dark", "light"],
    ["light", true, "light", "dark"],
  ])("%s with a dark preference %s looks %s and toggles to %s", (theme, prefersDark, look, next) => {
    expect(lookOf(theme, prefersDark)).toBe(look);
    expect(toggledTheme(theme, prefersDark)).toBe(next);
  });

  it("puts exactly one look class on the root", () => {
    const root = document.createElement("html");
    root.className = "light dark other";
    applyLook(root, "dark");
    expect(root.className).toBe("other dark");
  });

  it("stores the theme under its key", () => {
    const setItem = vi.fn();
    writeTheme(() => ({ setItem }), "hvn_theme", "light");
    expect(setItem).toHaveBeenCalledWith("hvn_theme", "light");
  });
});
