import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { AvailabilityChecker, type ClientFactory, type ConfiguratorAvailability } from "@/features/configurator/availability";
import { getConfigurator } from "@/features/configurator/get-configurator";

export interface ConfiguratorAvailabilityValue {
  availability: ConfiguratorAvailability;
  /** Runs a check at once (the Mechanical Setup page's "Retry"). */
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

/** Whether the configurator server answers now; the sidebar offers "Mechanical Setup" only then. */
export function isConfiguratorAvailable(): boolean {
  // Named as the rest of the page knows it; it reads the context like any hook.
  // eslint-disable-next-line react-hooks/rules-of-hooks
  return useConfiguratorAvailability().availability.state === "available";
}

/** Keeps asking whether the configurator server answers, for every dashboard view below it. */
export function ConfiguratorAvailabilityProvider({
  factory = getConfigurator,
  children,
}: {
  factory?: ClientFactory;
  children: ReactNode;
}) {
  const [checker] = useState(() => new AvailabilityChecker(factory));
  useEffect(() => {
    checker.start();
    return () => checker.stop();
  }, [checker]);
  const availability = useSyncExternalStore(checker.subscribe, checker.getSnapshot);
  const value = useMemo(() => ({ availability, recheck: checker.recheck }), [availability, checker]);
  return <ConfiguratorAvailabilityContext.Provider value={value}>{children}</ConfiguratorAvailabilityContext.Provider>;
}
