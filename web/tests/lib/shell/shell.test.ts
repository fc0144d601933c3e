import { describe, expect, it, vi } from "vitest";
import {
  appVersion,
  Channel,
  destroyWindow,
  invoke,
  isInsideShell,
  listen,
  log,
  LogLevel,
  messageDialog,
  onCloseRequested,
  openUrl,
} from "@/lib/shell";
import { fakeShell, settle } from "../../support/fake";

describe("inside the shell", () => {
  it("knows it is inside", () => {
    expect(isInsideShell()).toBe(false);
    fakeShell();
    expect(isInsideShell()).toBe(true);
  });

  it("resolves with the command's result and sends the arguments", async () => {
    const shell = fakeShell({ commands: { server_info: { result: { url: null, kind: "none", problem: "x" } } } });
    // @ts-expect-error: server_info takes no arguments; the bridge passes them on all the same.
    await expect(invoke("server_info", { a: 1 })).resolves.toEqual({ url: null, kind: "none", problem: "x" });
    expect(shell.invokes("server_info")[0]?.args).toEqual({ a: 1 });
  });

  it.each([
    ["a text", "Could not save the file: disk full"],
    ["a flash error", { code: "timeout", message: "The pedal didn't come back", inUpdateMode: true, log: ["a"] }],
    ["a share error", { kind: "rateLimited", message: "Slow down", retryAfter: 90 }],
  ])("rejects with the raw error value: %s", async (_name, error) => {
    fakeShell({ commands: { some_command: { error } } });
    // @ts-expect-error: a name outside the table of commands
    await expect(invoke("some_command")).rejects.toEqual(error);
  });

  it("rejects an unknown command by its name", async () => {
    fakeShell({ pedal: false });
    // @ts-expect-error: a name outside the table of commands
    await expect(invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
  });

  it("answers pedal commands from the fake pedal", async () => {
    fakeShell();
    await expect(invoke("read_calibration", { slot: 1 })).rejects.toBe("Device not connected");
    await invoke("connect_device", { vid: 1155, pid: 42357 });
    await expect(invoke("read_device_uid")).resolves.toBe("30:31:32:33:34:35:36:37:38:39:3A:3B");
    await expect(invoke("read_calibration", { slot: 11 })).rejects.toBe("Invalid slot 11 (expected 1-10)");
  });

  it("passes a channel by reference and delivers its messages in order before the answer", async () => {
    const shell = fakeShell({
      commands: {
        download_firmware: {
          result: "/tmp/image.bin",
          channelMessages: [{ arg: "onProgress", messages: [{ received: 1, total: 3 }, { received: 3, total: 3 }] }],
        },
      },
    });
    const seen: unknown[] = [];
    const channel = new Channel<{ received: number; total: number }>((m) => seen.push(m));
    // @ts-expect-error: the bridge passes any arguments on; this one has the table's old form
    const done = invoke("download_firmware", { version: "1.2.0", onProgress: channel });
    expect(shell.invokes("download_firmware")[0]?.args.onProgress).toBe(`__HVN_CHANNEL__:${channel.id}`);
    await expect(done).resolves.toBe("/tmp/image.bin");
    expect(seen).toEqual([
      { received: 1, total: 3 },
      { received: 3, total: 3 },
    ]);
  });

  it("hands the shell its channels at any depth and leaves the caller's arguments as they were", () => {
    const shell = fakeShell({ commands: { install_usb_drivers: { result: null } } });
    const channel = new Channel<unknown>();
    const args = { plain: { n: 1 }, list: [1, { onEvent: channel }] };
    // @ts-expect-error: the bridge passes any arguments on
    void invoke("install_usb_drivers", args);
    const sent = shell.invokes("install_usb_drivers")[0]?.args as typeof args;
    expect(JSON.parse(JSON.stringify(sent))).toEqual({ plain: { n: 1 }, list: [1, { onEvent: `__HVN_CHANNEL__:${channel.id}` }] });
    expect(args.list[1]).toEqual({ onEvent: channel });
  });

  it("lets a channel's handler be set after it was made", () => {
    const shell = fakeShell();
    const channel = new Channel<string>();
    const seen: string[] = [];
    channel.onmessage = (m) => seen.push(m);
    shell.send(channel.id, "stage");
    expect(seen).toEqual(["stage"]);
  });

  it("listens to pushed events until the subscription ends", async () => {
    const shell = fakeShell();
    const payloads: unknown[] = [];
    const unlisten = await listen("app-update://state", (e) => payloads.push(e.payload));
    shell.emit("app-update://state", { available: true });
    unlisten();
    unlisten();
    shell.emit("app-update://state", { available: false });
    expect(payloads).toEqual([{ available: true }]);
    expect(shell.calls.filter((c) => c.kind === "unlisten")).toHaveLength(1);
  });

  it("watches the window's close request", async () => {
    const shell = fakeShell();
    const handler = vi.fn();
    await onCloseRequested(handler);
    shell.requestClose();
    expect(handler).toHaveBeenCalledOnce();
    expect(shell.destroyed).toBe(false);
  });

  it("reaches the shell's own services", async () => {
    const shell = fakeShell();
    await expect(appVersion()).resolves.toBe("1.2.3");
    await destroyWindow();
    await messageDialog("Disk full", { title: "Save failed", kind: "error" });
    await openUrl("https://www.halvorn.com/");
    await log(LogLevel.warn, "[Test] line", "/assets/index.js:1:2");
    expect(shell.destroyed).toBe(true);
    expect(shell.shellCalls().map((c) => [c.service, c.op, c.args])).toEqual([
      ["app", "version", undefined],
      ["window", "destroy", undefined],
      ["dialog", "message", { message: "Disk full", title: "Save failed", kind: "error" }],
      ["opener", "openUrl", { url: "https://www.halvorn.com/" }],
      ["log", "log", { level: 4, message: "[Test] line", location: "/assets/index.js:1:2" }],
    ]);
  });

  it("rejects with the shell's refusal", async () => {
    fakeShell();
    await expect(openUrl("file:///etc/passwd")).rejects.toBe("Not allowed to open file:///etc/passwd");
  });

  it("turns a bridge that throws into a rejection", async () => {
    fakeShell();
    (window.__HVN__ as NonNullable<typeof window.__HVN__>).invoke = () => {
      throw new Error("bridge broke");
    };
    await expect(invoke("platform_info")).rejects.toThrow("bridge broke");
  });
});

describe("outside the shell", () => {
  it("rejects commands with a text", async () => {
    await expect(invoke("platform_info")).rejects.toBe("The command platform_info is only available inside the app");
    await expect(appVersion()).rejects.toBe("The app version is only available inside the app");
  });

  it("never delivers events and logs nowhere", async () => {
    const unlisten = await listen("app-update://state", () => {});
    unlisten();
    await expect(log(LogLevel.error, "x")).resolves.toBeUndefined();
  });

  it("makes local channels with their own ids", () => {
    const a = new Channel();
    const b = new Channel();
    expect(a.id).not.toBe(b.id);
    expect(JSON.stringify({ c: a })).toBe(`{"c":"__HVN_CHANNEL__:${a.id}"}`);
    expect(a.native).toBeNull();
  });

  it("falls back to the browser's dialogs and windows", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const close = vi.spyOn(window, "close").mockImplementation(() => {});
    await messageDialog("Disk full", { title: "Save failed" });
    await messageDialog("Plain");
    await openUrl("mailto:support@halvorn.com");
    await destroyWindow();
    await settle();
    expect(alert.mock.calls).toEqual([["Save failed\n\nDisk full"], ["Plain"]]);
    expect(open).toHaveBeenCalledWith("mailto:support@halvorn.com", "_blank", "noopener,noreferrer");
    expect(close).toHaveBeenCalledOnce();
  });
});
