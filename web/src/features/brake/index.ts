export * from "@/features/brake/brake-model";
export * from "@/features/brake/brake-validation";
export * from "@/features/brake/brake-storage";
export * from "@/features/brake/live-pedal";
export * from "@/features/brake/setup-helpers";
