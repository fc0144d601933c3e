import { AlertTriangleIcon, CheckCircle2Icon, Loader2Icon } from "lucide-react";
import { useEffect, useState, useSyncExternalStore, type ComponentType } from "react";
import { useNavigate } from "react-router";
import { LogsViewer } from "@/features/diagnostics";
import { ThemeToggle } from "@/frame/theme-toggle";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { Checkbox } from "@/components/ui/checkbox";
import { StartController, type StartHost, type StartState } from "@/views/start/start-controller";
import { pageStorage } from "@/lib/key-store";
import { DASHBOARD_PATH } from "@/lib/paths";
import { loadPlatformInfo } from "@/lib/platform";
import { invoke } from "@/lib/shell";

/** The Linux USB-access button: opens the setup and reports a successful install. */
export type UsbAccessButtonComponent = ComponentType<{ label?: string; onInstalled: () => void }>;

function connectLabel(state: StartState): string {
  if (state.connecting) return "Establishing Connection...";
  if (state.result === "success") return "Redirecting...";
  if (state.result === "error") return "Retry Connection";
  return "Connect";
}

function pageStartHost(): StartHost {
  return {
    invoke,
    loadPlatformInfo,
    setTimeout: (callback, ms) => window.setTimeout(callback, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
    storage: pageStorage,
  };
}

/**
 * The first thing the window shows: finds and opens the pedal, then hands over to the dashboard.
 * `UsbAccessButton` is the Linux USB-access setup offered after a failed connect.
 */
export function StartScreen({
  UsbAccessButton,
  host,
}: {
  UsbAccessButton?: UsbAccessButtonComponent;
  host?: StartHost;
}) {
  const navigate = useNavigate();
  const [controller] = useState(() => new StartController(host ?? pageStartHost()));
  useEffect(() => {
    controller.setGoToDashboard(() => void navigate(DASHBOARD_PATH));
  }, [controller, navigate]);
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const [showLogs, setShowLogs] = useState(false);

  return (
    <div data-testid="start-screen" className="relative flex min-h-svh flex-col items-center justify-center gap-6 p-6">
      <ThemeToggle className="absolute top-4 right-4" />
      <img src="/hvn.svg" alt="Halvorn Logo" className="h-16 w-auto" />
      <h1 className="font-russo text-3xl">HVN Duziro Configurator</h1>
      <p className="text-muted-foreground">Connect your HVN Duziro to set calibration and response curves.</p>
      <Card className="w-full max-w-md">
        <CardContent className="flex flex-col gap-4">
          {state.result === "error" && (
            <p role="alert" data-testid="connect-result" className="flex items-start gap-2 text-sm text-destructive">
              <AlertTriangleIcon className="mt-0.5 size-4 shrink-0" />
              <span>{state.message}</span>
            </p>
          )}
          {state.result === "success" && (
            <p role="status" data-testid="connect-result" className="flex items-center gap-2 text-sm text-green-600">
              <CheckCircle2Icon className="size-4 shrink-0" />
              <span>{state.message}</span>
            </p>
          )}
          <Button
            size="lg"
            disabled={state.connecting || state.result === "success"}
            onClick={controller.connectByUser}
          >
            {state.connecting && <Loader2Icon className="animate-spin" />}
            {connectLabel(state)}
          </Button>
          {state.needsUsbAccess && (
            <div data-testid="usb-access-needed" className="flex flex-col gap-2">
              <p className="text-sm">Linux doesn&apos;t let this app open the pedal yet.</p>
              {UsbAccessButton && <UsbAccessButton onInstalled={controller.usbAccessInstalled} />}
            </div>
          )}
          <div className="flex items-center gap-2">
            <Checkbox
              id="autoconnect"
              checked={state.autoConnect}
              onCheckedChange={(checked) => controller.setAutoConnect(checked === true)}
            />
            <label htmlFor="autoconnect" className="text-sm">
              Automatically connect on startup
            </label>
          </div>
          <Button variant="link" size="sm" onClick={() => setShowLogs(true)}>
            Having trouble connecting? View System Logs
          </Button>
        </CardContent>
      </Card>
      {showLogs && <LogsViewer onClose={() => setShowLogs(false)} />}
    </div>
  );
}
