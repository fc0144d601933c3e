/** Foot force mode's table for a brake setup and where its source is remembered. */
import {
  BRAKE_LINEARIZATION_SOURCES_KEY,
  buildFootForceTable,
  COUNTS_PER_KG,
  fromModelLoadCell,
  readLinearizationSources,
  sameBuild,
  sameTable,
  TABLE_POINTS,
  writeJson,
  type BrakeCorrection,
  type BrakeLinearization,
} from "@/features/brake";
import type { KeyStore } from "@/lib/key-store";
import { isRecord, type JsonRecord } from "@/lib/records";

export function footForceTableFor(correction: BrakeCorrection | null): BrakeLinearization | null {
  if (!correction) return null;
  return buildFootForceTable(correction, COUNTS_PER_KG, TABLE_POINTS, fromModelLoadCell(correction, correction.rest.loadCellKgf, false));
}

export const sourceKeyOf = (tableId: number) => (tableId >>> 0).toString(16);

export interface TableMatch {
  enabled: boolean;
  sameTable: boolean;
  sameSetup: boolean;
  source: JsonRecord | null;
}

export function matchTable(
  storage: KeyStore,
  pedalTable: BrakeLinearization | null,
  setupTable: BrakeLinearization | null,
  correction: BrakeCorrection | null,
): TableMatch {
  const enabled = pedalTable?.enabled === true;
  const sources = enabled ? readLinearizationSources(storage) : {};
  const found = pedalTable ? sources[sourceKeyOf(pedalTable.tableId)] : undefined;
  const source = isRecord(found) ? found : null;
  const both = pedalTable !== null && setupTable !== null;
  const same = both && sameTable(pedalTable, setupTable);
  const sameSetup =
    both &&
    (pedalTable.tableId === setupTable.tableId ||
      (source !== null && isRecord(source.config) && correction !== null && sameBuild(source.config, correction.config)));
  return { enabled, sameTable: same, sameSetup, source };
}

/** Remembers which setup a table sent to the pedal was made for. */
export function rememberSource(storage: KeyStore, table: BrakeLinearization, correction: BrakeCorrection, now: Date): void {
  const sources = readLinearizationSources(storage);
  writeJson(storage, BRAKE_LINEARIZATION_SOURCES_KEY, {
    ...sources,
    [sourceKeyOf(table.tableId)]: { config: correction.config, modelVersion: correction.modelVersion, savedAt: now.toISOString() },
  });
}
