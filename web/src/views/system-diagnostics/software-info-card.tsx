import { InfoIcon, SendIcon } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import {
  canSendDiagnostics,
  DiagnosticsDialog,
  openThirdPartyNotices,
  readSent,
  SentDiagnosticsList,
  withSent,
  writeSent,
  type CollectHost,
  type SentDiagnostics,
} from "@/features/diagnostics";
import {
  BACKGROUND_REFRESH_OPTIONS,
  readBackgroundRefreshHz,
  useTelemetry,
  writeBackgroundRefreshHz,
  type BackgroundRefreshHz,
} from "@/features/telemetry";
import { pageStorage } from "@/lib/key-store";
import { buildSettings } from "@/lib/build-settings";
import { ConsoleCapture } from "@/features/diagnostics";
import { logsExportText } from "@/features/diagnostics";
import { appVersion, invoke, openUrl } from "@/lib/shell";
import { InfoRow } from "@/views/system-diagnostics/info-row";
import { UpdateRows } from "@/views/system-diagnostics/update-rows";

function open(url: string) {
  openUrl(url).catch((error: unknown) => console.warn("[System] Couldn't open the link:", error));
}

const diagnosticsHost: CollectHost = {
  invoke,
  appVersion,
  frontendLog: () => logsExportText(ConsoleCapture.getLogs()),
  now: () => new Date(),
};

/** "Software Information": versions, help, licences, the background refresh rate, logs and diagnostics. */
export function SoftwareInfoCard({ onShowLogs }: { onShowLogs: () => void }) {
  const { connectionStatus, firmware } = useTelemetry();
  const [version, setVersion] = useState<string | null>(null);
  const [refreshHz, setRefreshHz] = useState<BackgroundRefreshHz>(() => readBackgroundRefreshHz(pageStorage));
  const [supportAvailable, setSupportAvailable] = useState(false);
  const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);
  const [sent, setSent] = useState<SentDiagnostics[]>(() => readSent(pageStorage));
  const [storageProblem, setStorageProblem] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      (error: unknown) => console.warn("[System] No app version:", error),
    );
    canSendDiagnostics().then(
      (available) => live && setSupportAvailable(available),
      (error: unknown) => console.warn("[System] No support status:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  const storeSent = (list: SentDiagnostics[]) => {
    setSent(list);
    try {
      writeSent(pageStorage, list);
      setStorageProblem(null);
    } catch (error) {
      // The list then lasts only while the app runs; the user is told so.
      console.warn("[Diagnostics] Couldn't store the list of sent diagnostics:", error);
      setStorageProblem("This computer couldn't store the list of sent diagnostics; it is kept until the app closes.");
    }
  };

  const connected = connectionStatus === "connected";
  const firmwareText = connected
    ? firmware
      ? `v${firmware.version}${firmware.buildId ? ` (${firmware.buildId})` : ""}`
      : "v..."
    : "Not connected";
  const pedalFacts = useMemo(
    () => ({ connected, firmwareVersion: firmware?.version ?? null }),
    [connected, firmware],
  );

  const openLicences = () => {
    openThirdPartyNotices().catch((error: unknown) => window.alert(String(error)));
  };

  return (
    <Card data-testid="software-info-card">
      <CardHeader>
        <CardTitle>Software Information</CardTitle>
      </CardHeader>
      <CardContent>
        <dl>
          <UpdateRows />
          <InfoRow label="Configurator Version" testId="app-version-row">
            v{version ?? "..."}
          </InfoRow>
          <InfoRow label="HVN Pedal Firmware Version" testId="firmware-version-row">
            {firmwareText}
          </InfoRow>
          <InfoRow label="Find any bugs?">
            <Button variant="link" size="sm" className="h-auto p-0" onClick={() => open(`mailto:${buildSettings.supportEmail}`)}>
              {buildSettings.supportEmail}
            </Button>
          </InfoRow>
          <InfoRow label="Got any improvements?">
            <Button variant="link" size="sm" className="h-auto p-0" onClick={() => open(buildSettings.communityInviteUrl)}>
              Tell us on Discord!
            </Button>
          </InfoRow>
          <InfoRow label="Open-source licences">
            <Button variant="outline" size="sm" onClick={openLicences}>
              View
            </Button>
          </InfoRow>
          <InfoRow
            label={
              <span className="flex items-center gap-1.5">
                <label htmlFor="background-refresh" className="font-sans">
                  Refresh rate when not in focus
                </label>
                <Tooltip>
                  <TooltipTrigger asChild>
                    <button type="button" aria-label="About the refresh rate" className="text-muted-foreground">
                      <InfoIcon className="size-3.5" />
                    </button>
                  </TooltipTrigger>
                  <TooltipContent className="max-w-xs">
                    How often the app reads your pedal while its window is visible but not in focus, for example next to a
                    game. Lower uses less of your computer; in focus it always runs at full speed.
                  </TooltipContent>
                </Tooltip>
              </span>
            }
          >
            <select
              id="background-refresh"
              value={refreshHz}
              onChange={(e) => {
                const hz = Number(e.target.value) as BackgroundRefreshHz;
                setRefreshHz(hz);
                writeBackgroundRefreshHz(pageStorage, hz);
              }}
              className="h-8 rounded-md border bg-background pl-2 pr-8 text-sm"
            >
              {BACKGROUND_REFRESH_OPTIONS.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </InfoRow>
          <InfoRow label="Experiencing crashes?">
            <Button variant="outline" size="sm" onClick={onShowLogs}>
              View System Logs
            </Button>
          </InfoRow>
          {supportAvailable && (
            <InfoRow label="Need help from HVN support?" testId="support-row">
              <Button size="sm" disabled={connectionStatus === "updating"} onClick={() => setDiagnosticsOpen(true)}>
                <SendIcon /> Send diagnostics to HVN
              </Button>
            </InfoRow>
          )}
        </dl>
        {supportAvailable && (
          <div className="mt-2 flex flex-col gap-2">
            <SentDiagnosticsList entries={sent} onDeleted={(code) => storeSent(sent.filter((e) => e.code !== code))} />
            {storageProblem && <p className="text-xs text-amber-600 dark:text-amber-400">{storageProblem}</p>}
          </div>
        )}
      </CardContent>
      {diagnosticsOpen && (
        <DiagnosticsDialog
          host={diagnosticsHost}
          pedal={pedalFacts}
          onSent={(entry) => storeSent(withSent(sent, entry))}
          onClose={() => setDiagnosticsOpen(false)}
        />
      )}
    </Card>
  );
}
