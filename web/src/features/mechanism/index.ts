export * from "@/features/mechanism/formulas";
export * from "@/features/mechanism/render";
export * from "@/features/mechanism/restore";
export * from "@/features/mechanism/saved-setups";
export * from "@/features/mechanism/session";
export { useMechanismSession, type MechanismSessionValue } from "@/features/mechanism/use-mechanism-session";
export * from "@/features/mechanism/foot-force";
export * from "@/features/mechanism/correction-requests";
