export {
  TelemetryContext,
  TelemetryProvider,
  useLiveSource,
  useLiveTelemetry,
  useLiveValue,
  useLiveWrite,
  useTelemetry,
  type LiveSource,
  type LiveTelemetryValue,
  type TelemetryContextValue,
} from "@/features/telemetry/provider";
export { decideLoad, TelemetryEngine } from "@/features/telemetry/engine";
export {
  listsPedal,
  pagePedal,
  pedalCalls,
  pedalCommands,
  PEDAL_PID,
  PEDAL_VID,
  sendCall,
  type PedalCall,
  type PedalCommands,
} from "@/features/telemetry/pedal-commands";
export { pageHost, type TelemetryHost } from "@/features/telemetry/host";
export { ApplyMismatch, keptDifferences } from "@/features/telemetry/operations";
export * from "@/features/telemetry/refresh-rate";
export type * from "@/features/telemetry/types";
export { UnappliedChangesGuard } from "@/features/telemetry/unapplied-changes-guard";
