export * from "@/features/firmware/catalogue";
export * from "@/features/firmware/flash-run";
export { readReleaseChannels, setBetaReleases } from "@/features/firmware/release-channels";
export { FirmwareRunBridge, type BridgeTelemetry } from "@/features/firmware/flash-bridge";
export { FirmwareFlashFlow } from "@/features/firmware/firmware-flash-flow";
