/**
 * "My setups": three named configurations per pedal in local storage, and the export file that
 * holds all three. Unreadable slots count as empty; a damaged file changes nothing.
 */
import type { MechanicalConfig, PedalKind } from "@/features/configurator";
import type { KeyStore } from "@/lib/key-store";
import { isRecord, type JsonRecord } from "@/lib/records";

export const SLOT_COUNT = 3;
/** The largest setups file read. */
export const MAX_IMPORT_BYTES = 10 * 1024 * 1024;
export const INVALID_FILE_TEXT = "Invalid file";

export interface SetupsFormat {
  prefix: string;
  formatName: string;
}

export const SETUPS_FORMATS: Record<PedalKind, SetupsFormat> = {
  brake: { prefix: "hvnBetaBrake", formatName: "HVN Brake Configurator Presets" },
  clutch: { prefix: "hvnBetaClutch", formatName: "HVN Clutch Configurator Presets" },
  throttle: { prefix: "hvnBetaThrottle", formatName: "HVN Throttle Configurator Presets" },
};

export const slotKey = (prefix: string, slot: number) => `${prefix}Preset${slot}`;
export const defaultName = (slot: number) => `Setup ${slot}`;
export const exportFileName = (prefix: string) => `${prefix}Presets.json`;

/** The slot's stored record, or null when it is empty or unreadable. */
export function readSlot(storage: KeyStore, prefix: string, slot: number): JsonRecord | null {
  try {
    const text = storage.getItem(slotKey(prefix, slot));
    if (!text) return null;
    const value = JSON.parse(text) as unknown;
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

/** The shown name of a slot's record; the older default "Preset {n}" reads "Setup {n}". */
export function shownName(record: JsonRecord | null, slot: number): string {
  const name = record?.name;
  if (typeof name !== "string" || name.trim() === "" || name === `Preset ${slot}`) return defaultName(slot);
  return name;
}

export const savedName = (typed: string, slot: number) => typed.trim() || defaultName(slot);

function write(storage: KeyStore, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // A refused save leaves nothing.
  }
}

export function saveSlot(storage: KeyStore, prefix: string, slot: number, name: string, settings: MechanicalConfig): void {
  write(storage, slotKey(prefix, slot), { name: savedName(name, slot), settings });
}

/** Renames a stored slot; an empty slot keeps nothing. */
export function renameSlot(storage: KeyStore, prefix: string, slot: number, typed: string): void {
  const record = readSlot(storage, prefix, slot);
  if (record) write(storage, slotKey(prefix, slot), { ...record, name: savedName(typed, slot) });
}

/** The export file's content; the page's JSON save writes it with an indent of two spaces. */
export function exportValue(storage: KeyStore, format: SetupsFormat) {
  const slots = Array.from({ length: SLOT_COUNT }, (_, i) => readSlot(storage, format.prefix, i + 1));
  return { format: format.formatName, version: 1, slots };
}

/**
 * Reads an export file into the three slots and answers their shown names, or null (nothing
 * changed) for a file that is not this pedal's setups.
 */
export function importText(storage: KeyStore, format: SetupsFormat, text: string): string[] | null {
  let value: unknown;
  try {
    value = JSON.parse(text) as unknown;
  } catch {
    return null;
  }
  if (!isRecord(value) || value.format !== format.formatName || !Array.isArray(value.slots)) return null;
  const slots = value.slots as unknown[];
  const names: string[] = [];
  for (let slot = 1; slot <= SLOT_COUNT; slot++) {
    const entry = slots[slot - 1];
    const key = slotKey(format.prefix, slot);
    if (isRecord(entry) && Object.hasOwn(entry, "settings")) {
      write(storage, key, entry);
      names.push(shownName(entry, slot));
    } else {
      try {
        storage.removeItem(key);
      } catch {
        // Nothing to remove then.
      }
      names.push(defaultName(slot));
    }
  }
  return names;
}
