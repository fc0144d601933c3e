import { LockIcon } from "lucide-react";
import { Link } from "react-router";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import type { Compatibility } from "@/features/pedal";
import { ManualEnding, RESTART_TEXT, useRestartCall } from "@/features/update/update-dialog";
import { DownloadsPageButton } from "@/features/update/update-parts";
import { useUpdate } from "@/features/update/update-provider";
import { formatDownloadProgress, installKindNote, isAtLeastVersion, offerOf } from "@/features/update/update-view";
import { SYSTEM_PATH } from "@/lib/paths";

type Incompatible = Exclude<Compatibility, { ok: true }>;

/** What the lock offers when this application is too old for the pedal's firmware. */
function AppFix({ required }: { required: string }) {
  const { view, download, cancel } = useUpdate();
  const { restarting, restartError, startRestart } = useRestartCall();
  const status = view?.status;
  const offer = status ? offerOf(status) : null;
  const fixes = view !== null && !view.debug && offer !== null && isAtLeastVersion(offer.version, required);
  return (
    <CardContent className="flex flex-col items-start gap-4 text-sm">
      <p>
        Update the configurator before changing any settings. Until then, the configuration pages are closed, so
        nothing is written to the pedal.
      </p>
      {fixes && offer && status?.state === "ready" && (
        <>
          <p>{RESTART_TEXT}</p>
          {installKindNote(view.kind) && <p>{installKindNote(view.kind)}</p>}
          <Button disabled={restarting} onClick={() => void startRestart()}>
            {restarting ? "Restarting…" : `Restart to update to v${offer.version}`}
          </Button>
          {restartError !== null && <p className="text-destructive">{restartError}</p>}
        </>
      )}
      {fixes && offer && (status?.state === "available" || status?.state === "failed") && (
        <>
          {status.state === "failed" && <p className="text-destructive">The download failed: {status.why}</p>}
          <Button onClick={download}>Download and install v{offer.version}</Button>
        </>
      )}
      {fixes && offer && status?.state === "downloading" && (
        <div className="flex items-center gap-3">
          <p>
            Downloading v{offer.version}: {formatDownloadProgress(status.done, status.total)}
          </p>
          <Button variant="outline" onClick={cancel}>
            Cancel
          </Button>
        </div>
      )}
      {fixes && offer && status?.state === "manual" && (
        <p>
          v{offer.version} can&apos;t be installed by the app ({status.why}). Download it
          <ManualEnding view={view} />
        </p>
      )}
      <DownloadsPageButton
        label="Download the configurator"
        variant={fixes && status?.state !== "manual" ? "secondary" : "default"}
      />
    </CardContent>
  );
}

/** Stands in for the configuration views while pedal and application don't work together. */
export function CompatibilityLock({ compatibility }: { compatibility: Incompatible }) {
  const firmware = compatibility.update === "firmware";
  return (
    <Card className="mx-auto max-w-xl" data-testid="compatibility-lock">
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <LockIcon className="size-5 text-primary" />
          {firmware ? "Pedal firmware update needed" : "Configurator update needed"}
        </CardTitle>
        <CardDescription>
          {compatibility.update === "firmware"
            ? `Your pedal runs firmware ${compatibility.firmware}. This configurator needs firmware ${compatibility.required} or newer.`
            : `Your pedal's firmware needs configurator ${compatibility.required} or newer. You have ${compatibility.app}.`}
        </CardDescription>
      </CardHeader>
      {compatibility.update === "firmware" ? (
        <CardContent className="flex flex-col gap-4">
          <p className="text-sm">Update the pedal on System &amp; Diagnostics. Until then, the configuration pages are closed.</p>
          <Button asChild className="self-start">
            <Link to={SYSTEM_PATH}>Go to System &amp; Diagnostics</Link>
          </Button>
        </CardContent>
      ) : (
        <AppFix required={compatibility.required} />
      )}
    </Card>
  );
}
