export type * from "@/features/pedal/types";
export * from "@/features/pedal/connection";
export * from "@/features/pedal/firmware";
export * from "@/features/pedal/profile-rules";
