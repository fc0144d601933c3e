/** What System & Diagnostics asks of the back end for support: whether diagnostics can be sent, and the licence notices. */
import { invoke as pageInvoke, type Invoke } from "@/lib/shell";

/** True when this build can send diagnostics; anything but true reads as false. */
export async function canSendDiagnostics(invoke: Invoke = pageInvoke): Promise<boolean> {
  const answer: { available?: unknown } | null = await invoke("support_status");
  return answer?.available === true;
}

/** Opens the third-party licence notices with the system's default handler. */
export async function openThirdPartyNotices(invoke: Invoke = pageInvoke): Promise<void> {
  await invoke("open_third_party_notices");
}
