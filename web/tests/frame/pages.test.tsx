import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createMemoryRouter, RouterProvider, type RouteObject } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { LogsViewer } from "@/features/diagnostics";
import { PageErrorView } from "@/frame/page-error-view";
import { LOG_STORAGE_KEY } from "@/features/diagnostics";
import { ThemeProvider } from "@/features/theme";
import { fakeShell } from "../support/fake";

function Boom(): never {
  throw new Error("stored setup is damaged");
}

function renderRoutes(routes: RouteObject[], path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(
    <ThemeProvider defaultTheme="system" storageKey="hvn_theme">
      <RouterProvider router={router} />
    </ThemeProvider>,
  );
  return { router, user: userEvent.setup() };
}

describe("the page error view", () => {
  it("shows the failure, logs it once and resets exactly the listed keys", async () => {
    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload } as Location);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("hvnBrakeSetupByPedal", "{}");
    localStorage.setItem("hvnBetaSession.brake.reference", "{}");
    localStorage.setItem("hvn_brake_zero_by_pedal", "{}");
    localStorage.setItem("hvn_saved_plots", "[]");
    sessionStorage.setItem("anything", "1");

    const { user } = renderRoutes([{ path: "/dashboard", element: <Boom />, errorElement: <PageErrorView /> }], "/dashboard");
    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText("This page couldn't be shown")).toBeTruthy();
    expect(within(alert).getByTestId("page-error-message").textContent).toBe("stored setup is damaged");
    expect(alert.textContent).toContain(
      "Something the app stored on this computer may be damaged or from another app version. Resetting the app data removes the brake setups and tables this app keeps for foot force and the Mechanical Setup page's unsaved state; the pedal's settings, the brake zeros, My setups and saved plots stay.",
    );
    const logged = error.mock.calls.filter(([m]) => m === "[App] A page failed to render:");
    expect(logged).toHaveLength(1);

    await user.click(screen.getByRole("button", { name: "Reset app data" }));
    expect(localStorage.getItem("hvnBrakeSetupByPedal")).toBeNull();
    expect(localStorage.getItem("hvnBetaSession.brake.reference")).toBeNull();
    expect(localStorage.getItem("hvn_brake_zero_by_pedal")).toBe("{}");
    expect(localStorage.getItem("hvn_saved_plots")).toBe("[]");
    expect(sessionStorage.length).toBe(0);
    expect(reload).toHaveBeenCalledOnce();

    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(reload).toHaveBeenCalledTimes(2);
  });

  it("links to System & Diagnostics inside the layout", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { router, user } = renderRoutes(
      [
        { path: "/dashboard/travel", element: <Boom />, errorElement: <PageErrorView inLayout /> },
        { path: "/dashboard/system", element: <p>system view</p> },
      ],
      "/dashboard/travel",
    );
    await user.click(await screen.findByRole("link", { name: "System & Diagnostics" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/dashboard/system"));
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
  });
});

describe("the logs viewer", () => {
  const entries = [
    { timestamp: "2026-03-01T10:00:02.000Z", level: "error", message: "[Save] Failed: disk", stack: "Error: disk\n  at s" },
    { timestamp: "2026-03-01T10:00:01.000Z", level: "warn", message: "[Update] Slow" },
    { timestamp: "2026-03-01T10:00:00.000Z", level: "info", message: "[Setup] Hello" },
  ];

  it("shows a snapshot of the entries, newest first", async () => {
    localStorage.setItem(LOG_STORAGE_KEY, JSON.stringify(entries));
    render(<LogsViewer onClose={() => {}} />);
    const list = await screen.findByTestId("log-entries");
    expect([...list.querySelectorAll("li")].map((li) => li.dataset.level)).toEqual(["error", "warn", "info"]);
    expect(list.textContent).toContain("Error: disk");
    expect(screen.getByRole("heading").textContent).toBe(" System Diagnostics");
    expect(screen.getByText("HVN Configurator Logs & System Traces")).toBeTruthy();
    localStorage.setItem(LOG_STORAGE_KEY, "[]");
    expect(list.querySelectorAll("li")).toHaveLength(3);
  });

  it.each([
    ["no key", null],
    ["text that is not JSON", "{{"],
  ])("shows the empty state for %s and disables copy and save", async (_name, stored) => {
    if (stored !== null) localStorage.setItem(LOG_STORAGE_KEY, stored);
    render(<LogsViewer onClose={() => {}} />);
    expect(await screen.findByText("No log messages yet.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copy" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Save .txt" })).toHaveProperty("disabled", true);
  });

  it("clears, saves and mails the logs", async () => {
    const shell = fakeShell({ commands: { save_file: { result: "/tmp/log.txt" } } });
    vi.spyOn(console, "info").mockImplementation(() => {});
    localStorage.setItem(LOG_STORAGE_KEY, JSON.stringify(entries));
    const user = userEvent.setup();
    render(<LogsViewer onClose={() => {}} />);

    await user.click(screen.getByRole("button", { name: "Save .txt" }));
    await waitFor(() => expect(shell.invokes("save_file")).toHaveLength(1));
    const args = shell.invokes("save_file")[0]?.args;
    expect(args).toMatchObject({ filterName: "Text file", extensions: ["txt"] });
    expect(args?.suggestedName).toMatch(/^HVN_CrashLog_\d{4}-\d{2}-\d{2}\.txt$/);
    expect(args?.contents).toContain("[2026-03-01T10:00:02.000Z] [ERROR] [Save] Failed: disk\nStack: Error: disk\n  at s\n");

    await user.click(screen.getByRole("button", { name: "Email Support" }));
    await waitFor(() => expect(shell.shellCalls("opener", "openUrl")).toHaveLength(1));
    expect(String(shell.shellCalls("opener", "openUrl")[0]?.args?.url)).toMatch(
      /^mailto:support@halvorn\.com\?subject=HVN%20Configurator%20Bug%20Report&body=/,
    );

    await user.click(screen.getByRole("button", { name: "Clear Logs" }));
    expect(screen.getByText("No log messages yet.")).toBeTruthy();
    expect(localStorage.getItem(LOG_STORAGE_KEY)).toBeNull();
  });

  it("copies the logs to the clipboard", async () => {
    localStorage.setItem(LOG_STORAGE_KEY, JSON.stringify(entries.slice(2)));
    const user = userEvent.setup();
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    render(<LogsViewer onClose={() => {}} />);
    await user.click(screen.getByRole("button", { name: "Copy" }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Logs copied to clipboard!"));
    await expect(navigator.clipboard.readText()).resolves.toBe("[2026-03-01T10:00:00.000Z] [INFO] [Setup] Hello\n");
  });

  it("tells when the log folder can't be opened", async () => {
    fakeShell({ commands: { open_system_log_folder: { error: "Could not resolve log dir: x" } } });
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const user = userEvent.setup();
    render(<LogsViewer onClose={() => {}} />);
    await user.click(screen.getByRole("button", { name: "Open System Log Folder" }));
    await waitFor(() =>
      expect(alert).toHaveBeenCalledWith("Could not open the system log folder automatically. It may not exist yet."),
    );
    expect(error).toHaveBeenCalledWith("Failed to open log folder via native command", "Could not resolve log dir: x");
  });

  it("closes through its close button", async () => {
    const onClose = vi.fn();
    const user = userEvent.setup();
    render(<LogsViewer onClose={onClose} />);
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
