export * from "@/features/brake/brake-model";
export * from "@/features/brake/brake-validation";
export * from "@/features/brake/brake-storage";
export {
  BrakeForceProvider,
  useBrakeForce,
  type BrakeForceValue,
  type BrakeSetupEntry,
} from "@/features/brake/brake-force-provider";
export * from "@/features/brake/live-pedal";
export * from "@/features/brake/setup-helpers";
