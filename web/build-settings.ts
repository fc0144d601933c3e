import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

/** The build settings the page needs; the native build reads the same file. */
export interface PageBuildSettings {
  version: string;
  supportEmail: string;
  websiteOrigin: string;
  configuratorOrigin: string;
  communityInviteUrl: string;
}

const settingsFile = fileURLToPath(new URL("../config/build-settings.json", import.meta.url));

function text(value: unknown, name: string): string {
  if (typeof value !== "string") throw new Error(`${settingsFile}: "${name}" must be a text`);
  return value;
}

export function readBuildSettings(): PageBuildSettings {
  const raw = JSON.parse(readFileSync(settingsFile, "utf8")) as Record<string, unknown>;
  return {
    version: text(raw.version, "version"),
    supportEmail: text(raw.supportEmail, "supportEmail"),
    websiteOrigin: text(raw.websiteOrigin, "websiteOrigin").replace(/\/+$/, ""),
    configuratorOrigin: text(raw.configuratorOrigin, "configuratorOrigin").replace(/\/+$/, ""),
    communityInviteUrl: text(raw.communityInviteUrl, "communityInviteUrl"),
  };
}
