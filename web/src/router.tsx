import { lazy, Suspense } from "react";
import { createBrowserRouter, Navigate, type RouteObject } from "react-router";
import { DashboardLayout } from "@/frame/dashboard-layout";
import { PageErrorView } from "@/frame/page-error-view";
import { TelemetryProvider } from "@/features/telemetry";
import { UsbAccessButton } from "@/features/usb-access";
import { CalibrationCurvesView } from "@/views/calibration-curves/calibration-curves-view";
import { StartScreen } from "@/views/start/start-screen";
import { SystemDiagnosticsView } from "@/views/system-diagnostics/system-diagnostics-view";
import { TravelAnalyzerView } from "@/views/travel-analyzer/travel-analyzer-view";

// Its own script and style sheet, fetched on the first visit of its route.
const BetaView = lazy(() => import("@/views/mechanical-setup/BetaView"));

const inLayoutError = <PageErrorView inLayout />;

export const routes: RouteObject[] = [
  { path: "/", element: <StartScreen UsbAccessButton={UsbAccessButton} /> },
  {
    path: "/dashboard",
    element: (
      <TelemetryProvider>
        <DashboardLayout />
      </TelemetryProvider>
    ),
    errorElement: <PageErrorView />,
    children: [
      { index: true, element: <CalibrationCurvesView />, errorElement: inLayoutError },
      { path: "travel", element: <TravelAnalyzerView />, errorElement: inLayoutError },
      { path: "system", element: <SystemDiagnosticsView />, errorElement: inLayoutError },
      {
        path: "beta",
        element: (
          <Suspense fallback={null}>
            <BetaView />
          </Suspense>
        ),
        errorElement: inLayoutError,
      },
    ],
  },
  { path: "*", element: <Navigate to="/" replace /> },
];

export function createAppRouter() {
  return createBrowserRouter(routes);
}
