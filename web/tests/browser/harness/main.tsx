// Benches for the browser tests: on "/dashboard" the leave guard with unapplied changes to P3 on
// request, on "/telemetry" the telemetry provider with its operations, and under "/views" the
// page itself with slowed views.
import "@/index.css";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { createBrowserRouter, Link, RouterProvider, useNavigate } from "react-router";
import { UnappliedChangesGuard } from "@/features/telemetry";
import { TelemetryBench } from "./telemetry-bench";
import { VIEWS_BASE, ViewsBench } from "./views-bench";

function Bench() {
  const [dirty, setDirty] = useState(false);
  const [connected, setConnected] = useState(false);
  const navigate = useNavigate();
  return (
    <div className="flex flex-col items-start gap-2 p-4" data-testid="bench">
      <p data-testid="dirty">{String(dirty)}</p>
      <button onClick={() => setDirty(true)}>Make changes</button>
      <button onClick={() => setDirty(false)}>Apply changes</button>
      <button onClick={() => setConnected(true)}>Pedal back</button>
      <button onClick={() => void navigate("/")}>Go home</button>
      <Link to="/dashboard/system">System</Link>
      <UnappliedChangesGuard isDirty={dirty} loadedSlot={3} connected={connected} />
    </div>
  );
}

const benchRouter = () =>
  createBrowserRouter([
    { path: "/", element: <p data-testid="home">home</p> },
    { path: "/dashboard/*", element: <Bench /> },
    { path: "/telemetry", element: <TelemetryBench /> },
  ]);

const onViews = window.location.pathname === VIEWS_BASE || window.location.pathname.startsWith(`${VIEWS_BASE}/`);
createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>{onViews ? <ViewsBench /> : <RouterProvider router={benchRouter()} />}</StrictMode>,
);
