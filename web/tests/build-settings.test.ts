import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { buildSettingsFile, readBuildSettings } from "../build-settings";

// The page's build takes the settings the native build was configured with, so that an override
// given to CMake reaches the page as it reaches the program's content security policy.
describe("the page's build settings", () => {
  const shippedFile = buildSettingsFile({});
  const shipped = JSON.parse(readFileSync(shippedFile, "utf8")) as Record<string, string>;
  let dir = "";
  afterEach(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
    dir = "";
  });

  it("are those of the file HVN_BUILD_SETTINGS names: the configured tree's", () => {
    dir = mkdtempSync(join(tmpdir(), "hvn-build-settings-"));
    const file = join(dir, "build-settings.json");
    const configured = {
      ...shipped,
      version: "9.8.7",
      websiteOrigin: "https://site.example/",
      configuratorOrigin: "https://configurator.site.example",
    };
    writeFileSync(file, JSON.stringify(configured));

    expect(buildSettingsFile({ HVN_BUILD_SETTINGS: file })).toBe(file);
    expect(readBuildSettings(buildSettingsFile({ HVN_BUILD_SETTINGS: file }))).toEqual({
      version: "9.8.7",
      supportEmail: shipped.supportEmail,
      websiteOrigin: "https://site.example",
      configuratorOrigin: "https://configurator.site.example",
      communityInviteUrl: shipped.communityInviteUrl,
    });
  });

  it("are the shipped ones when no configured tree is named", () => {
    expect(shippedFile.endsWith("/config/build-settings.json")).toBe(true);
    expect(buildSettingsFile({ HVN_BUILD_SETTINGS: "" })).toBe(shippedFile);
    expect(readBuildSettings(shippedFile)).toMatchObject({
      version: shipped.version,
      websiteOrigin: shipped.websiteOrigin?.replace(/\/+$/, ""),
    });
  });
});
