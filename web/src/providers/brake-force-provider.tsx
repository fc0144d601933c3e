/**
 * The brake's load-cell to foot-force conversion. This version knows no conversion; the brake
 * force model plugs in here.
 */
import { createContext, useContext, type ReactNode } from "react";

export interface BrakeForceValue {
  conversion: unknown;
  setupConfig: unknown;
  standardCorrection: unknown;
}

const BrakeForceContext = createContext<BrakeForceValue | null>(null);

export function useBrakeForce(): BrakeForceValue {
  const context = useContext(BrakeForceContext);
  if (!context) throw new Error("useBrakeForce must be used within a BrakeForceProvider");
  return context;
}

const NO_CONVERSION: BrakeForceValue = { conversion: null, setupConfig: null, standardCorrection: null };

export function BrakeForceProvider({ children }: { children: ReactNode }) {
  return <BrakeForceContext.Provider value={NO_CONVERSION}>{children}</BrakeForceContext.Provider>;
}
