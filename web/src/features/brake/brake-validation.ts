/** Checks of the brake records the configurator server sends and the page keeps. */

import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";

/**
 * The optional fields of a brake configuration, each with what a missing one counts as: no
 * travel-limiting spacers. The one place the page reads them from, both when it compares builds
 * and when it keeps what a server answered.
 */
export const BRAKE_FIELD_DEFAULTS: Readonly<Record<string, number>> = { spacerMm: 0 };

const isMissing = (config: JsonRecord, field: string) => !Object.hasOwn(config, field) || config[field] === undefined;

/** A field of a brake configuration as it counts: a missing optional field is its default. */
export function brakeFieldOf(config: JsonRecord, field: string): unknown {
  return isMissing(config, field) && Object.hasOwn(BRAKE_FIELD_DEFAULTS, field) ? BRAKE_FIELD_DEFAULTS[field] : config[field];
}

/** Completes a brake configuration in place: every missing optional field gets its default. */
export function completeBrakeConfig<T extends JsonRecord>(config: T): T {
  for (const [field, value] of Object.entries(BRAKE_FIELD_DEFAULTS)) {
    if (isMissing(config, field)) (config as JsonRecord)[field] = value;
  }
  return config;
}

const BRAKE_NUMBERS = ["BJ", "rod", "faceHeight", "faceTilt", "overallTilt", "preload", "maxFoot", "endStop"] as const;

/** The brake's mechanical configuration as the server's answers must carry it (spacers aside). */
export function isBrakeMechanicalConfig(value: unknown): boolean {
  return (
    isRecord(value) &&
    BRAKE_NUMBERS.every((field) => isFiniteNumber(value[field])) &&
    typeof value.springs === "string" &&
    typeof value.ptd === "boolean" &&
    typeof value.tieRodFitted === "boolean"
  );
}

function hasFiniteFields(value: unknown, fields: readonly string[]): boolean {
  return isRecord(value) && fields.every((field) => isFiniteNumber(value[field]));
}

/** At least two finite numbers, each above the one before. */
export function isStrictlyIncreasing(value: unknown): value is number[] {
  if (!Array.isArray(value) || value.length < 2) return false;
  for (let i = 0; i < value.length; i++) {
    const v: unknown = value[i];
    if (!isFiniteNumber(v)) return false;
    if (i > 0 && v <= (value[i - 1] as number)) return false;
  }
  return true;
}

/** The relation between load-cell force and foot force for one brake setup. */
export function isBrakeCorrection(value: unknown): boolean {
  if (!isRecord(value)) return false;
  const loadCell = value.loadCellKgf;
  return (
    typeof value.modelVersion === "string" &&
    typeof value.tableId === "string" &&
    isBrakeMechanicalConfig(value.config) &&
    hasFiniteFields(loadCell, ["start", "step"]) &&
    ((loadCell as JsonRecord).step as number) > 0 &&
    isStrictlyIncreasing(value.footKgf) &&
    hasFiniteFields(value.reach, ["loadCellMaxKgf", "footMaxKgf"]) &&
    hasFiniteFields(value.suggestedRange, ["zeroFootKgf", "fullFootKgf"]) &&
    hasFiniteFields(value.rest, ["loadCellKgf", "footKgf"])
  );
}
