/**
 * The notices the maker publishes reach the page unchecked. Every item is checked here before
 * anything of it is shown: a bad item is left out, a bad button is dropped.
 */
import { buildSettings } from "@/lib/build-settings";
import { compareVersions, type VersionTriple } from "@/lib/version";

export const NOTICE_LEVELS = ["info", "warning", "important"] as const;
export type NoticeLevel = (typeof NOTICE_LEVELS)[number];

export const NOTICE_OS = ["windows", "linux", "macos"] as const;
export const NOTICE_BUILDS = ["customer", "standalone"] as const;
export const ACTION_KINDS = ["firmware", "appUpdate", "link"] as const;
export type NoticeActionKind = (typeof ACTION_KINDS)[number];

/** This build's kind, as notice targets name it. */
export const BUILD_KIND = "customer";

export const MAX_ID = 64;
export const MAX_TITLE = 80;
export const MAX_TEXT = 600;
export const MAX_LABEL = 30;
export const MAX_URL = 500;
export const MAX_DAYS = 90;
const DAY_MS = 86_400_000;

export interface VersionRange {
  min?: string;
  max?: string;
}

export interface NoticeTargets {
  app?: VersionRange;
  firmware?: VersionRange;
  os?: string[];
  builds?: string[];
}

export interface NoticeAction {
  kind: NoticeActionKind;
  label: string;
  url?: string;
}

export interface Notice {
  id: string;
  level: NoticeLevel;
  title: string;
  text: string;
  start: string;
  end: string;
  targets?: NoticeTargets;
  action?: NoticeAction;
}

export interface NoticeCheck {
  notice: Notice | null;
  /** Why the item is left out. */
  problem: string | null;
  /** Why the notice is shown without its button. */
  actionProblem: string | null;
}

/** The hosts notice links may point to (and their subdomains): the maker's two web sites. */
export const LINK_DOMAINS: readonly string[] = [buildSettings.websiteOrigin, buildSettings.configuratorOrigin].map(
  (origin) => new URL(origin).hostname,
);

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Length in Unicode code points, as the maker's tools count characters. */
export function codePoints(text: string): number {
  let count = 0;
  // Surrogate pairs count once; this avoids building an array of a long text.
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0xd800 || unit > 0xdbff || i + 1 >= text.length) count++;
    else {
      const next = text.charCodeAt(i + 1);
      count++;
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
  }
  return count;
}

function isFilledText(value: unknown, max: number): value is string {
  return typeof value === "string" && value.trim() !== "" && codePoints(value) <= max;
}

const TIME = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(Z|[+-]\d{2}:\d{2})$/;

/** Milliseconds since 1970 of an ISO-8601 time with a zone, or null. */
export function parseNoticeTime(value: unknown): number | null {
  if (typeof value !== "string") return null;
  const match = TIME.exec(value);
  if (!match) return null;
  const [, minutes, seconds = "00", fraction = "", zone] = match;
  // Date reads at most milliseconds; finer digits do not change what is shown.
  const millis = (fraction + "000").slice(0, 3);
  const ms = Date.parse(`${minutes}:${seconds}.${millis}${zone}`);
  return Number.isNaN(ms) ? null : ms;
}

const RANGE_VERSION = /^\d{1,5}(?:\.\d{1,5}){0,2}$/;

/** The numbers of a version as a range compares them, or null. */
export function rangeVersion(text: string): VersionTriple | null {
  let core = text.trim();
  if (core.startsWith("v")) core = core.slice(1);
  const cut = core.search(/[-+]/);
  if (cut >= 0) core = core.slice(0, cut);
  if (!RANGE_VERSION.test(core)) return null;
  const parts = core.split(".").map(Number);
  return [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0];
}

/** Whether a version lies within a range (both bounds included). */
export function inRange(version: string, range: VersionRange): boolean {
  const v = rangeVersion(version);
  if (!v) return false;
  const min = range.min === undefined ? null : rangeVersion(range.min);
  const max = range.max === undefined ? null : rangeVersion(range.max);
  if (min && compareVersions(v, min) < 0) return false;
  if (max && compareVersions(v, max) > 0) return false;
  return true;
}

/**
 * Whether a notice link may be followed: https, no user name, password or port, and a host that
 * is one of the maker's domains or ends in "." and one of them (a plain suffix test would let
 * "evilhalvorn.com" through).
 */
export function isAllowedLink(url: unknown, domains: readonly string[] = LINK_DOMAINS): url is string {
  if (typeof url !== "string" || codePoints(url) > MAX_URL) return false;
  const authority = /^https:\/\/([^/?#]*)/i.exec(url)?.[1];
  // The parser drops a default port; the text itself must not carry any.
  if (authority === undefined || authority.includes("@") || /:\d*$/.test(authority)) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "https:" || parsed.username !== "" || parsed.password !== "" || parsed.port !== "") return false;
  const host = parsed.hostname.toLowerCase();
  return domains.some((domain) => host === domain || host.endsWith(`.${domain}`));
}

function checkRange(path: string, value: unknown): string | null {
  if (!isObject(value)) return `${path} isn't an object`;
  for (const key of Object.keys(value)) {
    if (key !== "min" && key !== "max") return `${path} has an unknown field "${key}"`;
  }
  for (const bound of ["min", "max"] as const) {
    const v = value[bound];
    if (v !== undefined && (typeof v !== "string" || !RANGE_VERSION.test(v))) {
      return `${path}.${bound} isn't a version`;
    }
  }
  const { min, max } = value as VersionRange;
  // Both bounds passed the pattern above, so both read.
  const [low, high] = [min === undefined ? null : rangeVersion(min), max === undefined ? null : rangeVersion(max)];
  if (low && high && compareVersions(low, high) > 0) {
    return `${path}.min is above ${path}.max`;
  }
  return null;
}

function checkList(path: string, value: unknown, allowed: readonly string[]): string | null {
  if (!Array.isArray(value) || value.length === 0) return `${path} isn't a list of ${allowed.join(", ")}`;
  for (const item of value) {
    if (typeof item !== "string" || !allowed.includes(item)) return `${path} has an unknown value "${String(item)}"`;
  }
  return null;
}

function checkTargets(value: unknown): string | null {
  if (!isObject(value)) return "targets isn't an object";
  for (const key of ["app", "firmware"] as const) {
    if (key in value) {
      const problem = checkRange(`targets.${key}`, value[key]);
      if (problem) return problem;
    }
  }
  const lists = { os: NOTICE_OS, builds: NOTICE_BUILDS } as const;
  for (const key of ["os", "builds"] as const) {
    if (key in value) {
      const problem = checkList(`targets.${key}`, value[key], lists[key]);
      if (problem) return problem;
    }
  }
  for (const key of Object.keys(value)) {
    if (!["app", "firmware", "os", "builds"].includes(key)) return `targets has an unknown target "${key}"`;
  }
  return null;
}

function checkAction(value: unknown, domains: readonly string[]): string | null {
  if (!isObject(value)) return "action isn't an object";
  const { kind, label, url } = value;
  if (typeof kind !== "string" || !(ACTION_KINDS as readonly string[]).includes(kind)) {
    return `action kind "${String(kind)}" isn't allowed`;
  }
  if (!isFilledText(label, MAX_LABEL)) return `action label must be 1 to ${MAX_LABEL} characters`;
  if (kind === "link") {
    if (!isAllowedLink(url, domains)) return `action link isn't an https link on ${domains.join(" or ")}`;
  } else if (url !== undefined) {
    return `action ${kind} takes no url`;
  }
  return null;
}

function keptTargets(value: Record<string, unknown>): NoticeTargets {
  const targets: NoticeTargets = {};
  for (const key of ["app", "firmware"] as const) {
    const range = value[key] as VersionRange | undefined;
    if (range) {
      targets[key] = {};
      if (range.min !== undefined) targets[key].min = range.min;
      if (range.max !== undefined) targets[key].max = range.max;
    }
  }
  if (value.os) targets.os = [...(value.os as string[])];
  if (value.builds) targets.builds = [...(value.builds as string[])];
  return targets;
}

const ID = /^[A-Za-z0-9._-]+$/;

/** Checks one item of the server's list, in a fixed order; the first failing test decides. */
export function checkNotice(item: unknown, domains: readonly string[] = LINK_DOMAINS): NoticeCheck {
  const refuse = (problem: string): NoticeCheck => ({ notice: null, problem, actionProblem: null });
  if (!isObject(item)) return refuse("isn't an object");
  const { id, level, title, text, start, end, targets, action } = item;
  if (typeof id !== "string" || !ID.test(id) || id.length > MAX_ID) {
    return refuse(`id must be 1 to ${MAX_ID} letters, digits, dots, dashes or underscores`);
  }
  const about = (problem: string) => `notice ${id}: ${problem}`;
  if (typeof level !== "string" || !(NOTICE_LEVELS as readonly string[]).includes(level)) {
    return refuse(about(`level "${String(level)}" isn't ${NOTICE_LEVELS.join(", ")}`));
  }
  if (!isFilledText(title, MAX_TITLE)) return refuse(about(`title must be 1 to ${MAX_TITLE} characters`));
  if (!isFilledText(text, MAX_TEXT)) return refuse(about(`text must be 1 to ${MAX_TEXT} characters`));
  const startMs = parseNoticeTime(start);
  if (startMs === null) return refuse(about("start isn't an ISO-8601 time with a time zone"));
  const endMs = parseNoticeTime(end);
  if (endMs === null) return refuse(about("end isn't an ISO-8601 time with a time zone"));
  if (endMs <= startMs) return refuse(about("end is not after start"));
  if (endMs - startMs > MAX_DAYS * DAY_MS) return refuse(about(`end is more than ${MAX_DAYS} days after start`));
  if (targets !== undefined) {
    const problem = checkTargets(targets);
    if (problem) return refuse(about(problem));
  }

  const notice: Notice = {
    id,
    level: level as NoticeLevel,
    title: title,
    text: text,
    start: start as string,
    end: end as string,
  };
  if (targets !== undefined) notice.targets = keptTargets(targets as Record<string, unknown>);
  let actionProblem: string | null = null;
  if (action !== undefined) {
    const problem = checkAction(action, domains);
    if (problem) {
      actionProblem = about(problem);
    } else {
      const { kind, label, url } = action as Record<string, unknown>;
      notice.action = { kind: kind as NoticeActionKind, label: label as string };
      if (kind === "link") notice.action.url = url as string;
    }
  }
  return { notice, problem: null, actionProblem };
}

/** Checks the whole list, logging what is left out and what loses its button. */
export function acceptNotices(items: unknown, domains: readonly string[] = LINK_DOMAINS): Notice[] {
  const list = Array.isArray(items) ? items : [];
  const accepted: Notice[] = [];
  for (const item of list) {
    const { notice, problem, actionProblem } = checkNotice(item, domains);
    if (problem) console.warn(`[Notices] Left out: ${problem}`);
    if (actionProblem) console.warn(`[Notices] Shown without its button: ${actionProblem}`);
    if (notice) accepted.push(notice);
  }
  return accepted;
}
