import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createMemoryRouter, MemoryRouter, RouterProvider } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { AppSidebar } from "@/frame/app-sidebar";
import { SidebarProvider } from "@/components/ui/sidebar";
import { routes } from "@/router";
import { useBrakeForce } from "@/features/brake-force";
import {
  ConfiguratorAvailabilityContext,
  useConfiguratorAvailability,
  type ConfiguratorAvailability,
} from "@/features/configurator";
import { useLiveTelemetry, useTelemetry, type TelemetryContextValue } from "@/features/telemetry";
import { useTheme } from "@/features/theme";
import { useUpdate } from "@/features/update";
import type { ConfiguratorClient, ConfiguratorDescription } from "@/features/configurator";
import { useSidebar } from "@/components/ui/sidebar";
import { fakeShell } from "../support/fake";
import { renderDashboard, withTheme } from "../support/render-dashboard";

function renderApp(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(withTheme(<RouterProvider router={router} />));
  return { router, user: userEvent.setup() };
}

function prefersDark(dark: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: dark && query.includes("dark"), media: query }));
}

describe("routes", () => {
  it.each([
    ["/", "start-screen"],
    ["/dashboard", "calibration-curves-view"],
    ["/dashboard/", "calibration-curves-view"],
    ["/dashboard/travel", "travel-analyzer-view"],
    ["/dashboard/system", "system-diagnostics-view"],
    ["/dashboard/beta", "mechanical-setup-view"],
  ])("%s shows %s", async (path, testId) => {
    fakeShell();
    renderApp(path);
    expect(await screen.findByTestId(testId)).toBeTruthy();
  });

  it.each(["/nowhere", "/dashboard/nowhere", "/dashboardx"])("%s is replaced by the start screen", async (path) => {
    const { router } = renderApp(path);
    await screen.findByTestId("start-screen");
    expect(router.state.location.pathname).toBe("/");
    expect(router.state.historyAction).toBe("REPLACE");
  });

  it("goes to the dashboard from the start screen", async () => {
    fakeShell();
    const { router, user } = renderApp("/");
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await screen.findByTestId("calibration-curves-view");
    expect(router.state.location.pathname).toBe("/dashboard");
  });

  it("opens the logs from the start screen", async () => {
    const { user } = renderApp("/");
    await user.click(screen.getByRole("button", { name: "Having trouble connecting? View System Logs" }));
    expect(await screen.findByTestId("logs-viewer")).toBeTruthy();
  });
});

describe("the dashboard header", () => {
  it.each([
    ["/dashboard", true],
    ["/dashboard/", true],
    ["/dashboard/system", true],
    ["/dashboard/travel", false],
    ["/dashboard/beta", false],
  ])("%s shows the Advanced Debug switch: %s", async (path, shown) => {
    fakeShell();
    renderApp(path);
    await screen.findByTestId("dashboard-header");
    expect(screen.queryByRole("switch", { name: "Advanced Debug" }) !== null).toBe(shown);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Halvorn Configurator");
  });

  it("hands the switch's state to the view, starting off", async () => {
    fakeShell();
    const { user } = renderApp("/dashboard/system");
    const view = await screen.findByTestId("system-diagnostics-view");
    expect(view.dataset.showDebug).toBe("false");
    await user.click(screen.getByRole("switch", { name: "Advanced Debug" }));
    expect(view.dataset.showDebug).toBe("true");
  });

  it("toggles the theme away from the system's look and never back to system", async () => {
    prefersDark(true);
    fakeShell();
    const { user } = renderApp("/dashboard");
    const toggle = await screen.findByRole("button", { name: "Toggle theme" });
    expect(document.documentElement.className).toBe("dark");
    expect(toggle.textContent).toBe("Dark Mode");
    await user.click(toggle);
    expect(localStorage.getItem("hvn_theme")).toBe("light");
    expect(document.documentElement.className).toBe("light");
    expect(toggle.textContent).toBe("Light Mode");
    await user.click(toggle);
    expect(localStorage.getItem("hvn_theme")).toBe("dark");
    expect(document.documentElement.className).toBe("dark");
  });

  it("starts from the stored theme", () => {
    prefersDark(true);
    localStorage.setItem("hvn_theme", "light");
    const { result } = renderHook(() => useTheme(), { wrapper: ({ children }) => withTheme(children) });
    expect(result.current.theme).toBe("light");
    expect(document.documentElement.className).toBe("light");
  });
});

describe("the sidebar", () => {
  function renderSidebar(availability: ConfiguratorAvailability, path = "/dashboard") {
    render(
      <MemoryRouter initialEntries={[path]}>
        <ConfiguratorAvailabilityContext.Provider value={{ availability, recheck: () => {} }}>
          <SidebarProvider>
            <AppSidebar />
          </SidebarProvider>
        </ConfiguratorAvailabilityContext.Provider>
      </MemoryRouter>,
    );
  }
  const titles = () => [...screen.getByTestId("sidebar-entries").querySelectorAll("li")].map((li) => li.textContent);

  it.each<[ConfiguratorAvailability, string[]]>([
    [{ state: "checking" }, ["Calibration & Curves", "Travel Analyzer (Beta)", "System & Diagnostics"]],
    [{ state: "unavailable", reason: "x" }, ["Calibration & Curves", "Travel Analyzer (Beta)", "System & Diagnostics"]],
    [
      { state: "available", backend: {} as ConfiguratorClient, meta: {} as ConfiguratorDescription },
      ["Calibration & Curves", "Mechanical Setup", "Travel Analyzer (Beta)", "System & Diagnostics"],
    ],
  ])("with the configurator %j lists %j", (availability, expected) => {
    fakeShell();
    renderSidebar(availability);
    expect(titles()).toEqual(expected);
  });

  it.each([
    ["/dashboard", "Calibration & Curves"],
    ["/dashboard/system", "System & Diagnostics"],
    ["/dashboard/", null],
  ])("on %s marks %s active", (path, active) => {
    fakeShell();
    renderSidebar({ state: "checking" }, path);
    const current = screen.queryAllByRole("link").filter((a) => a.getAttribute("aria-current") === "page");
    expect(current.map((a) => a.textContent)).toEqual(active ? [active] : []);
  });

  it("shows the app version once the shell tells it", async () => {
    fakeShell({ shell: { "app.version": { result: "1.2.3" } }, delayMs: 5 });
    renderSidebar({ state: "checking" });
    expect(screen.getByTestId("app-version").textContent).toBe("HVN Config v...");
    await waitFor(() => expect(screen.getByTestId("app-version").textContent).toBe("HVN Config v1.2.3"));
    expect(screen.getByRole("img", { name: "Halvorn Logo" }).getAttribute("src")).toBe("/hvn.svg");
  });

  it("keeps v... when the version can't be read", async () => {
    fakeShell({ shell: { "app.version": { error: "no version" } } });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderSidebar({ state: "checking" });
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(screen.getByTestId("app-version").textContent).toBe("HVN Config v...");
  });

  it("opens the calibration wizard", async () => {
    fakeShell();
    const { router, user } = renderApp("/dashboard/travel");
    await user.click(await screen.findByRole("button", { name: "Calibration Wizard" }));
    await waitFor(() => expect(router.state.location.search).toBe("?wizard=true"));
    expect(router.state.location.pathname).toBe("/dashboard");
  });

  it("collapses with its button and with Ctrl+B", async () => {
    fakeShell();
    const { user } = renderApp("/dashboard");
    await screen.findByTestId("dashboard-header");
    const sidebar = () => document.querySelector<HTMLElement>("[data-slot=sidebar]")?.dataset.state;
    expect(sidebar()).toBe("expanded");
    await user.click(screen.getByRole("button", { name: "Toggle Sidebar" }));
    expect(sidebar()).toBe("collapsed");
    act(() => {
      fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    });
    expect(sidebar()).toBe("expanded");
    act(() => {
      fireEvent.keyDown(window, { key: "B", metaKey: true });
    });
    expect(sidebar()).toBe("collapsed");
  });
});

describe("the compatibility lock", () => {
  const incompatible = {
    connectionStatus: "connected",
    firmware: null,
    compatibility: { ok: false, update: "firmware", firmware: "0.9.0", required: "1.0.0" },
    pedalUid: null,
    activeHardwareSlot: 1,
    loadedSlot: 1,
    isDirty: false,
    hasFeature: () => false,
  } as unknown as TelemetryContextValue;

  const renderLocked = (path: string) => renderDashboard(incompatible, path);

  it.each([
    ["/dashboard", true],
    ["/dashboard/system", false],
  ])("on %s is shown: %s", async (path, locked) => {
    fakeShell();
    renderLocked(path);
    await screen.findByTestId("dashboard-header");
    expect(screen.queryByTestId("compatibility-lock") !== null).toBe(locked);
    expect(screen.queryByText(locked ? "calibration" : "system") !== null).toBe(!locked);
    if (locked) expect(screen.getByText("Pedal firmware update needed")).toBeTruthy();
  });
});

describe("hooks outside their providers", () => {
  it.each<[string, () => unknown]>([
    ["useTheme must be used within a ThemeProvider", useTheme],
    ["useTelemetry must be used within a TelemetryProvider", useTelemetry],
    ["useLiveTelemetry must be used within a TelemetryProvider", useLiveTelemetry],
    ["useUpdate must be used within an UpdateProvider", useUpdate],
    ["useConfiguratorAvailability must be used within a ConfiguratorAvailabilityProvider", useConfiguratorAvailability],
    ["useBrakeForce must be used within a BrakeForceProvider", useBrakeForce],
    ["useSidebar must be used within a SidebarProvider", useSidebar],
  ])("%s", (message, hook) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(hook)).toThrow(message);
  });
});
