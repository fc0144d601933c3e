import { Loader2Icon } from "lucide-react";
import { useEffect, useState } from "react";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { CopyButton } from "@/components/ui/copy-button";
import { Switch } from "@/components/ui/switch";
import { supportCode } from "@/features/diagnostics";
import { errorText } from "@/lib/errors";
import { pagePedal, useTelemetry } from "@/features/telemetry";
import { readReleaseChannels, RELEASE_CHANNELS_CHANGED_EVENT, setBetaReleases } from "@/features/firmware";


type Identity = { state: "waiting" } | { state: "reading" } | { state: "read"; uid: string } | { state: "failed" };

/** "Device Identity": the pedal's support code, the name support knows it by. */
export function DeviceIdentityCard({ showDebug }: { showDebug: boolean }) {
  const { connectionStatus } = useTelemetry();
  // A new connection status starts the card afresh.
  return <DeviceIdentity key={connectionStatus} connected={connectionStatus === "connected"} showDebug={showDebug} />;
}

function DeviceIdentity({ connected, showDebug }: { connected: boolean; showDebug: boolean }) {
  const [identity, setIdentity] = useState<Identity>(() => ({ state: connected ? "reading" : "waiting" }));

  useEffect(() => {
    if (!connected) return;
    let live = true;
    pagePedal.readDeviceUid().then(
      (uid) => live && setIdentity({ state: "read", uid }),
      (error: unknown) => {
        console.error("Failed to read UID:", error);
        if (live) setIdentity({ state: "failed" });
      },
    );
    return () => {
      live = false;
    };
  }, [connected]);

  return (
    <Card data-testid="device-identity-card">
      <CardHeader>
        <CardTitle>Device Identity</CardTitle>
        <CardDescription>Hardware identifier for customer support</CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-2">
        {identity.state === "waiting" && <p className="text-sm text-muted-foreground">Waiting for connection...</p>}
        {identity.state === "reading" && <Loader2Icon aria-label="Reading" className="size-5 animate-spin text-muted-foreground" />}
        {identity.state === "failed" && <p className="text-sm text-muted-foreground">Unavailable</p>}
        {identity.state === "read" && (
          <>
            <div className="flex flex-wrap items-center gap-3">
              <span data-testid="support-code" className="font-mono text-2xl tracking-wider">
                {supportCode(identity.uid)}
              </span>
              <CopyButton text={supportCode(identity.uid)} copiedMs={2_000} onError={(error) => console.warn("[Identity] Copy failed:", error)} />
            </div>
            {showDebug && (
              <p data-testid="raw-uid" className="font-mono text-xs text-muted-foreground break-all">
                Raw: {identity.uid}
              </p>
            )}
          </>
        )}
      </CardContent>
    </Card>
  );
}

/** "Beta releases": the user's choice of earlier, less tested versions. */
export function BetaReleasesCard() {
  const [beta, setBeta] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    readReleaseChannels().then(
      ({ available, beta: on }) => {
        if (live && available) setBeta(on);
      },
      (error: unknown) => console.warn("[Channels] No status:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  if (beta === null) return null;
  const change = async (on: boolean) => {
    setBusy(true);
    setFailure(null);
    try {
      await setBetaReleases(on);
      setBeta(on);
      window.dispatchEvent(new Event(RELEASE_CHANNELS_CHANGED_EVENT));
    } catch (error) {
      setFailure(`Couldn't change the setting: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card data-testid="beta-releases-card">
      <CardHeader>
        <CardTitle>Beta releases</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-3">
        <div className="flex items-center gap-3">
          <Switch id="beta-releases" checked={beta} disabled={busy} onCheckedChange={(on) => void change(on)} />
          <label htmlFor="beta-releases" className="text-sm font-medium">
            Beta releases
          </label>
        </div>
        <p className="text-sm text-muted-foreground">
          Get new firmware and configurator versions before everyone else. Beta versions are tested less.
        </p>
        {failure && (
          <p role="alert" className="text-sm text-destructive">
            {failure}
          </p>
        )}
      </CardContent>
    </Card>
  );
}
