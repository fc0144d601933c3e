import type { CatalogueEntry, FirmwareCatalogueView } from "@/lib/shell";

export const FIRMWARE_1_3_0: Readonly<CatalogueEntry>;
export function firmwareCatalogue(entries: readonly CatalogueEntry[]): FirmwareCatalogueView;
