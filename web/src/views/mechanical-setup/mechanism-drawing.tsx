/**
 * The side view of the mechanism in the drawn frame: the fixed part art placed by the solver's
 * render data. Server values reach the SVG only as attribute values (transforms, points).
 */
import { useId, type ReactNode } from "react";
import type { MechanicalConfig, PedalKind } from "@/features/configurator";
import { flagAt, mergeRender, pointAt, pointsAt, transformAt } from "@/features/mechanism";
import { isRecord, type JsonRecord } from "@/lib/records";
import { BRAKE_CLIPS, CAM_ART, CLUTCH_OFFSET, PART_ART, THREAD_LINES, type PartArt } from "./art";

interface Layer {
  group: string;
  /** Member paths whose transforms apply one after the other; none for a fixed layer. */
  paths: readonly (readonly string[])[];
  clip?: string;
  /** Drawn only while this flag path is true (or false, with `unless`). */
  when?: readonly string[];
  unless?: readonly string[];
}

type Item = Layer | { thread: readonly string[] } | { cam: true };

interface Segment {
  tilt: boolean;
  items: Item[];
  extras?: boolean;
}

const L = (group: string, ...paths: (readonly string[])[]): Layer => ({ group, paths });
const S = (name: string) => ["spring", name];

const BRAKE_SEGMENTS: Segment[] = [
  {
    tilt: true,
    items: [
      { ...L("gSpringMain1RedRear", S("main1Red")), when: S("firstSpringIsHard") },
      { ...L("gSpringMain1BlueRear", S("main1Blue")), unless: S("firstSpringIsHard") },
      { ...L("gSpringMain2RedRear", S("main2Red")), when: S("secondSpringIsHard") },
      { ...L("gSpringMain2BlueRear", S("main2Blue")), unless: S("secondSpringIsHard") },
      L("gSpringPTDRear", S("ptd")),
      L("gSpringRodArt", S("rod")),
      { ...L("gSpringThumbnut", S("nutSeat")), clip: "clipSpringNutSeat" },
      { ...L("gSpringLowerSep", S("lowerSeparator")), clip: "clipSpringLowerSep" },
      { ...L("gSpringPTDSpacer", S("ptdSpacer")), clip: "clipSpringPTDSpacer" },
      { ...L("gSpringMain1RedFront", S("main1Red")), when: S("firstSpringIsHard") },
      { ...L("gSpringMain1BlueFront", S("main1Blue")), unless: S("firstSpringIsHard") },
      { ...L("gSpringMain2RedFront", S("main2Red")), when: S("secondSpringIsHard") },
      { ...L("gSpringMain2BlueFront", S("main2Blue")), unless: S("secondSpringIsHard") },
      L("gSpringPTDFront", S("ptd")),
      { ...L("gSpringMainSep", S("mainSeparator")), clip: "clipSpringMainSep" },
      L("gSpringSeatLinearBearing", S("seatBearing")),
      { thread: ["tieRod", "leftThread"] },
      L("gTieLeftRod", ["tieRod", "leftRod"]),
      { ...L("gTieShortAdjuster", ["tieRod", "shortAdjuster"]), unless: ["tieRod", "useLongAdjuster"] },
      { thread: ["tieRod", "rightThread"] },
      { ...L("gTieLongAdjuster", ["tieRod", "longAdjuster"]), when: ["tieRod", "useLongAdjuster"] },
      L("gFaceRear", ["faceRear"], ["faceTilt"]),
      L("gArm", ["arm"]),
      L("gFaceFront", ["faceFront"]),
      L("gTieRightRodBehind", ["tieRod", "rightRod"]),
      L("gBellBehind", ["bellBehind"]),
      L("gSpringSeatLinearBearingFront", S("seatBearing")),
      L("gBase", ["base"]),
      L("gEndStop", ["endStop"]),
    ],
  },
  { tilt: false, items: [L("gFoot", ["base"])] },
  {
    tilt: true,
    extras: true,
    items: [L("gBaseFront", ["base"]), L("gBellFront", ["bellFront"]), L("gTieRightRodFront", ["tieRod", "rightRod"])],
  },
];

const THROTTLE_SEGMENTS: Segment[] = [
  {
    tilt: true,
    items: [
      L("gSpringRear", S("coil")),
      L("gSpringRodArt", S("rodArt")),
      L("gSpringThumbnut", S("thumbnut")),
      L("gSpringFront", S("coil")),
      L("gSpringSeatLinearBearing", S("seat")),
      L("gFaceRear", ["faceRearTilt"]),
      L("gArm", ["arm"]),
      L("gBase", ["base"]),
      L("gEndStop", ["endStop"]),
      L("gSpringSeatLinearBearingFront", S("seat")),
      L("gFaceFront", ["faceRivets"]),
      L("gSpringPivotScrew", S("pivotScrew")),
    ],
  },
  { tilt: false, items: [L("gFoot", ["base"])] },
  { tilt: true, extras: true, items: [L("gBaseFront", ["base"])] },
];

const CLUTCH_SEGMENTS: Segment[] = [
  {
    tilt: true,
    items: [
      L("gTieUpperRod", ["tieRod", "upper"]),
      { thread: ["tieRod", "thread"] },
      L("gTieLowerRod", ["tieRod", "lower"]),
      L("gFaceRear", ["pedalMotion"], ["faceHeight"], ["faceRearTilt"]),
      L("gArm", ["pedalMotion"]),
      L("gFaceFront", ["pedalMotion"], ["faceHeight"]),
      { ...L("gSpringLightRear", S("lightSpring")), when: S("lightVisible") },
      { ...L("gSpringDarkRear", S("darkSpring")), when: S("darkVisible") },
      L("gSpringRodArt", S("rodArt")),
      L("gSpringThumbnut", S("thumbnut")),
      { ...L("gSpringLightFront", S("lightSpring")), when: S("lightVisible") },
      { ...L("gSpringDarkFront", S("darkSpring")), when: S("darkVisible") },
      L("gSpringSeatLinearBearing", S("seatFront")),
      { cam: true },
      L("gBase"),
      L("gEndStop", ["endStop"]),
      L("gTieUpperRodFront", ["tieRod", "upperFrontTop"]),
    ],
  },
  { tilt: false, items: [L("gFoot")] },
  { tilt: true, extras: true, items: [L("gBaseFront"), L("gSpringSeatLinearBearingFront", S("seatFront"))] },
];

const SEGMENTS: Record<PedalKind, Segment[]> = { brake: BRAKE_SEGMENTS, throttle: THROTTLE_SEGMENTS, clutch: CLUTCH_SEGMENTS };

function outlineClass(group: string): string {
  if (/^gSpringMain\dRed/.test(group)) return "ms-part ms-red";
  if (/^gSpringMain\dBlue/.test(group)) return "ms-part ms-blue";
  if (group.startsWith("gSpringDark")) return "ms-part ms-dark";
  if (group.startsWith("gSpringLight")) return "ms-part ms-light";
  return "ms-part";
}

/**
 * A layer's transform, the member transforms one after the other; null when one is missing. A
 * fixed layer (the clutch's base plate, feet and front base) has no member and no transform.
 */
function layerTransform(render: JsonRecord, paths: readonly (readonly string[])[]): string | null {
  if (paths.length === 0) return "";
  const parts: string[] = [];
  for (const path of paths) {
    const t = transformAt(render, path);
    if (t === null) return null;
    parts.push(t);
  }
  return parts.join(" ");
}

function Part({ art, group, transform, clip, faded }: { art: PartArt; group: string; transform: string; clip?: string; faded?: boolean }) {
  return (
    <g data-group={group} transform={transform || undefined} clipPath={clip ? `url(#${clip})` : undefined}>
      {art.outline && <path className={outlineClass(group)} d={art.outline} fillRule="evenodd" fillOpacity={faded ? 0.5 : undefined} />}
      {art.decor && <path className="ms-decor" d={art.decor} />}
    </g>
  );
}

export interface MechanismDrawingProps {
  pedal: PedalKind;
  staticRender: unknown;
  frame: JsonRecord | null;
  config: MechanicalConfig;
  large?: boolean;
  transparent?: boolean;
}

export function MechanismDrawing({ pedal, staticRender, frame, config, large = false, transparent = false }: MechanismDrawingProps) {
  const prefix = useId().replace(/:/g, "");
  const render = mergeRender(staticRender, frame?.render);
  const flags = isRecord(frame?.flags) ? frame.flags : {};
  const art = PART_ART[pedal];
  const tilt = transformAt(render, ["overallTilt"]) ?? "";
  const clipId = (name: string) => `${prefix}-${name}`;

  const item = (entry: Item, key: number): ReactNode => {
    if ("thread" in entry) {
      const t = transformAt(render, entry.thread);
      return t === null ? null : <path key={key} className="ms-thread" d={THREAD_LINES} transform={t} />;
    }
    if ("cam" in entry) {
      const profile = typeof config.profile === "string" && Object.hasOwn(CAM_ART, config.profile) ? CAM_ART[config.profile] : null;
      return profile ? <Part key={key} art={profile} group="gCam" transform="" /> : null;
    }
    if (entry.when && !flagAt(render, entry.when)) return null;
    if (entry.unless && flagAt(render, entry.unless)) return null;
    const partArt = art[entry.group];
    const transform = layerTransform(render, entry.paths);
    if (!partArt || !partArt.outline && !partArt.decor || transform === null) return null;
    const faded = transparent && pedal === "clutch" && (entry.group === "gBase" || entry.group === "gFoot");
    return <Part key={key} art={partArt} group={entry.group} transform={transform} clip={entry.clip ? clipId(entry.clip) : undefined} faded={faded} />;
  };

  const extras = (): ReactNode[] => {
    const out: ReactNode[] = [];
    const boxes = pedal === "brake" ? [S("warningBoxes").concat("spring1"), S("warningBoxes").concat("spring2")] : [S("warningBox")];
    boxes.forEach((path, i) => {
      const points = pointsAt(render, path);
      if (points) out.push(<polygon key={`box${i}`} className="ms-warning" points={points} />);
    });
    if (pedal === "brake") {
      const j = pointAt(render, ["pivotJ"]);
      const s = pointAt(render, ["pivotS"]);
      if (j && flags.clearanceSafe === false) out.push(<circle key="j" className="ms-warning" cx={j.x} cy={j.y} r={6} />);
      if (s && flags.atMechanicalLimit === true) out.push(<circle key="s" className="ms-warning" cx={s.x} cy={s.y} r={6} />);
    }
    return out;
  };

  const composition = SEGMENTS[pedal].map((segment, i) => (
    <g key={i} transform={segment.tilt && tilt ? tilt : undefined}>
      {segment.items.map(item)}
      {segment.extras && extras()}
    </g>
  ));

  return (
    <svg
      className={large ? "ms-drawing ms-drawing-large" : "ms-drawing"}
      viewBox="-42.482 -236.3296 249.7 283.5982"
      role="img"
      aria-label="Pedal mechanism"
      data-testid={`${pedal}-drawing`}
    >
      {pedal === "brake" && (
        <defs>
          {Object.entries(BRAKE_CLIPS).map(([name, d]) => (
            <clipPath key={name} id={clipId(name)}>
              <path d={d} />
            </clipPath>
          ))}
        </defs>
      )}
      <g transform="scale(1,-1)">{pedal === "clutch" ? <g transform={CLUTCH_OFFSET}>{composition}</g> : composition}</g>
    </svg>
  );
}
