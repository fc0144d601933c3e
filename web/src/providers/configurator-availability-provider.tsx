/**
 * Whether the configurator server answers. This version never starts a check, so it stays
 * "checking"; the periodic check plugs in here.
 */
import { createContext, useContext, type ReactNode } from "react";

export type ConfiguratorAvailability =
  | { state: "checking" }
  | { state: "available"; backend: unknown; meta: unknown }
  | { state: "unavailable"; reason: string };

export interface ConfiguratorAvailabilityValue {
  availability: ConfiguratorAvailability;
  recheck: () => void;
}

export const ConfiguratorAvailabilityContext = createContext<ConfiguratorAvailabilityValue | null>(null);

export function useConfiguratorAvailability(): ConfiguratorAvailabilityValue {
  const context = useContext(ConfiguratorAvailabilityContext);
  if (!context) {
    throw new Error("useConfiguratorAvailability must be used within a ConfiguratorAvailabilityProvider");
  }
  return context;
}

const NOT_CHECKED: ConfiguratorAvailabilityValue = { availability: { state: "checking" }, recheck: () => {} };

export function ConfiguratorAvailabilityProvider({ children }: { children: ReactNode }) {
  return (
    <ConfiguratorAvailabilityContext.Provider value={NOT_CHECKED}>{children}</ConfiguratorAvailabilityContext.Provider>
  );
}
