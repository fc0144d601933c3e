import { createConfiguratorClient, type ConfiguratorClient } from "@/features/configurator/client";
import { ConfiguratorError } from "@/features/configurator/errors";
import { getServerInfo } from "@/features/configurator/server-info";

export const CLIENT_NAME = "app";
export const NO_CONFIGURATOR_TEXT = "The pedal configurator is not available in this build.";

let client: Promise<ConfiguratorClient> | null = null;

/**
 * The page's one client of the configurator server. A failed attempt is forgotten so that the
 * next call tries again.
 */
export function getConfigurator(): Promise<ConfiguratorClient> {
  if (client) return client;
  const attempt = getServerInfo().then((info) => {
    if (!info.url) throw new ConfiguratorError(info.problem || NO_CONFIGURATOR_TEXT, "UNAVAILABLE");
    return createConfiguratorClient(info.url, CLIENT_NAME);
  });
  client = attempt;
  attempt.catch(() => {
    if (client === attempt) client = null;
  });
  return attempt;
}

/** Forgets the client (tests start each case afresh). */
export function forgetConfigurator(): void {
  client = null;
}
