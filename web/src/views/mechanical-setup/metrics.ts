/** The metric cards, status lines, badges and notes of the three pedal views. */
import type { PedalKind } from "@/features/configurator";
import { travelText } from "@/features/mechanism";
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";

export interface Metric {
  label: string;
  value: string;
  status?: string;
  danger?: boolean;
  statusDanger?: boolean;
}

const fixed = (value: unknown, digits: number, unit: string) => (isFiniteNumber(value) ? `${value.toFixed(digits)} ${unit}` : "—");
const flagsOf = (frame: JsonRecord | null) => (isRecord(frame?.flags) ? frame.flags : null);
const summaryOf = (response: JsonRecord | null) => (isRecord(response?.summary) ? response.summary : {});

export function brakeStatus(frame: JsonRecord | null): string {
  const flags = flagsOf(frame);
  if (!flags) return "—";
  if (flags.validGeometry === false) return "Linkage geometry limit reached";
  if (flags.clearanceSafe === false) return "Spring & bell-crank collision";
  if (flags.atMechanicalLimit === true) return "Bell-crank travel collision";
  if (flags.springSafe === false) return "Blue-spring force overload";
  if (flags.loadCellSafe === false) return "Load-cell force limit";
  return "Valid geometry";
}

export function clutchStatus(response: JsonRecord | null): string {
  if (!response) return "—";
  if (response.validGeometry === true) return summaryOf(response).tieRodCollision === true ? "Possible tie-rod collision" : "Valid geometry";
  return typeof response.reason === "string" && response.reason ? response.reason : "Invalid geometry";
}

export const statusIsDanger = (status: string) => status !== "Valid geometry" && status !== "—";

export interface MetricInputs {
  pedal: PedalKind;
  response: JsonRecord | null;
  frame: JsonRecord | null;
  travel: number;
  radius: number | null;
  /** Brake at rest under live preview: spring and foot force from the sensor. */
  restOverride?: { springN: number; footKgf: number; status?: string } | null;
}

export function metricsOf({ pedal, response, frame, travel, radius, restOverride }: MetricInputs): Metric[] {
  const flags = flagsOf(frame) ?? {};
  const text = response ? travelText(travel, radius) : "—";
  if (pedal === "brake") {
    const status = brakeStatus(frame);
    return [
      {
        label: "Foot force at current angle",
        value: restOverride ? fixed(restOverride.footKgf, 1, "kgf") : fixed(frame?.footKgf, 1, "kgf"),
        danger: flags.springSafe === false,
      },
      {
        label: "Spring force",
        value: restOverride ? fixed(restOverride.springN, 0, "N") : fixed(frame?.springForceN, 0, "N"),
        status: restOverride?.status,
      },
      { label: "Pedal travel", value: text, status, statusDanger: statusIsDanger(status) },
      {
        label: "Tie-rod clearance",
        value: fixed(summaryOf(response).clearanceGapMm, 2, "mm"),
        danger: flags.clearanceSafe === false,
      },
    ];
  }
  const overload = flags.springOverload === true;
  const status = pedal === "clutch" ? clutchStatus(response) : response ? "Valid geometry" : "—";
  return [
    { label: "Foot force at current angle", value: fixed(frame?.footKgf, 1, "kgf"), danger: overload },
    { label: "Spring force", value: fixed(frame?.springForceN, 0, "N") },
    { label: "Pedal travel", value: text, status, statusDanger: statusIsDanger(status) },
    {
      label: "Spring compression",
      value: fixed(frame?.compressionMm, 1, "mm"),
      danger: overload,
      status: overload ? "Spring force overload" : undefined,
      statusDanger: overload,
    },
  ];
}

export function badgeOf(pedal: PedalKind, response: JsonRecord | null, config: JsonRecord, radius: number | null): string {
  const summary = summaryOf(response);
  if (pedal === "clutch") {
    const peak = isRecord(summary.peak) ? summary.peak : null;
    return peak && isFiniteNumber(peak.footKgf) ? `Peak ${peak.footKgf.toFixed(1)} kgf @ ${travelText(peak.travelDeg, radius)}` : "";
  }
  if (pedal !== "brake" || !response) return "";
  let badge: string;
  if (config.ptd === true) {
    const end = summary.ptdEndDeg;
    if (end === null || end === undefined) badge = "Pad gap stays open";
    else if (isFiniteNumber(end) && end <= 0) badge = `Pad gap closed at ${travelText(0, radius)}`;
    else badge = `Pad gap closes at ~${travelText(end, radius)}`;
  } else badge = "No pad gap stage";
  const firm = isRecord(summary.spacerFirm) ? summary.spacerFirm : null;
  if (firm && isFiniteNumber(firm.travelDeg) && firm.travelDeg > 0) badge += ` · firm at ~${travelText(firm.travelDeg, radius)}`;
  return badge;
}

/** Upper case, except the units "kgf" and "mm". */
export const badgeCase = (text: string) =>
  text
    .split(/(\bkgf\b|\bmm\b)/)
    .map((part, i) => (i % 2 === 1 ? part : part.toUpperCase()))
    .join("");

export const TRAVEL_NOTES: Record<PedalKind, string> = {
  throttle: "Light red: beyond the current travel end-stop. Dark red: spring overload.",
  clutch: "Red: beyond the current travel limit (end-stop or cam track).",
  brake:
    "Dark red: collisions, spring overload, or travel past the current limit (end stop, bell-crank stop or the 100 % point of Foot force range). Light red: more than 150 kgf foot force.",
};
