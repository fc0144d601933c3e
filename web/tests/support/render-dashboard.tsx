import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { DashboardLayout } from "@/frame/dashboard-layout";
import { TelemetryContext, type TelemetryContextValue } from "@/features/telemetry";
import { ThemeProvider } from "@/features/theme";

/** The page's theme around `children`, as the app's root gives it. */
export function withTheme(children: ReactNode) {
  return (
    <ThemeProvider defaultTheme="system" storageKey="hvn_theme">
      {children}
    </ThemeProvider>
  );
}

/** The dashboard's frame at `path` over a given pedal link, with stand-ins for two of its views. */
export function renderDashboard(value: TelemetryContextValue, path = "/dashboard/system") {
  const router = createMemoryRouter(
    [
      {
        path: "/dashboard",
        element: (
          <TelemetryContext.Provider value={value}>
            <DashboardLayout />
          </TelemetryContext.Provider>
        ),
        children: [
          { index: true, element: <p>calibration</p> },
          { path: "system", element: <p>system</p> },
        ],
      },
    ],
    { initialEntries: [path] },
  );
  render(withTheme(<RouterProvider router={router} />));
}
