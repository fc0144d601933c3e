import { Loader2Icon } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import {
  checkUsbDrivers,
  installUsbDrivers,
  installWinUsbDriver,
  type InstallerEvent,
  type UsbDriverStatus,
} from "@/features/usb-access";
import { errorText } from "@/lib/errors";
import type { PlatformOs } from "@/lib/platform";
import { Channel } from "@/lib/shell";

export function installerEventText(event: InstallerEvent): string {
  if (event.stage === "installing") {
    return `Installing the USB drivers (${event.step} of ${event.total}). This can take a few minutes.`;
  }
  return "Windows asks for administrator approval to install the USB drivers: choose Yes. Check the taskbar if you don't see the prompt.";
}

/** "3:07": minutes and seconds since the start. */
export function elapsedText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function DriverRow({ label, installed }: { label: string; installed: boolean | null }) {
  return (
    <div className="flex items-center justify-between border-b py-2 text-sm last:border-b-0">
      <span className="text-muted-foreground">{label}</span>
      {installed === null ? (
        <Loader2Icon aria-label="Checking" className="size-4 animate-spin" />
      ) : (
        <span className={installed ? "font-medium" : "font-medium text-amber-600 dark:text-amber-400"}>
          {installed ? "Installed" : "Missing"}
        </span>
      )}
    </div>
  );
}

/** "USB Drivers" on Windows (and the note on a Mac): the drivers firmware updates need. */
export function UsbDriversCard({ os, showDebug }: { os: PlatformOs; showDebug: boolean }) {
  const [status, setStatus] = useState<UsbDriverStatus | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ event: InstallerEvent; startedAt: number } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [bootloaderRunning, setBootloaderRunning] = useState(false);

  const check = useCallback(() => checkUsbDrivers().then(setStatus, (error: unknown) => setFailure(errorText(error))), []);
  useEffect(() => {
    void check();
  }, [check]);
  useEffect(() => {
    if (!progress) return;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [progress]);

  const complete = status !== null && status.runtime && status.updateMode;
  const install = async () => {
    setResult(null);
    setFailure(null);
    const startedAt = Date.now();
    setNow(startedAt);
    setProgress({ event: { stage: "approval" }, startedAt });
    const onEvent = new Channel<InstallerEvent>((event) => setProgress({ event, startedAt }));
    try {
      setStatus(await installUsbDrivers(complete, onEvent));
      setResult("The USB drivers are installed.");
    } catch (error) {
      setFailure(errorText(error));
      void check();
    } finally {
      setProgress(null);
    }
  };

  const installBootloaderDriver = async () => {
    setBootloaderRunning(true);
    setResult(null);
    setFailure(null);
    try {
      setResult(await installWinUsbDriver());
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setBootloaderRunning(false);
    }
  };

  return (
    <Card data-testid="usb-drivers-card">
      <CardHeader>
        <CardTitle>USB Drivers</CardTitle>
        <CardDescription>
          {os === "macos"
            ? "Firmware updates need no extra drivers on a Mac."
            : "Windows drivers for firmware updates. The update installs missing ones by itself."}
        </CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-3 text-sm">
        {status && !status.needed ? (
          <p>This computer needs no drivers for firmware updates.</p>
        ) : (
          <>
            <div>
              <DriverRow label="Driver to start an update" installed={status?.runtime ?? null} />
              <DriverRow label="Driver to write the update" installed={status?.updateMode ?? null} />
            </div>
            {status &&
              (complete ? (
                <p className="text-muted-foreground">
                  All set. Reinstall them only if a firmware update says the pedal couldn&apos;t be found or opened.
                </p>
              ) : (
                <p className="text-amber-700 dark:text-amber-400">
                  Firmware updates need these. Installing asks for administrator approval (a Windows prompt); a firmware
                  update also installs them by itself.
                </p>
              ))}
            <div className="flex flex-wrap gap-2">
              <Button variant="outline" disabled={progress !== null || status === null} onClick={() => void install()}>
                {progress ? "Installing…" : complete ? "Reinstall USB drivers" : "Install USB drivers"}
              </Button>
              {showDebug && os === "windows" && (
                <Button variant="ghost" disabled={bootloaderRunning} onClick={() => void installBootloaderDriver()}>
                  {bootloaderRunning ? "Installing…" : "STM32 ROM bootloader driver (service)"}
                </Button>
              )}
            </div>
          </>
        )}
        {progress && (
          <p role="status" className="text-muted-foreground">
            {installerEventText(progress.event)} ({elapsedText(now - progress.startedAt)})
          </p>
        )}
        {result && <p className="text-green-600 dark:text-green-400">{result}</p>}
        {failure && (
          <p role="alert" className="text-destructive">
            {failure}
          </p>
        )}
      </CardContent>
    </Card>
  );
}
