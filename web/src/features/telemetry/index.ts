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
export { decideLoad, listsPedal, PEDAL_PID, PEDAL_VID, TelemetryEngine } from "@/features/telemetry/engine";
export { pageHost, type TelemetryHost } from "@/features/telemetry/host";
export { ApplyMismatch, keptDifferences } from "@/features/telemetry/operations";
export * from "@/features/telemetry/refresh-rate";
export type * from "@/features/telemetry/types";
