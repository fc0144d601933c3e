/**
 * Version numbers as the page compares them: three numbers, major first. Each reader of a version
 * text keeps its own rule for what reads (a catalogue, an update offer and a notice range differ);
 * they all order the numbers here.
 */

/** A version as its three numbers: major, minor, patch. */
export type VersionTriple = readonly [number, number, number];

const VERSION = /^v?(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:[-+][\s\S]*)?$/;

/** Reads "1.2.3", "v1.2", "1.2.0-beta.1" or "1.2.0+7"; missing numbers are 0. */
export function parseVersion(text: string): VersionTriple | null {
  const match = VERSION.exec(text.trim());
  if (!match) return null;
  return [Number(match[1]), Number(match[2] ?? 0), Number(match[3] ?? 0)];
}

function triple(version: string | VersionTriple): VersionTriple {
  if (typeof version !== "string") return version;
  const parsed = parseVersion(version);
  if (!parsed) throw new Error(`Not a version: "${version}"`);
  return parsed;
}

/** Negative when a is older than b, zero when equal, positive when newer; a text must read. */
export function compareVersions(a: string | VersionTriple, b: string | VersionTriple): number {
  const [x, y] = [triple(a), triple(b)];
  for (let i = 0; i < 3; i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}
