/**
 * The share operations: the back end's share commands with the page's checks around them. Each
 * answers a result and never rejects; a failure is a ShareFailure the dialogs put into words.
 */
import {
  buildProfileFile,
  profileFileText,
  readProfileFile,
  type ImportedProfile,
} from "@/features/profiles";
import {
  checkNewShare,
  checkShare,
  checkShareName,
  CURVE_KEYS,
  forgetShare,
  normaliseShareCode,
  NOT_A_CODE_TEXT,
  rememberShare,
  type RememberedShare,
  type Share,
  type ShareFailure,
  type ShareKind,
} from "@/features/shares/share-rules";
import { errorText, isShareError } from "@/lib/errors";
import { pageStorage, type KeyStore } from "@/lib/key-store";
import { invoke, type Invoke } from "@/lib/shell";

export type ShareResult<T> = { ok: true; value: T } | { ok: false; failure: ShareFailure };

/** What the operations reach the back end and the storage with; tests hand in their own. */
export interface ShareEnvironment {
  invoke: Invoke;
  storage: KeyStore;
  now: () => Date;
}

export const pageShareEnvironment: ShareEnvironment = { invoke, storage: pageStorage, now: () => new Date() };

const failed = (message: string): ShareFailure => ({ kind: "failed", message, retryAfter: null });

function failureOf(error: unknown): ShareFailure {
  if (isShareError(error)) {
    const retry = error.retryAfter;
    return { kind: error.kind, message: error.message, retryAfter: typeof retry === "number" ? retry : null };
  }
  return failed(errorText(error));
}

export async function sharesAvailable(env: ShareEnvironment = pageShareEnvironment): Promise<boolean> {
  try {
    return (await env.invoke("shares_available", {})) === true;
  } catch {
    return false;
  }
}

export async function createShare(
  kind: ShareKind,
  name: string,
  content: unknown,
  pedal: string | null = null,
  env: ShareEnvironment = pageShareEnvironment,
): Promise<ShareResult<RememberedShare>> {
  const checkedName = checkShareName(name);
  if (!checkedName.ok) return { ok: false, failure: { kind: "refused", message: checkedName.problem, retryAfter: null } };
  let answer: unknown;
  try {
    answer = await env.invoke("share_create", { kind, pedal, name: checkedName.value, content });
  } catch (error) {
    const failure = failureOf(error);
    console.warn(`[Share] Sharing a ${kind} failed: ${failure.message} (${failure.kind})`);
    return { ok: false, failure };
  }
  const made = checkNewShare(answer);
  if (!made.ok) {
    console.warn(`[Share] The server's answer to a new ${kind} share isn't one: ${made.problem}`);
    return { ok: false, failure: failed("the server's answer isn't a share") };
  }
  const remembered: RememberedShare = {
    code: made.value.code,
    deleteKey: made.value.deleteKey,
    expires: made.value.expires,
    kind,
    ...(pedal !== null ? { pedal } : {}),
    name: checkedName.value,
    sharedAt: env.now().toISOString(),
  };
  rememberShare(env.storage, remembered);
  console.info(`[Share] Shared a ${kind} as ${remembered.code}`);
  return { ok: true, value: remembered };
}

export async function openShare(text: string, env: ShareEnvironment = pageShareEnvironment): Promise<ShareResult<Share>> {
  const code = normaliseShareCode(text);
  if (code === null) return { ok: false, failure: { kind: "notFound", message: NOT_A_CODE_TEXT, retryAfter: null } };
  let answer: unknown;
  try {
    answer = await env.invoke("share_open", { code });
  } catch (error) {
    return { ok: false, failure: failureOf(error) };
  }
  const share = checkShare(answer);
  if (!share.ok) {
    console.warn(`[Share] What the server sent for ${code} isn't a share: ${share.problem}`);
    return { ok: false, failure: failed("what the server sent for this code isn't a valid share") };
  }
  return { ok: true, value: share.value };
}

export async function deleteShare(
  share: RememberedShare,
  env: ShareEnvironment = pageShareEnvironment,
): Promise<ShareResult<null>> {
  try {
    await env.invoke("share_delete", { code: share.code, deleteKey: share.deleteKey });
  } catch (error) {
    const failure = failureOf(error);
    // The delete key stays out of every log line: it is all it takes to delete the share.
    console.warn(`[Share] Deleting ${share.code} failed: ${failure.message} (${failure.kind})`);
    return { ok: false, failure };
  }
  forgetShare(env.storage, share.code);
  console.info(`[Share] Deleted ${share.code}`);
  return { ok: true, value: null };
}

/**
 * An opened curve share as an imported profile: written as a profile file and read back with
 * the file reader, so that every check of a file applies to it too.
 */
export function shareToImportedProfile(share: Share): { ok: true; profile: ImportedProfile } | { ok: false; problem: string } {
  if (share.kind !== "profile") return { ok: false, problem: "This code is a Mechanical Setup, not a profile." };
  const curves = (share.content as { curves: Record<string, number[]> }).curves;
  const byIndex = Object.fromEntries(CURVE_KEYS.map((key, i) => [i, curves[key]]).filter(([, c]) => c !== undefined));
  const file = buildProfileFile({
    name: share.name,
    createdAt: new Date(share.sharedAt),
    curves: byIndex,
    config: null,
    includeCurves: [curves.clutch !== undefined, curves.brake !== undefined, curves.throttle !== undefined],
    includeCalibrations: [false, false, false],
    pedalUid: null,
    firmwareVersion: null,
  });
  const read = readProfileFile(profileFileText(file));
  if (!read.ok) return read;
  return { ok: true, profile: { ...read.profile, config: {} } };
}

// Mechanical setups, for the Mechanical Setup page.

let seenModelVersion: string | null = null;

/** The configurator server's model version as the Mechanical Setup page last saw it. */
export function setSeenModelVersion(version: string | null): void {
  seenModelVersion = version;
}

export function wrongPedalNote(share: Share, currentPedal: string): string | null {
  if (share.kind !== "mechanical-setup" || !share.pedal || share.pedal === currentPedal) return null;
  return `This code is a ${share.pedal} setup.`;
}

export function olderModelNote(share: Share): string | null {
  if (share.kind !== "mechanical-setup" || !share.modelVersion || seenModelVersion === null) return null;
  return share.modelVersion === seenModelVersion ? null : "Made with an older model: some settings may have changed.";
}

/** Hands a mechanical setup to the Mechanical Setup page: its pedal's tab first, then the share. */
export function handShareToMechanicalSetup(share: Share, target: EventTarget = window): void {
  if (share.kind !== "mechanical-setup" || !share.pedal) return;
  target.dispatchEvent(new CustomEvent("hvn:show-pedal-tab", { detail: { pedal: share.pedal } }));
  target.dispatchEvent(new CustomEvent("hvn:shared-setup", { detail: { pedal: share.pedal, item: share } }));
}
