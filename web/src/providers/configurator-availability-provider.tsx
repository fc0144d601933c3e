export * from "@/features/configurator/availability-provider";
export type { ConfiguratorAvailability } from "@/features/configurator/availability";
