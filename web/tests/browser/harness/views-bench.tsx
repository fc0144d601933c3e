// A bench for the switches between the dashboard's views while the pedal streams: the page's own
// frame and routes under "/views", every dashboard view with a component that follows the live
// readings and a render that takes RENDER_MS, longer than the gap between two readings.
import { useState, type ReactNode } from "react";
import { createBrowserRouter, type RouteObject } from "react-router";
import { App } from "@/app";
import { useLiveTelemetry } from "@/features/telemetry";
import { DEFAULT_THEME, ThemeProvider, THEME_STORAGE_KEY } from "@/features/theme";
import { routes } from "@/router";

export const VIEWS_BASE = "/views";
const RENDER_MS = 30;

/** A render that keeps the main thread for RENDER_MS, as a large view's first render may. */
function SlowRender() {
  const end = performance.now() + RENDER_MS;
  while (performance.now() < end) {
    // busy on purpose
  }
  return null;
}

/** Re-renders at every live reading, as a live display of the view does. */
function LiveReader() {
  const live = useLiveTelemetry();
  return (
    <output hidden data-testid="bench-live-reading">
      {live.rawValues.ch1}
    </output>
  );
}

function slowed(element: ReactNode): ReactNode {
  return (
    <>
      <LiveReader />
      <SlowRender />
      {element}
    </>
  );
}

const withSlowViews = (list: RouteObject[]): RouteObject[] =>
  list.map((route) => {
    if (route.path !== "/dashboard" || route.index) return route;
    return { ...route, children: route.children?.map((child) => Object.assign({}, child, { element: slowed(child.element) })) };
  });

/** The page as its own entry renders it, on the slowed routes. */
export function ViewsBench() {
  const [router] = useState(() => createBrowserRouter(withSlowViews(routes), { basename: VIEWS_BASE }));
  return (
    <ThemeProvider defaultTheme={DEFAULT_THEME} storageKey={THEME_STORAGE_KEY}>
      <App router={router} />
    </ThemeProvider>
  );
}
