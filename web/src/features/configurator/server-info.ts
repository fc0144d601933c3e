import { errorMessage } from "@/features/configurator/errors";
import { invoke, type ServerInfo } from "@/lib/shell";

/** The server the app talks to, as the back end's `server_info` answers it. */
export type { ServerInfo };

function checked(answer: unknown): ServerInfo {
  if (answer !== null && typeof answer === "object") {
    const { url, kind, problem } = answer as Record<string, unknown>;
    if ((kind === "remote" || kind === "none") && (url == null || typeof url === "string")) {
      return { url: url ?? null, kind, problem: typeof problem === "string" ? problem : null };
    }
  }
  throw new Error(`Unexpected server information ${JSON.stringify(answer)}`);
}

let pending: Promise<ServerInfo> | null = null;

/**
 * The page's one `server_info` call: every caller shares its answer. A failed call is
 * forgotten, so the next caller asks again; it resolves as "no server" with the failure text.
 */
export function getServerInfo(): Promise<ServerInfo> {
  if (pending) return pending;
  const attempt: Promise<ServerInfo> = invoke("server_info")
    .then(checked)
    .catch((error: unknown) => {
      if (pending === attempt) pending = null;
      return { url: null, kind: "none" as const, problem: errorMessage(error) };
    });
  pending = attempt;
  return attempt;
}

/** Forgets the stored answer (tests start each case afresh). */
export function forgetServerInfo(): void {
  pending = null;
}
