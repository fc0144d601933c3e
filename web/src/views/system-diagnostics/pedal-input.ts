/** How the pedal turns its load cells' signal into readings: the response presets and the reference. */
import type { InputResponse, ReadingReference } from "@/lib/shell";

export type { InputResponse, ReadingReference };

export interface ResponsePreset {
  preset: 0 | 1 | 2;
  name: string;
  summary: string;
  updatesPerSecond: number;
  delay: string;
  filterOrder: number;
  filterFs: number;
}

export const RESPONSE_PRESETS: readonly ResponsePreset[] = [
  {
    preset: 0,
    name: "Fast",
    summary: "The lowest delay, for when every millisecond counts. A little more jitter while the pedal rests.",
    updatesPerSecond: 1000,
    delay: "~2-3 ms",
    filterOrder: 4,
    filterFs: 1,
  },
  {
    preset: 1,
    name: "Balanced",
    summary: "Low delay and a steady signal. Recommended for most drivers.",
    updatesPerSecond: 720,
    delay: "~4 ms",
    filterOrder: 4,
    filterFs: 2,
  },
  {
    preset: 2,
    name: "Smooth",
    summary: "The steadiest signal, with the filter of earlier firmware. For rigs where the inputs look nervous.",
    updatesPerSecond: 160,
    delay: "~10-15 ms",
    filterOrder: 3,
    filterFs: 13,
  },
];

export const CUSTOM_PRESET = 255;
export const PRESET_AVERAGE = [4, 4, 4] as const;
export const READ_BACK_DELAY_MS = 30;
export const REFERENCE_POLL_MS = 5_000;
export const INPUT_RESPONSE_SINCE = "1.2.0";

const CHANNELS = ["Clutch", "Brake", "Throttle"] as const;

export function responseName(preset: number): string {
  if (preset === CUSTOM_PRESET) return "Custom";
  return RESPONSE_PRESETS.find((p) => p.preset === preset)?.name ?? `Unknown (${preset})`;
}

/** "sinc4 FS 2, average 4 / 4 / 4 (clutch / brake / throttle)". */
export function describeResponse(r: InputResponse): string {
  const channels = CHANNELS.map((c) => c.toLowerCase()).join(" / ");
  return `sinc${r.filterOrder} FS ${r.filterFs}, average ${r.average.join(" / ")} (${channels})`;
}

/** What a preset is written as. */
export function presetResponse(preset: ResponsePreset): InputResponse {
  return { preset: preset.preset, filterOrder: preset.filterOrder, filterFs: preset.filterFs, average: [...PRESET_AVERAGE] };
}

/** Whether the pedal kept what was written: presets compare by number, custom ones by their values. */
export function sameResponse(wanted: InputResponse, read: InputResponse): boolean {
  if (wanted.preset !== CUSTOM_PRESET || read.preset !== CUSTOM_PRESET) return wanted.preset === read.preset;
  return (
    wanted.filterOrder === read.filterOrder &&
    wanted.filterFs === read.filterFs &&
    [0, 1, 2].every((i) => wanted.average[i] === read.average[i])
  );
}

export const REFERENCE_STATES: Record<number, string> = {
  0: "not measured yet",
  1: "not needed (1.1.0's filter)",
  2: "measured",
  3: "bench values",
};

export function referenceStateName(state: number): string {
  return REFERENCE_STATES[state] ?? `unknown (${state})`;
}

/** States 1 and 2 do not change while the pedal runs. */
export function isFinalReferenceState(state: number): boolean {
  return state === 1 || state === 2;
}

/** "State 2 (measured), offsets Clutch 12 / Brake -4 / Throttle 0". */
export function describeReference(ref: ReadingReference): string {
  const offsets = CHANNELS.map((name, i) => `${name} ${ref.offsets[i] ?? "?"}`).join(" / ");
  return `State ${ref.state} (${referenceStateName(ref.state)}), offsets ${offsets}`;
}
