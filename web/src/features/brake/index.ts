export * from "@/features/brake/brake-model";
export {
  BrakeForceProvider,
  useBrakeForce,
  type BrakeForceValue,
  type BrakeSetupEntry,
} from "@/features/brake/brake-force-provider";
export * from "@/features/brake/live-pedal";
export * from "@/features/brake/setup-helpers";
