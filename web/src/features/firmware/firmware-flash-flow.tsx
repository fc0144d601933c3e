/**
 * The "Pedal Firmware" card: which firmware the pedal runs, the firmware of the signed list that
 * fits it and this application, and the update run with its confirmation and progress dialog.
 */
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import {
  actionLabel,
  appWithdrawal,
  buildFirmwareChoices,
  choiceLabel,
  describeFirmware,
  firmwareActionOf,
  firmwareStatusLines,
  selectedChoice,
  sizeText,
  type CatalogueEntry,
  type FirmwareAction,
  type FirmwareCatalogueView,
  RELEASE_CHANNELS_CHANGED_EVENT,
} from "@/features/firmware/catalogue";
import { dashboardFlashHost, usePedalWatch } from "@/features/firmware/flash-bridge";
import { FlashProgressDialog } from "@/features/firmware/flash-progress-dialog";
import { flashRunner } from "@/features/firmware/flash-run";
import { getServerInfo } from "@/features/configurator";
import { useDialogHold } from "@/features/dialog-turns";
import { buildSettings } from "@/lib/build-settings";
import { errorText } from "@/lib/errors";
import { appVersion as shellAppVersion, invoke, openUrl } from "@/lib/shell";

type ListState =
  | { state: "idle" }
  | { state: "loading" }
  | ({ state: "loaded" } & FirmwareCatalogueView)
  | { state: "error"; message: string };

const DOWNLOADS_PAGE = `${buildSettings.websiteOrigin}/downloads`;
const WEB_DOMAIN = new URL(buildSettings.websiteOrigin).host;

/** The whole list of the last load, for the key switch of a run that outlives the card. */
let lastEntries: readonly CatalogueEntry[] | null = null;

function listFailure(error: unknown): string {
  // Failures the page makes itself read "Error: …"; the back end's texts stand as they are.
  return error instanceof Error ? `Error: ${error.message}` : errorText(error);
}

function useFirmwareList(): { list: ListState; reload: () => void } {
  const [list, setList] = useState<ListState>({ state: "idle" });
  const generation = useRef(0);
  const load = useCallback(() => {
    const mine = ++generation.current;
    void (async () => {
      try {
        const server = await getServerInfo();
        if (!server.url) throw new Error(server.problem ?? "This build has no HVN server.");
        const view = await invoke("fetch_firmware_catalogue");
        if (mine !== generation.current) return;
        lastEntries = view.entries;
        setList({ state: "loaded", ...view });
      } catch (error) {
        if (mine !== generation.current) return;
        console.warn("[Flasher] Firmware list unavailable:", error);
        setList({ state: "error", message: listFailure(error) });
      }
    })();
  }, []);
  const reload = useCallback(() => {
    setList({ state: "loading" });
    load();
  }, [load]);
  useEffect(() => {
    // The first load shows "idle", which reads the same as "loading".
    load();
    window.addEventListener(RELEASE_CHANNELS_CHANGED_EVENT, reload);
    return () => window.removeEventListener(RELEASE_CHANNELS_CHANGED_EVENT, reload);
  }, [load, reload]);
  return { list, reload };
}

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    shellAppVersion().then(
      (v) => live && setVersion(v),
      () => live && setVersion(buildSettings.version),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function ConfirmDialog({
  entry,
  action,
  installedVersion,
  onCancel,
  onConfirm,
}: {
  entry: CatalogueEntry;
  action: FirmwareAction;
  installedVersion: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const update = action === "update";
  return (
    <Dialog open onOpenChange={(open) => !open && onCancel()}>
      <DialogContent data-testid="flash-confirm">
        <DialogHeader>
          <DialogTitle>{update ? `Update the pedal to ${entry.version}?` : `Install firmware ${entry.version}?`}</DialogTitle>
          <DialogDescription>
            The update takes about a minute. The pedal restarts and doesn&apos;t work in games until it is done.
          </DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-2 text-sm">
          <p className="font-semibold">Keep the pedal plugged in until the update has finished.</p>
          <p>Profiles, calibration and the brake settings stay on the pedal.</p>
          {action === "reinstall" && (
            <p>
              Your pedal already has this firmware. Reinstalling is only useful when support asks for it or the pedal
              behaves oddly.
            </p>
          )}
          {action === "older" && (
            <p>
              This installs an older version ({entry.version}) than your pedal has. What the newer firmware (
              {installedVersion}) added goes away.
            </p>
          )}
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button onClick={onConfirm}>{update ? "Update" : "Install"}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function FirmwareFlashFlow({ advancedDebug }: { advancedDebug: boolean }) {
  const { connectionStatus, firmware, lastKnown } = usePedalWatch();
  const { list, reload } = useFirmwareList();
  const app = useAppVersion();
  const run = useSyncExternalStore(flashRunner.subscribe, flashRunner.getRun);
  const running = flashRunner.running;
  const [selected, setSelected] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

  const known = firmware ?? lastKnown;
  const built = useMemo(
    () =>
      list.state === "loaded" && app !== null
        ? buildFirmwareChoices(list.entries, {
            installed: known,
            appVersion: app,
            advancedDebug,
            betaReleases: list.betaReleases,
          })
        : null,
    [list, app, known, advancedDebug],
  );
  const choice = built ? selectedChoice(built.choices, selected) : null;
  const action = choice ? firmwareActionOf(choice.entry, known) : null;

  // While a run's dialog is up (running, or showing how it ended), no dialog opens by itself over it.
  useDialogHold(run !== null);

  // The card going away gives a failed run's pedal back.
  useEffect(() => () => flashRunner.release(dashboardFlashHost), []);

  const start = (entry: CatalogueEntry) => {
    setConfirming(false);
    void flashRunner.start(entry, known, {
      ...dashboardFlashHost,
      appVersion: app ?? buildSettings.version,
      entries: () => lastEntries,
    });
  };

  const installedRow =
    firmware !== null ? describeFirmware(firmware) : connectionStatus === "connected" ? "v..." : "Not connected";
  const withdrawnApp = list.state === "loaded" && app !== null ? appWithdrawal(list.apps, app) : null;
  const lines = list.state === "loaded" && built ? firmwareStatusLines(list, built, firmware) : null;

  return (
    <Card id="pedal-firmware" data-testid="pedal-firmware-card" className="scroll-mt-4">
      <CardHeader>
        <CardTitle>Pedal Firmware</CardTitle>
        <CardDescription>Install firmware updates from Halvorn. Your profiles and settings stay on the pedal.</CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-3 text-sm">
        <p>
          Installed: <span data-testid="firmware-installed" className="font-medium">{installedRow}</span>
        </p>
        {withdrawnApp !== null && (
          <div className="flex flex-col items-start gap-2 rounded-md border border-destructive/40 p-3">
            <p>This version of the configurator was withdrawn by HVN: {withdrawnApp} </p>
            <Button size="sm" variant="outline" onClick={() => void openUrl(DOWNLOADS_PAGE).catch(() => {})}>
              Download the configurator
            </Button>
          </div>
        )}
        {list.state === "loaded" && list.outOfDate && (
          <p className="text-amber-600 dark:text-amber-400">
            The firmware list is out of date. Check {WEB_DOMAIN} for updates.
          </p>
        )}
        {(list.state === "idle" || list.state === "loading" || (list.state === "loaded" && app === null)) && (
          <p className="text-muted-foreground">Loading the firmware list…</p>
        )}
        {list.state === "error" && (
          <div className="flex flex-col items-start gap-2">
            <p data-testid="firmware-list-error" className="max-w-full wrap-anywhere">
              The firmware list is unavailable. {list.message}
            </p>
            <Button size="sm" variant="outline" onClick={reload}>
              Retry
            </Button>
          </div>
        )}
        {built && built.choices.length === 0 && <p>No firmware for this configurator in the list.</p>}
        {built && choice && action && (
          <>
            {lines?.status && <p data-testid="firmware-status">{lines.status}</p>}
            {lines?.security && (
              <p data-testid="firmware-security" className="font-medium text-destructive">
                {lines.security}
              </p>
            )}
            <select
              aria-label="Firmware version"
              data-testid="firmware-select"
              className="h-9 rounded-md border bg-background pl-2 pr-8"
              value={choice.entry.sha256}
              disabled={running}
              onChange={(event) => setSelected(event.target.value)}
            >
              {built.choices.map((c) => (
                <option key={c.entry.sha256} value={c.entry.sha256}>
                  {choiceLabel(c)}
                </option>
              ))}
            </select>
            <p className="text-muted-foreground">
              Released {choice.entry.released || "–"} · {sizeText(choice.entry.size)}
            </p>
            {choice.entry.notes && <p className="whitespace-pre-wrap">{choice.entry.notes}</p>}
            {built.needsNewerApp && (
              <p>
                Firmware {built.needsNewerApp.version} needs configurator {built.needsNewerApp.minApp} or newer.
              </p>
            )}
            <Button
              data-testid="firmware-action"
              className="self-start"
              variant={action === "reinstall" || action === "older" ? "secondary" : "default"}
              disabled={running}
              onClick={() => setConfirming(true)}
            >
              {actionLabel(action, choice.entry)}
            </Button>
          </>
        )}
      </CardContent>
      {confirming && choice && action && (
        <ConfirmDialog
          entry={choice.entry}
          action={action}
          installedVersion={known?.version ?? null}
          onCancel={() => setConfirming(false)}
          onConfirm={() => start(choice.entry)}
        />
      )}
      {run && (
        <FlashProgressDialog
          key={run.serial}
          run={run}
          running={running}
          onTryAgain={() => {
            const again = lastEntries?.find((entry) => entry.sha256 === run.target.source.sha256);
            if (again) start(again);
          }}
          onClose={() => flashRunner.dismiss(dashboardFlashHost)}
        />
      )}
    </Card>
  );
}
