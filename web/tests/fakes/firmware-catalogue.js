// The firmware list as `fetch_firmware_catalogue` answers it, for the page's tests.

/** A listed stable firmware 1.3.0 for the pedal's layout, signed with the first key. */
export const FIRMWARE_1_3_0 = Object.freeze({
  version: "1.3.0",
  buildId: "b2",
  channel: "stable",
  released: "",
  url: "https://fw.example.test/1.3.0.bin",
  size: 100_000,
  sha256: "3".repeat(64),
  minApp: "1.0",
  security: false,
  notes: "",
  signingKey: "hvn-1",
});

/**
 * A current firmware list of `entries`, with nothing withdrawn and no application releases.
 * @param {readonly object[]} entries (their type: firmware-catalogue.d.ts)
 */
export function firmwareCatalogue(entries) {
  return { entries, withdrawn: [], apps: [], outOfDate: false, betaReleases: false };
}
