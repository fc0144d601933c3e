import { useState } from "react";
import { useNavigate } from "react-router";
import { LogsViewer } from "@/components/logs-viewer";
import { ThemeToggle } from "@/components/theme-toggle";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { DASHBOARD_PATH } from "@/lib/paths";

/** The first thing the window shows; finding and opening the pedal plugs in here. */
export function StartScreen() {
  const navigate = useNavigate();
  const [showLogs, setShowLogs] = useState(false);

  return (
    <div data-testid="start-screen" className="relative flex min-h-svh flex-col items-center justify-center gap-6 p-6">
      <ThemeToggle className="absolute top-4 right-4" />
      <img src="/hvn.svg" alt="Halvorn Logo" className="h-16 w-auto" />
      <h1 className="text-3xl">HVN Duziro Configurator</h1>
      <p className="text-muted-foreground">Connect your HVN Duziro to set calibration and response curves.</p>
      <Card className="w-full max-w-md">
        <CardContent className="flex flex-col gap-4">
          <Button size="lg" onClick={() => void navigate(DASHBOARD_PATH)}>
            Connect
          </Button>
          <Button variant="link" size="sm" onClick={() => setShowLogs(true)}>
            Having trouble connecting? View System Logs
          </Button>
        </CardContent>
      </Card>
      {showLogs && <LogsViewer onClose={() => setShowLogs(false)} />}
    </div>
  );
}
