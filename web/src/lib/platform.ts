import { invoke, type PlatformInfo, type PlatformOs } from "@/lib/shell";

export type { PlatformInfo, PlatformOs };

const ASSUMED: PlatformInfo = { os: "windows", steamos: false };

function checked(answer: unknown): PlatformInfo {
  if (answer !== null && typeof answer === "object") {
    const { os, steamos } = answer as Record<string, unknown>;
    if ((os === "windows" || os === "linux" || os === "macos") && typeof steamos === "boolean") {
      return { os, steamos };
    }
  }
  throw new Error(`Unexpected platform report ${JSON.stringify(answer)}`);
}

let platform: Promise<PlatformInfo> | null = null;

/** The platform report, asked once per page load; every caller shares the same promise. */
export function loadPlatformInfo(): Promise<PlatformInfo> {
  platform ??= invoke("platform_info")
    .then(checked)
    .catch((error: unknown) => {
      console.warn("[Platform] Unknown, assuming Windows:", error);
      return { ...ASSUMED };
    });
  return platform;
}
