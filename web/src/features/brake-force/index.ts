export { BrakeForceProvider, useBrakeForce, type BrakeForceValue } from "@/features/brake-force/brake-force-provider";
