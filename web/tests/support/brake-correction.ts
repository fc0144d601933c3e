import type { BrakeCorrection, BrakeMechanicalConfig } from "@/features/brake";

/** The standard brake as a server may send it: without spacers, it leaves `spacerMm` out. */
export const STANDARD_BRAKE = {
  BJ: 40,
  rod: 100,
  faceHeight: 200,
  faceTilt: 0,
  overallTilt: 0,
  preload: 50,
  maxFoot: 80,
  endStop: 20,
  springs: "HS",
  ptd: true,
  tieRodFitted: true,
};

/** A correction of a brake setup (the standard one unless given), its rest on its curve. */
export function brakeCorrection(modelVersion = "m7", config: Record<string, unknown> = STANDARD_BRAKE): BrakeCorrection {
  return {
    modelVersion,
    tableId: "std-brake",
    config: config as BrakeMechanicalConfig,
    loadCellKgf: { start: 0, step: 10 },
    footKgf: [2, 10, 30, 60],
    reach: { loadCellMaxKgf: 40, footMaxKgf: 60 },
    suggestedRange: { zeroFootKgf: 3, fullFootKgf: 50 },
    rest: { loadCellKgf: 5, footKgf: 6 },
  };
}
