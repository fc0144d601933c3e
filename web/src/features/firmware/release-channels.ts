/** The user's choice of beta releases, which the firmware list and the application updates follow. */
import { invoke as pageInvoke, type Invoke, type ReleaseChannelsStatus } from "@/lib/shell";

/** Whether the choice can be made here, and the choice; anything but true reads as false. */
export async function readReleaseChannels(invoke: Invoke = pageInvoke): Promise<ReleaseChannelsStatus> {
  const answer: Partial<ReleaseChannelsStatus> | null = await invoke("release_channels_status");
  return { available: answer?.available === true, beta: answer?.beta === true };
}

export async function setBetaReleases(on: boolean, invoke: Invoke = pageInvoke): Promise<void> {
  await invoke("set_beta_releases", { on });
}
