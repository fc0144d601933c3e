import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { StartController, usbAccessMissing, type StartHost } from "@/views/start/start-controller";
import { StartScreen } from "@/views/start/start-screen";
import { pageStorage } from "@/lib/key-store";
import { invoke } from "@/lib/shell";
import { ThemeProvider } from "@/features/theme";
import type { FakeShellConfig, FakeShellControl } from "../../fakes/fake-shell";
import { fakeShell } from "../../support/fake";

const UPDATE_MODE = { vid: 1155, pid: 0xffff, manufacturer: "Halvorn", product: "DFU", serial_number: "" };

function quietConsole() {
  return {
    info: vi.spyOn(console, "info").mockImplementation(() => {}),
    warn: vi.spyOn(console, "warn").mockImplementation(() => {}),
    error: vi.spyOn(console, "error").mockImplementation(() => {}),
  };
}

describe("the start screen's logic", () => {
  let shell: FakeShellControl;
  let controller: StartController;
  let toDashboard: Mock<() => void>;
  let logs: ReturnType<typeof quietConsole>;

  function make(config: FakeShellConfig = {}, os: "windows" | "linux" = "windows") {
    shell = fakeShell(config);
    const host: StartHost = {
      invoke: (cmd, ...args) => invoke(cmd, ...args),
      loadPlatformInfo: async () => ({ os, steamos: false }),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (id) => clearTimeout(id as number),
      storage: pageStorage,
    };
    controller = new StartController(host);
    toDashboard = vi.fn<() => void>();
    controller.setGoToDashboard(toDashboard);
    controller.start();
  }

  beforeEach(() => {
    vi.useFakeTimers();
    logs = quietConsole();
  });

  afterEach(() => {
    controller.stop();
    vi.useRealTimers();
  });

  it("finds the pedal, opens it and hands over to the dashboard", async () => {
    make();
    const connecting = controller.connect("user");
    expect(controller.getSnapshot()).toMatchObject({ busy: true, connecting: true });
    await vi.advanceTimersByTimeAsync(10);
    await connecting;
    expect(shell.invokes("connect_device").map((c) => c.args)).toEqual([{ vid: 1155, pid: 42357 }]);
    expect(controller.getSnapshot()).toMatchObject({ result: "success", message: "Connection Established", busy: false, connecting: true });
    expect(toDashboard).toHaveBeenCalledOnce();
    expect(logs.info.mock.calls.map((c) => c[0])).toEqual([
      "[Setup] User initiated connection sequence to HVN Duziro...",
      "[Setup] Device found (VID: 1155, PID: 42357). Opening data stream...",
      "[Setup] Connection Established successfully.",
    ]);
  });

  it.each([
    ["no pedal", { pedal: { plugged: false } }, "HVN Duziro not found. Ensure USB is connected."],
    ["only the pedal in update mode", { pedal: false, commands: { scan_for_devices: { result: [UPDATE_MODE] } } }, "HVN Duziro not found. Ensure USB is connected."],
    ["a firmware update running", { commands: { connect_device: { error: "A firmware update is running" } } }, "A firmware update is running"],
  ] as const)("with %s shows the reason", async (_name, config, message) => {
    make(config as FakeShellConfig);
    void controller.connect("user");
    await vi.advanceTimersByTimeAsync(10);
    expect(controller.getSnapshot()).toMatchObject({ result: "error", message, connecting: false, busy: false });
    expect(toDashboard).not.toHaveBeenCalled();
  });

  it("refuses a second attempt while one runs", async () => {
    make();
    void controller.connect("auto");
    void controller.connect("user");
    await vi.advanceTimersByTimeAsync(10);
    expect(shell.invokes("scan_for_devices")).toHaveLength(1);
    expect(controller.getSnapshot().result).toBe("success");
    // An automatic success moves on without the user's spinner.
    expect(controller.getSnapshot().connecting).toBe(false);
  });

  it("connects by itself at start when asked to, and stores the choice", async () => {
    localStorage.setItem("telemetry_autoconnect", "true");
    make();
    await vi.advanceTimersByTimeAsync(10);
    expect(toDashboard).toHaveBeenCalledOnce();
    expect(logs.info.mock.calls.map((c) => c[0])).toContain("[Setup] Auto-connect detected device, initiating connection sequence.");
    controller.setAutoConnect(false);
    expect(localStorage.getItem("telemetry_autoconnect")).toBe("false");
    expect(logs.info.mock.calls.map((c) => c[0])).toContain("[Setup] Auto-connect set to: false");
  });

  it("keeps trying every 5000 ms a pedal that can't be opened, logging the failure once", async () => {
    localStorage.setItem("telemetry_autoconnect", "true");
    make({ commands: { connect_device: { error: "Could not open device: busy" } } });
    await vi.advanceTimersByTimeAsync(20_010);
    expect(shell.invokes("connect_device")).toHaveLength(5);
    expect(controller.getSnapshot()).toMatchObject({ result: "error", message: "Could not open device: busy" });
    expect(logs.error.mock.calls.filter((c) => c[0] === "[Setup] Fatal connection error:")).toHaveLength(1);
    controller.setAutoConnect(false);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shell.invokes("connect_device")).toHaveLength(5);
  });

  it("doesn't check without the option", async () => {
    make();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shell.invokes("scan_for_devices")).toHaveLength(0);
  });

  it("on Linux asks for USB access after a failed connect, then connects once it is set up", async () => {
    make(
      {
        commands: {
          connect_device: { sequence: [{ error: "Could not open device: Permission denied" }, { result: "Connected successfully" }] },
          usb_access_status: { result: { ruleState: "none", rule: "", manualCommands: "", pedal: { mode: "normal", hidraw: false, usb: true } } },
        },
      },
      "linux",
    );
    void controller.connect("user");
    await vi.advanceTimersByTimeAsync(10);
    expect(controller.getSnapshot().needsUsbAccess).toBe(true);
    expect(logs.warn.mock.calls.map((c) => c[0])).toContain("[Setup] Linux doesn't let this user open the pedal (no udev rule).");
    controller.usbAccessInstalled();
    expect(controller.getSnapshot().needsUsbAccess).toBe(false);
    await vi.advanceTimersByTimeAsync(990);
    expect(shell.invokes("connect_device")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(shell.invokes("connect_device")).toHaveLength(2);
    expect(toDashboard).toHaveBeenCalledOnce();
  });

  it("asks nothing about USB access on Windows", async () => {
    make({ pedal: { plugged: false } }, "windows");
    void controller.connect("user");
    await vi.advanceTimersByTimeAsync(10);
    expect(shell.invokes("usb_access_status")).toHaveLength(0);
  });

  it.each([
    [{ pedal: { hidraw: false, usb: true } }, true],
    [{ pedal: { hidraw: true, usb: false } }, true],
    [{ pedal: { hidraw: null, usb: true } }, false],
    [{ pedal: null }, false],
    [null, false],
  ])("reads %j as access missing: %s", (status, missing) => {
    expect(usbAccessMissing(status)).toBe(missing);
  });
});

describe("the start screen", () => {
  function renderStart() {
    const router = createMemoryRouter(
      [
        { path: "/", element: <StartScreen UsbAccessButton={({ onInstalled }) => <button onClick={onInstalled}>Allow access to the pedal</button>} /> },
        { path: "/dashboard", element: <p data-testid="dashboard">dashboard</p> },
      ],
      { initialEntries: ["/"] },
    );
    render(
      <ThemeProvider defaultTheme="system" storageKey="hvn_theme">
        <RouterProvider router={router} />
      </ThemeProvider>,
    );
    return { router, user: userEvent.setup() };
  }

  beforeEach(() => {
    quietConsole();
  });

  it("connects on Connect and goes to the dashboard", async () => {
    fakeShell({ delayMs: 20 });
    const { router, user } = renderStart();
    expect(screen.getByRole("heading", { name: "HVN Duziro Configurator" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Connect" }));
    expect((await screen.findByRole("button", { name: "Establishing Connection..." })).hasAttribute("disabled")).toBe(true);
    await screen.findByTestId("dashboard");
    expect(router.state.location.pathname).toBe("/dashboard");
  });

  it("shows the failure and offers a retry, and USB access on Linux", async () => {
    fakeShell({
      commands: {
        platform_info: { result: { os: "linux", steamos: false } },
        connect_device: { error: "Could not open device: Permission denied" },
        usb_access_status: { result: { ruleState: "none", rule: "", manualCommands: "", pedal: { mode: "normal", hidraw: false, usb: false } } },
      },
    });
    const { user } = renderStart();
    await user.click(screen.getByRole("button", { name: "Connect" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not open device: Permission denied");
    expect(screen.getByRole("button", { name: "Retry Connection" })).toBeTruthy();
    await screen.findByText("Linux doesn't let this app open the pedal yet.");
    expect(screen.getByRole("button", { name: "Allow access to the pedal" })).toBeTruthy();
  });

  it("stores the automatic connection choice", async () => {
    const shell = fakeShell({ pedal: { plugged: false } });
    const { user } = renderStart();
    await user.click(screen.getByRole("checkbox", { name: "Automatically connect on startup" }));
    expect(localStorage.getItem("telemetry_autoconnect")).toBe("true");
    await waitFor(() => expect(shell.invokes("scan_for_devices").length).toBeGreaterThan(0));
  });
});
