// A bench for the telemetry provider: the provider as the dashboard mounts it, with its state on
// the page and its operations handed to the browser tests, for the profile operations that no
// view offers yet, and the profile panel's file and share-code buttons.
import { useEffect } from "react";
import { TelemetryProvider, useTelemetry, type TelemetryContextValue } from "@/features/telemetry";
import { ProfileTransfer } from "@/views/calibration-curves/profile-transfer";

declare global {
  interface Window {
    __HVN_TELEMETRY__?: TelemetryContextValue;
  }
}

function TelemetryState() {
  const telemetry = useTelemetry();
  useEffect(() => {
    window.__HVN_TELEMETRY__ = telemetry;
  }, [telemetry]);
  const rows: [string, string][] = [
    ["connection", telemetry.connectionStatus],
    ["loaded", String(telemetry.config !== null)],
    ["loaded-slot", String(telemetry.loadedSlot)],
    ["dirty", String(telemetry.isDirty)],
    ["status", telemetry.status],
    ["apply-problem", telemetry.applyProblem ?? ""],
  ];
  return (
    <div className="flex flex-col items-start gap-2 p-4" data-testid="telemetry-bench">
      <dl>
        {rows.map(([name, value]) => (
          <div key={name} className="flex gap-2">
            <dt>{name}</dt>
            <dd data-testid={name}>{value}</dd>
          </div>
        ))}
      </dl>
      <button onClick={() => void telemetry.handleApply()}>Apply</button>
      {telemetry.config && <ProfileTransfer />}
    </div>
  );
}

export function TelemetryBench() {
  return (
    <TelemetryProvider>
      <TelemetryState />
    </TelemetryProvider>
  );
}
