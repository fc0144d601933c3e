export { BrakeForceProvider, useBrakeForce, type BrakeForceValue } from "@/features/brake/brake-force-provider";
