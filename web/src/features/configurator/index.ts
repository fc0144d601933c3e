export {
  createConfiguratorClient,
  GET_TIMEOUT_MS,
  isConfiguratorDescription,
  POST_TIMEOUT_MS,
  type ConfiguratorClient,
  type ConfiguratorDescription,
  type MechanicalConfig,
  type PedalDescription,
  type PedalKind,
  type SolveRequest,
  type SolveResponse,
} from "@/features/configurator/client";
export { ConfiguratorError, errorMessage, OFFLINE_TEXT } from "@/features/configurator/errors";
export { forgetServerInfo, getServerInfo, type ServerInfo } from "@/features/configurator/server-info";
export { forgetConfigurator, getConfigurator, NO_CONFIGURATOR_TEXT } from "@/features/configurator/get-configurator";
export { pacerFor, SolvePacer } from "@/features/configurator/pacer";
export {
  AvailabilityChecker,
  type CheckerTimers,
  RECHECK_AVAILABLE_MS,
  RECHECK_UNAVAILABLE_MS,
  type ConfiguratorAvailability,
} from "@/features/configurator/availability";
export {
  ConfiguratorAvailabilityContext,
  ConfiguratorAvailabilityProvider,
  isConfiguratorAvailable,
  useConfiguratorAvailability,
  type ConfiguratorAvailabilityValue,
} from "@/features/configurator/availability-provider";
