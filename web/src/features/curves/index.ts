export * from "@/features/curves/curve-math";
export * from "@/features/curves/apply-state";
