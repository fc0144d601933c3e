export * from "@/features/telemetry";
