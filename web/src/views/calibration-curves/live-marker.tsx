import { useImperativeHandle, useRef, type Ref } from "react";
import { isPedalReading } from "@/features/brake";
import { curveValueAt, outputFraction, type FootForce } from "@/features/calibration";
import { CURVE_TOP, percentText } from "@/features/curves";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import type { ChannelName } from "@/features/pedal";
import { markerLabelSpot, xOf, yOf } from "@/views/calibration-curves/curve-drawing";

export interface LiveMarkerHandle {
  /** Redraws the marker on another curve at once (during a drag, between renders). */
  redraw: (curve: readonly number[]) => void;
}

function place(curve: readonly number[], reading: number, offset: number, scale: number, foot: FootForce | null) {
  if (reading < offset) return { input: 0, output: curve[0] ?? 0 };
  const input = outputFraction(reading, offset, scale, foot);
  return { input, output: curveValueAt(curve, input) };
}

const LABEL_FONT = 3;
// The label's box in the drawing: a monospace character is 0.6 of the font size wide; the
// baseline sits at 0.8 of the box's height.
const LABEL_CHAR = 0.6 * LABEL_FONT;
const LABEL_HEIGHT = 1.05 * LABEL_FONT;
const LABEL_BASELINE = 0.8 * LABEL_FONT;

function geometryOf(
  curve: readonly number[],
  nodes: readonly number[],
  reading: number,
  offset: number,
  scale: number,
  foot: FootForce | null,
) {
  const { input, output } = place(curve, reading, offset, scale, foot);
  const x = input * 100;
  const y = yOf(output);
  const text = `OUT: ${percentText(output / CURVE_TOP)} IN: ${percentText(input)}`;
  const last = curve.length - 1;
  const handles = nodes.map((index) => ({ x: xOf(index, last), y: yOf(curve[index] ?? 0) }));
  const spot = markerLabelSpot({ x, y }, handles, { width: text.length * LABEL_CHAR, height: LABEL_HEIGHT });
  return { x, y, text, labelX: spot.x, labelY: spot.y + LABEL_BASELINE };
}

/** The amber dot where the pedal is now on the working curve, with its projections to the axes. */
export function LiveMarker({
  handle,
  channel,
  curve,
  nodes,
  offset,
  scale,
  foot,
}: {
  handle: Ref<LiveMarkerHandle>;
  channel: ChannelName;
  curve: readonly number[];
  /** The curve indices of the editor's nodes, which the label keeps clear of. */
  nodes: readonly number[];
  offset: number;
  scale: number;
  foot: FootForce | null;
}) {
  const { rawValues, rawReceived } = useLiveTelemetry();
  const { hasFeature } = useTelemetry();
  const reading = rawValues[channel];
  const group = useRef<SVGGElement>(null);
  const dot = useRef<SVGCircleElement>(null);
  const toX = useRef<SVGLineElement>(null);
  const toY = useRef<SVGLineElement>(null);
  const label = useRef<SVGTextElement>(null);
  const geometry = (on: readonly number[]) => geometryOf(on, nodes, reading, offset, scale, foot);

  useImperativeHandle(
    handle,
    () => ({
    redraw(on) {
      const g = geometryOf(on, nodes, reading, offset, scale, foot);
      dot.current?.setAttribute("cx", String(g.x));
      dot.current?.setAttribute("cy", String(g.y));
      toX.current?.setAttribute("x1", String(g.x));
      toX.current?.setAttribute("x2", String(g.x));
      toX.current?.setAttribute("y1", String(g.y));
      toY.current?.setAttribute("y1", String(g.y));
      toY.current?.setAttribute("y2", String(g.y));
      toY.current?.setAttribute("x2", String(g.x));
      if (label.current) {
        label.current.textContent = g.text;
        label.current.setAttribute("x", String(g.labelX));
        label.current.setAttribute("y", String(g.labelY));
      }
    },
    }),
    [reading, offset, scale, foot, nodes],
  );

  if (!isPedalReading(reading, hasFeature("lowReadingsDisconnect") && rawReceived)) return null;
  const g = geometry(curve);
  return (
    <g ref={group} data-testid="live-marker" pointerEvents="none">
      <line ref={toX} x1={g.x} x2={g.x} y1={g.y} y2={100} className="stroke-amber-500" strokeWidth={0.35} strokeDasharray="0.8 0.8" />
      <line ref={toY} x1={0} x2={g.x} y1={g.y} y2={g.y} className="stroke-amber-500" strokeWidth={0.35} strokeDasharray="0.8 0.8" />
      <circle ref={dot} cx={g.x} cy={g.y} r={1.6} className="fill-amber-500 stroke-background" strokeWidth={0.5} />
      <text ref={label} x={g.labelX} y={g.labelY} className="fill-amber-600 font-mono dark:fill-amber-400" fontSize={LABEL_FONT}>
        {g.text}
      </text>
    </g>
  );
}
