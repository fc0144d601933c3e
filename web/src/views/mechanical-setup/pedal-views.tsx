/** The throttle and clutch views: the live pedal's input fraction moves the travel up to the end-stop. */
import { useMemo } from "react";
import { positionBetween } from "@/features/brake";
import type { MechanicalConfig } from "@/features/configurator";
import { useMechanismSession } from "@/features/mechanism";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import { isFiniteNumber } from "@/lib/records";
import { PedalView, type MechanismViewProps } from "./pedal-view";

const liveNote = (config: MechanicalConfig) =>
  `Following your pedal: its input before the response curve, 0 to 100 %, moves it from 0° to the travel end-stop (${isFiniteNumber(config.endStop) ? config.endStop.toFixed(1) : "—"}°).`;

function SimpleView({ pedal, ...props }: MechanismViewProps & { pedal: "throttle" | "clutch" }) {
  const { config: calibration } = useTelemetry();
  const { rawValues } = useLiveTelemetry();
  const following = props.liveOn && props.liveUsable && props.visible && calibration !== null;
  const fraction =
    following && calibration
      ? pedal === "throttle"
        ? positionBetween(rawValues.ch3, calibration.ch3_offset, calibration.ch3_scale)
        : positionBetween(rawValues.ch1, calibration.ch1_offset, calibration.ch1_scale)
      : null;
  const liveTravel = useMemo(
    () => (fraction === null ? undefined : (config: MechanicalConfig) => (isFiniteNumber(config.endStop) ? fraction * config.endStop : null)),
    [fraction],
  );
  const session = useMechanismSession(pedal, props.description.defaults, props.client, liveTravel);
  return <PedalView pedal={pedal} session={session} following={following} liveNote={liveNote(session.config)} {...props} />;
}

export const ThrottleMechanismView = (props: MechanismViewProps) => <SimpleView pedal="throttle" {...props} />;
export const ClutchMechanismView = (props: MechanismViewProps) => <SimpleView pedal="clutch" {...props} />;
