import { useState } from "react";
import { Outlet, useLocation } from "react-router";
import { AppSidebar } from "@/frame/app-sidebar";
import { CompatibilityLock } from "@/features/update";
import { NoticeBanner } from "@/features/notices";
import { ThemeToggle } from "@/frame/theme-toggle";
import { SidebarInset, SidebarProvider, SidebarTrigger } from "@/components/ui/sidebar";
import { Switch } from "@/components/ui/switch";
import { AfterUpdateNote, UpdateDialog } from "@/features/update";
import type { LayoutContext } from "@/frame/layout-context";
import { isSystemPath, showsDebugSwitch } from "@/lib/paths";
import { BrakeForceProvider } from "@/features/brake-force";
import { FirmwareRunBridge } from "@/features/firmware";
import { ConfiguratorAvailabilityProvider } from "@/features/configurator";
import { useTelemetry } from "@/features/telemetry";
import { UpdateProvider } from "@/features/update";

function DashboardHeader({ showDebug, onShowDebug }: { showDebug: boolean; onShowDebug: (on: boolean) => void }) {
  const { pathname } = useLocation();
  return (
    <header data-testid="dashboard-header" className="flex h-14 shrink-0 items-center gap-3 border-b px-4">
      <SidebarTrigger />
      <h1 className="text-lg">
        <span className="text-primary">Halvorn</span> Configurator
      </h1>
      <div className="ml-auto flex items-center gap-4">
        {showsDebugSwitch(pathname) && (
          <div className="flex items-center gap-2">
            <Switch id="advanced-debug" checked={showDebug} onCheckedChange={onShowDebug} />
            <label htmlFor="advanced-debug" className="text-sm">
              Advanced Debug
            </label>
          </div>
        )}
        <ThemeToggle />
      </div>
    </header>
  );
}

function DashboardFrame() {
  const { pathname } = useLocation();
  const telemetry = useTelemetry();
  const { compatibility } = telemetry;
  const [showDebug, setShowDebug] = useState(false);
  const context: LayoutContext = { showDebug };
  const locked = compatibility !== null && !compatibility.ok && !isSystemPath(pathname) ? compatibility : null;

  return (
    <SidebarProvider defaultOpen>
      <AppSidebar />
      <SidebarInset>
        <div aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden">
          {/* Soft circles drawn as gradients: a blur filter here made every repaint of the page
              (a pulsing status dot, a moving meter) redo the blur, about 1 frame a second in a
              web view that renders without a GPU. */}
          <div className="absolute -top-56 -right-48 size-[40rem] rounded-full bg-[radial-gradient(closest-side,color-mix(in_oklab,var(--primary)_10%,transparent),transparent)]" />
          <div className="absolute -bottom-64 left-[15%] size-[40rem] rounded-full bg-[radial-gradient(closest-side,color-mix(in_oklab,var(--primary)_5%,transparent),transparent)]" />
        </div>
        <DashboardHeader showDebug={showDebug} onShowDebug={setShowDebug} />
        <div data-testid="dashboard-content" className="relative min-h-0 flex-1 overflow-auto p-6">
          <NoticeBanner />
          {locked ? <CompatibilityLock compatibility={locked} /> : <Outlet context={context} />}
        </div>
      </SidebarInset>
      <UpdateDialog />
      <AfterUpdateNote />
      <FirmwareRunBridge telemetry={telemetry} />
    </SidebarProvider>
  );
}

/** The frame of every dashboard view: providers, sidebar, header and the routed view. */
export function DashboardLayout() {
  return (
    <UpdateProvider>
      <ConfiguratorAvailabilityProvider>
        <BrakeForceProvider>
          <DashboardFrame />
        </BrakeForceProvider>
      </ConfiguratorAvailabilityProvider>
    </UpdateProvider>
  );
}
