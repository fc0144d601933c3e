import { describe, expect, it, vi } from "vitest";
import { saveFile, saveJsonFile, type SaveRequest } from "@/lib/save-file";
import { fakeShell, settle } from "../support/fake";

const request: SaveRequest = { suggestedName: "P3.hvn", filterName: "HVN profile", extensions: ["hvn"], contents: "{}" };

describe("platform report", () => {
  it("asks once and shares the answer", async () => {
    vi.resetModules();
    const shell = fakeShell({ commands: { platform_info: { result: { os: "linux", steamos: true } } } });
    const { loadPlatformInfo } = await import("@/lib/platform");
    const first = loadPlatformInfo();
    expect(loadPlatformInfo()).toBe(first);
    await expect(first).resolves.toEqual({ os: "linux", steamos: true });
    expect(shell.invokes("platform_info")).toHaveLength(1);
  });

  it.each([
    ["fails", { error: "Command platform_info not found" }],
    ["answers an unknown system", { result: { os: "beos", steamos: false } }],
  ])("assumes Windows when the report %s", async (_name, answer) => {
    vi.resetModules();
    const shell = fakeShell({ commands: { platform_info: answer } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { loadPlatformInfo } = await import("@/lib/platform");
    await expect(loadPlatformInfo()).resolves.toEqual({ os: "windows", steamos: false });
    await expect(loadPlatformInfo()).resolves.toEqual({ os: "windows", steamos: false });
    expect(shell.invokes("platform_info")).toHaveLength(1);
    expect(warn.mock.calls[0]?.[0]).toBe("[Platform] Unknown, assuming Windows:");
  });
});

describe("saving a file inside the app", () => {
  it("saves through the native dialog and answers true", async () => {
    const shell = fakeShell({ commands: { save_file: { result: "/home/u/P3.hvn" } } });
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await expect(saveFile(request)).resolves.toBe(true);
    expect(shell.invokes("save_file")[0]?.args).toEqual(request);
    expect(info).toHaveBeenCalledWith("[Save] Saved /home/u/P3.hvn");
  });

  it("answers false and shows nothing when the dialog is closed", async () => {
    const shell = fakeShell({ commands: { save_file: { result: null } } });
    await expect(saveFile(request)).resolves.toBe(false);
    expect(shell.shellCalls("dialog")).toEqual([]);
  });

  it.each([
    ["Could not save the file: it is larger than 10 MB", "Could not save the file: it is larger than 10 MB"],
    ["Could not save the file: Permission denied", "Could not save the file: Permission denied"],
    ["missing field `contents`", "Could not save the file: missing field `contents`"],
    [{ message: "odd" }, "Could not save the file: odd"],
  ])("shows the refusal %j as %j", async (error, shown) => {
    const shell = fakeShell({ commands: { save_file: { error } } });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(saveFile(request)).resolves.toBe(false);
    expect(shell.shellCalls("dialog", "message")[0]?.args).toEqual({ message: shown, title: "Save failed", kind: "error" });
    expect(logged.mock.calls[0]?.[0]).toBe("[Save] Failed:");
  });

  it("answers false even when the error dialog fails", async () => {
    fakeShell({ commands: { save_file: { error: "x" } }, shell: { "dialog.message": { error: "no dialog" } } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(saveFile(request)).resolves.toBe(false);
  });

  it("uses the caller's save and error functions instead", async () => {
    const shell = fakeShell();
    const save = vi.fn(() => Promise.reject(new Error("full")));
    const showError = vi.fn(() => Promise.resolve());
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(saveFile(request, { save, showError })).resolves.toBe(false);
    expect(save).toHaveBeenCalledWith(request);
    expect(showError).toHaveBeenCalledWith("Could not save the file: full");
    expect(shell.calls).toEqual([]);
  });

  it("writes JSON indented by two spaces", async () => {
    const shell = fakeShell({ commands: { save_file: { result: "/tmp/x.json" } } });
    vi.spyOn(console, "info").mockImplementation(() => {});
    await expect(saveJsonFile("setup.json", "Setups", { a: [1] })).resolves.toBe(true);
    expect(shell.invokes("save_file")[0]?.args).toEqual({
      suggestedName: "setup.json", filterName: "Setups", extensions: ["json"], contents: '{\n  "a": [\n    1\n  ]\n}',
    });
  });
});

describe("saving a file in a browser", () => {
  it("downloads through a temporary link and releases it later", async () => {
    vi.useFakeTimers();
    try {
      const createObjectURL = vi.fn((_blob: Blob) => "blob:fake");
      const revokeObjectURL = vi.fn();
      Object.assign(URL, { createObjectURL, revokeObjectURL });
      const clicks: { download: string; href: string; attached: boolean }[] = [];
      vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
        clicks.push({ download: this.download, href: this.href, attached: this.isConnected });
      });
      await expect(saveFile(request)).resolves.toBe(true);
      expect(clicks).toEqual([{ download: "P3.hvn", href: "blob:fake", attached: true }]);
      expect(document.querySelectorAll("a")).toHaveLength(0);
      expect(createObjectURL.mock.calls[0]?.[0].type).toBe("application/octet-stream");
      expect(revokeObjectURL).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1000);
      expect(revokeObjectURL).toHaveBeenCalledWith("blob:fake");
    } finally {
      vi.useRealTimers();
    }
    await settle(1);
  });
});
