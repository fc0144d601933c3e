/**
 * Hides personal details in what is sent to support: the pedal's UID, the user's home folder and
 * the user's name. Outside text (a folder, a name) becomes a pattern only after escaping, so a name
 * such as "ann(" neither throws nor matches other text.
 */
export const UID_MASK = "<pedal-uid>";
export const HOME_MASK = "~";
export const USER_MASK = "<user>";

export interface MaskFacts {
  /** The user's home folder, or null. */
  home: string | null;
  /** The user's login name, or null. */
  user: string | null;
  /** The operating system; on Linux folder and user names are case-sensitive. */
  os: string;
}

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
}

// Twelve pairs with one separator throughout, or 24 digits in a row; never part of a longer word.
const UID = /(?<![\p{L}\p{N}])(?:[0-9a-f]{2}([:-])[0-9a-f]{2}(?:\1[0-9a-f]{2}){10}|[0-9a-f]{24})(?![\p{L}\p{N}])/giu;

function codePointLength(text: string): number {
  return [...text].length;
}

/** The forms the home folder takes in logs and in JSON text, longest first. */
export function homeForms(home: string): string[] {
  const forms = new Set([home, home.replaceAll("\\", "/"), home.replaceAll("/", "\\"), home.replace(/[\\/]/g, "\\\\")]);
  return [...forms].sort((a, b) => b.length - a.length);
}

export type Masker = (text: string) => string;

/** A function that masks one text; build it once, apply it to every part. */
export function createMasker(facts: MaskFacts): Masker {
  const caseFlag = facts.os === "linux" ? "" : "i";
  const home = facts.home?.replace(/[\\/]+$/, "") ?? "";
  const homePattern =
    codePointLength(home) > 1 ? new RegExp(homeForms(home).map(escapeRegExp).join("|"), `g${caseFlag}u`) : null;
  const user = facts.user?.trim() ?? "";
  const userPattern =
    codePointLength(user) >= 2
      ? new RegExp(`(?<![\\p{L}\\p{N}_])${escapeRegExp(user)}(?![\\p{L}\\p{N}_])`, `g${caseFlag}u`)
      : null;
  return (text) => {
    let masked = text.replace(UID, UID_MASK);
    if (homePattern) masked = masked.replace(homePattern, HOME_MASK);
    if (userPattern) masked = masked.replace(userPattern, USER_MASK);
    return masked;
  };
}
