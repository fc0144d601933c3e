/**
 * The pedal's owner while a dashboard view is shown. This version holds the state of a page
 * without a pedal; the connection loop and the profile operations plug in here.
 */
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { UnappliedChangesGuard } from "@/components/unapplied-changes-guard";
import type { Compatibility, FeatureGate, PedalFirmware } from "@/lib/firmware";

export type ConnectionStatus = "disconnected" | "connecting" | "connected" | "updating";

export interface TelemetryContextValue {
  connectionStatus: ConnectionStatus;
  firmware: PedalFirmware | null;
  compatibility: Compatibility | null;
  pedalUid: string | null;
  activeHardwareSlot: number;
  loadedSlot: number;
  isDirty: boolean;
  hasFeature: (gate: FeatureGate) => boolean;
}

export interface LiveTelemetryValue {
  rawValues: { ch1: number; ch2: number; ch3: number };
  rawReceived: boolean;
  gamepadValues: { axis_1: number; axis_2: number; axis_3: number };
}

export const TelemetryContext = createContext<TelemetryContextValue | null>(null);
export const LiveTelemetryContext = createContext<LiveTelemetryValue | null>(null);

export function useTelemetry(): TelemetryContextValue {
  const context = useContext(TelemetryContext);
  if (!context) throw new Error("useTelemetry must be used within a TelemetryProvider");
  return context;
}

export function useLiveTelemetry(): LiveTelemetryValue {
  const context = useContext(LiveTelemetryContext);
  if (!context) throw new Error("useLiveTelemetry must be used within a TelemetryProvider");
  return context;
}

const NO_PEDAL: TelemetryContextValue = {
  connectionStatus: "disconnected",
  firmware: null,
  compatibility: null,
  pedalUid: null,
  activeHardwareSlot: 1,
  loadedSlot: 1,
  isDirty: false,
  hasFeature: () => false,
};

const NO_READINGS: LiveTelemetryValue = {
  rawValues: { ch1: 0, ch2: 0, ch3: 0 },
  rawReceived: false,
  gamepadValues: { axis_1: 0, axis_2: 0, axis_3: 0 },
};

export function TelemetryProvider({ children }: { children: ReactNode }) {
  const value = useMemo(() => NO_PEDAL, []);
  return (
    <TelemetryContext.Provider value={value}>
      <LiveTelemetryContext.Provider value={NO_READINGS}>
        {children}
        <UnappliedChangesGuard
          isDirty={value.isDirty}
          loadedSlot={value.loadedSlot}
          connected={value.connectionStatus === "connected"}
        />
      </LiveTelemetryContext.Provider>
    </TelemetryContext.Provider>
  );
}
