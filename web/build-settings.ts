import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

/** The build settings the page needs; the native build reads the same file. */
export interface PageBuildSettings {
  version: string;
  supportEmail: string;
  websiteOrigin: string;
  configuratorOrigin: string;
  communityInviteUrl: string;
}

/**
 * The settings file the page is built from: the one the native build was configured with,
 * overrides included (CMake writes it into its tree, and `./dev` names it in HVN_BUILD_SETTINGS),
 * else the shipped settings themselves.
 */
export function buildSettingsFile(env: NodeJS.ProcessEnv = process.env): string {
  return env.HVN_BUILD_SETTINGS || resolve(dirname(fileURLToPath(import.meta.url)), "../config/build-settings.json");
}

export function readBuildSettings(settingsFile: string = buildSettingsFile()): PageBuildSettings {
  const raw = JSON.parse(readFileSync(settingsFile, "utf8")) as Record<string, unknown>;
  const text = (name: string): string => {
    const value = raw[name];
    if (typeof value !== "string") throw new Error(`${settingsFile}: "${name}" must be a text`);
    return value;
  };
  return {
    version: text("version"),
    supportEmail: text("supportEmail"),
    websiteOrigin: text("websiteOrigin").replace(/\/+$/, ""),
    configuratorOrigin: text("configuratorOrigin").replace(/\/+$/, ""),
    communityInviteUrl: text("communityInviteUrl"),
  };
}
