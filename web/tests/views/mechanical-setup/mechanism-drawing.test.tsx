// The mechanism drawing: every layer of each pedal in its drawing order, the fixed layers of the
// clutch (its base plate, feet and front base) included, and the clutch's "Transparent" choice.
import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { PedalKind } from "@/features/configurator";
import { CLUTCH_OFFSET, PART_ART } from "@/views/mechanical-setup/art";
import { MechanismDrawing } from "@/views/mechanical-setup/mechanism-drawing";

const M = [1, 0, 0, 1, 0, 0];

/** Placement data with every member each pedal's layers read, and the given flags. */
function renderData(pedal: PedalKind, flags: Record<string, boolean>) {
  if (pedal === "brake") {
    return {
      overallTilt: M,
      base: M,
      endStop: M,
      arm: M,
      faceRear: M,
      faceTilt: M,
      faceFront: M,
      bellBehind: M,
      bellFront: M,
      tieRod: { leftRod: M, rightRod: M, shortAdjuster: M, longAdjuster: M, useLongAdjuster: flags.long, leftThread: M, rightThread: M },
      spring: {
        firstSpringIsHard: flags.hard,
        secondSpringIsHard: !flags.hard,
        main1Red: M,
        main1Blue: M,
        main2Red: M,
        main2Blue: M,
        ptd: M,
        rod: M,
        nutSeat: M,
        lowerSeparator: M,
        ptdSpacer: M,
        mainSeparator: M,
        seatBearing: M,
      },
    };
  }
  if (pedal === "throttle") {
    return {
      overallTilt: M,
      base: M,
      endStop: M,
      arm: M,
      faceRearTilt: M,
      faceRivets: M,
      spring: { coil: M, rodArt: M, thumbnut: M, seat: M, pivotScrew: M },
    };
  }
  // The clutch's base, feet and front base are fixed: nothing in the placement data names them.
  return {
    overallTilt: M,
    pedalMotion: M,
    faceHeight: M,
    faceRearTilt: M,
    endStop: M,
    tieRod: { upper: M, lower: M, upperFrontTop: M, thread: M },
    spring: { lightVisible: flags.hard, darkVisible: !flags.hard, lightSpring: M, darkSpring: M, rodArt: M, thumbnut: M, seatFront: M },
  };
}

function drawnGroups(pedal: PedalKind, flags: Record<string, boolean>, config: Record<string, unknown> = {}, transparent = false) {
  const { container } = render(
    <MechanismDrawing pedal={pedal} staticRender={renderData(pedal, flags)} frame={null} config={{ profile: "Standard", ...config }} transparent={transparent} />,
  );
  return { container, groups: [...container.querySelectorAll("[data-group]")].map((g) => g.getAttribute("data-group")) };
}

// The layers of each pedal in drawing order (later ones cover earlier ones).
const BRAKE_LAYERS = [
  "gSpringMain1RedRear",
  "gSpringMain1BlueRear",
  "gSpringMain2RedRear",
  "gSpringMain2BlueRear",
  "gSpringPTDRear",
  "gSpringRodArt",
  "gSpringThumbnut",
  "gSpringLowerSep",
  "gSpringPTDSpacer",
  "gSpringMain1RedFront",
  "gSpringMain1BlueFront",
  "gSpringMain2RedFront",
  "gSpringMain2BlueFront",
  "gSpringPTDFront",
  "gSpringMainSep",
  "gSpringSeatLinearBearing",
  "gTieLeftRod",
  "gTieShortAdjuster",
  "gTieLongAdjuster",
  "gFaceRear",
  "gArm",
  "gFaceFront",
  "gTieRightRodBehind",
  "gBellBehind",
  "gSpringSeatLinearBearingFront",
  "gBase",
  "gEndStop",
  "gFoot",
  "gBaseFront",
  "gBellFront",
  "gTieRightRodFront",
];
const THROTTLE_LAYERS = [
  "gSpringRear",
  "gSpringRodArt",
  "gSpringThumbnut",
  "gSpringFront",
  "gSpringSeatLinearBearing",
  "gFaceRear",
  "gArm",
  "gBase",
  "gEndStop",
  "gSpringSeatLinearBearingFront",
  "gFaceFront",
  "gSpringPivotScrew",
  "gFoot",
  "gBaseFront",
];
const CLUTCH_LAYERS = [
  "gTieUpperRod",
  "gTieLowerRod",
  "gFaceRear",
  "gArm",
  "gFaceFront",
  "gSpringLightRear",
  "gSpringDarkRear",
  "gSpringRodArt",
  "gSpringThumbnut",
  "gSpringLightFront",
  "gSpringDarkFront",
  "gSpringSeatLinearBearing",
  "gCam",
  "gBase",
  "gEndStop",
  "gTieUpperRodFront",
  "gFoot",
  "gBaseFront",
  "gSpringSeatLinearBearingFront",
];

// Each layer drawn only under one state of a flag, and the flag state that hides it.
const HIDDEN_UNLESS: Record<string, { hard?: boolean; long?: boolean }> = {
  gSpringMain1RedRear: { hard: true },
  gSpringMain1RedFront: { hard: true },
  gSpringMain2BlueRear: { hard: true },
  gSpringMain2BlueFront: { hard: true },
  gSpringMain1BlueRear: { hard: false },
  gSpringMain1BlueFront: { hard: false },
  gSpringMain2RedRear: { hard: false },
  gSpringMain2RedFront: { hard: false },
  gTieLongAdjuster: { long: true },
  gTieShortAdjuster: { long: false },
  gSpringLightRear: { hard: true },
  gSpringLightFront: { hard: true },
  gSpringDarkRear: { hard: false },
  gSpringDarkFront: { hard: false },
};

/** The layers of a list drawn under the given flags, in their order. */
function expected(layers: string[], flags: { hard: boolean; long: boolean }) {
  return layers.filter((group) => {
    const only = HIDDEN_UNLESS[group];
    return !only || Object.entries(only).every(([flag, state]) => flags[flag as "hard" | "long"] === state);
  });
}

describe("the mechanism drawing", () => {
  const table: [PedalKind, string[]][] = [
    ["brake", BRAKE_LAYERS],
    ["throttle", THROTTLE_LAYERS],
    ["clutch", CLUTCH_LAYERS],
  ];
  it.each(table)("draws every layer of the %s in its order, fixed layers included", (pedal, layers) => {
    const seen = new Set<string>();
    for (const hard of [true, false]) {
      for (const long of [true, false]) {
        const { groups, container } = drawnGroups(pedal, { hard, long });
        expect(groups).toEqual(expected(layers, { hard, long }));
        groups.forEach((g) => seen.add(g as string));
        container.remove();
      }
    }
    expect([...seen].sort()).toEqual([...layers].sort());
  });

  it("draws the clutch's base plate and feet half transparent with Transparent, and only those", () => {
    const opacities = (transparent: boolean) => {
      const { container } = drawnGroups("clutch", { hard: true, long: false }, {}, transparent);
      const out: Record<string, string | null> = {};
      for (const g of container.querySelectorAll("[data-group]")) {
        out[g.getAttribute("data-group") as string] = g.querySelector("path.ms-part")?.getAttribute("fill-opacity") ?? null;
      }
      container.remove();
      return out;
    };
    const solid = opacities(false);
    const faded = opacities(true);
    expect(solid.gBase).toBeNull();
    expect(solid.gFoot).toBeNull();
    expect(faded.gBase).toBe("0.5");
    expect(faded.gFoot).toBe("0.5");
    // Everything else looks the same either way.
    const others = (o: Record<string, string | null>) => Object.entries(o).filter(([g]) => g !== "gBase" && g !== "gFoot");
    expect(others(faded)).toEqual(others(solid));
    expect(others(solid).every(([, opacity]) => opacity === null)).toBe(true);
  });

  it("keeps the clutch's fixed layers inside the drawing", () => {
    // The view box "-42.482 -236.3296 249.7 283.5982", drawn with y up.
    const [left, top, width, height] = [-42.482, -236.3296, 249.7, 283.5982];
    const shift = /^translate\((-?[\d.]+) (-?[\d.]+)\)$/.exec(CLUTCH_OFFSET);
    expect(shift).not.toBeNull();
    const [dx, dy] = [Number(shift?.[1]), Number(shift?.[2])];
    for (const group of ["gBase", "gFoot", "gBaseFront"]) {
      const numbers = (PART_ART.clutch[group]?.outline.match(/-?[\d.]+/g) ?? []).map(Number);
      expect(numbers.length).toBeGreaterThan(0);
      for (let i = 0; i < numbers.length; i += 2) {
        const x = (numbers[i] as number) + dx;
        const y = -((numbers[i + 1] as number) + dy);
        expect(x, group).toBeGreaterThanOrEqual(left);
        expect(x, group).toBeLessThanOrEqual(left + width);
        expect(y, group).toBeGreaterThanOrEqual(top);
        expect(y, group).toBeLessThanOrEqual(top + height);
      }
    }
  });

  it("draws a fixed layer without a transform of its own", () => {
    const { container } = drawnGroups("clutch", { hard: true, long: false });
    for (const group of ["gBase", "gFoot", "gBaseFront"]) {
      expect(container.querySelector(`[data-group="${group}"]`)?.hasAttribute("transform")).toBe(false);
    }
  });
});
