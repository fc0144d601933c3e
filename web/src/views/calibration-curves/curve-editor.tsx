import { RotateCcwIcon, XIcon } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { LabeledSwitch } from "@/components/ui/labeled-switch";
import { NumberField } from "@/components/ui/number-field";
import type { FootForce } from "@/features/calibration";
import {
  CURVE_TOP,
  DEFAULT_FACTOR,
  DEFAULT_NODE_COUNT,
  DEFAULT_SMOOTHING,
  FACTOR_MAX,
  FACTOR_MIN,
  isLinearCurve,
  isMovable,
  moveNode,
  NODE_COUNTS,
  nodeIndices,
  nudgeNode,
  percentText,
  PRESET_LABELS,
  presetCurve,
  sameCurve,
  SHAPED_PRESETS,
  SMOOTHING,
  valueAtHeight,
  curveAreaPath,
  curvePath,
  type EditOptions,
  type NodeCount,
  type Preset,
  type Smoothing,
} from "@/features/curves";
import type { ChannelName } from "@/features/pedal";
import { clamp } from "@/lib/number-text";
import { cn } from "@/lib/utils";
import { AXIS_TICKS, GRID, xOf, yOf } from "@/views/calibration-curves/curve-drawing";
import { LiveMarker, type LiveMarkerHandle } from "@/views/calibration-curves/live-marker";

export const CHANNEL_NAMES = ["Clutch", "Brake", "Throttle"] as const;
export const CHANNEL_KEYS: readonly ChannelName[] = ["ch1", "ch2", "ch3"];

/** The view box: the 0-100 drawing area with room around it for the axis labels. */
const PAD = 11;
const SIZE = 100 + 2 * PAD;

const SMOOTHING_LABELS: Record<Smoothing, string> = { off: "Off", low: "Low", medium: "Medium", high: "High" };

interface Drag {
  index: number;
  from: number[];
  latest: number[];
  frame: number | null;
}

export interface CurveEditorProps {
  channel: 0 | 1 | 2;
  points: number[];
  savedPoints: number[];
  onClose: () => void;
  onApply: (points: number[]) => void;
  offset: number;
  scale: number;
  foot: FootForce | null;
}

/** The full-screen editor of one response curve. Nothing leaves it but through "Apply to Config". */
export const CurveEditor = memo(function CurveEditor({ channel, points, savedPoints, onClose, onApply, offset, scale, foot }: CurveEditorProps) {
  const [working, setWorking] = useState<number[]>(() => [...points]);
  const [nodeCount, setNodeCount] = useState<NodeCount>(DEFAULT_NODE_COUNT);
  const [smoothing, setSmoothing] = useState<Smoothing>(DEFAULT_SMOOTHING);
  const [anchors, setAnchors] = useState(true);
  const [preset, setPreset] = useState<Preset>("custom");
  const [factor, setFactor] = useState(DEFAULT_FACTOR);
  const [focused, setFocused] = useState<number | null>(null);
  const [dragging, setDragging] = useState<number | null>(null);

  const nodes = useMemo(() => nodeIndices(nodeCount), [nodeCount]);
  const options: EditOptions = useMemo(() => ({ nodes, smoothing: SMOOTHING[smoothing], anchors }), [nodes, smoothing, anchors]);
  const name = CHANNEL_NAMES[channel];
  const changed = !sameCurve(working, savedPoints);

  const applyPreset = (next: Exclude<Preset, "custom">, k = factor) => {
    setPreset(next);
    setWorking(presetCurve(next, k, nodes));
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        data-testid="curve-editor"
        showCloseButton={false}
        className="inset-3 top-3 left-3 flex max-h-none w-auto max-w-none translate-x-0 translate-y-0 flex-col gap-3 p-4 sm:max-w-none"
        onEscapeKeyDown={(event) => {
          // Escape first ends a drag; only a second one closes the editor.
          if (dragging !== null) event.preventDefault();
        }}
      >
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div className="min-w-0">
            <DialogTitle className="font-russo text-xl">{name} Interpolation Editor</DialogTitle>
            <DialogDescription className="text-xs">Tip: Select a node & use Up/Down arrows to nudge</DialogDescription>
          </div>
          <div className="flex items-center gap-2">
            {changed && (
              <Button variant="outline" onClick={() => setWorking([...savedPoints])}>
                <RotateCcwIcon /> Revert Edits
              </Button>
            )}
            <Button onClick={() => onApply([...working])}>Apply to Config</Button>
            <Button variant="ghost" size="icon" aria-label="Close editor" onClick={onClose}>
              <XIcon />
            </Button>
          </div>
        </div>
        <div className="flex min-h-0 flex-1 gap-4">
          <aside className="flex w-56 shrink-0 flex-col gap-4 overflow-y-auto text-sm">
            <section className="flex flex-col gap-2">
              <h3 className="font-russo text-xs tracking-wide text-muted-foreground uppercase">Presets</h3>
              <div className="grid grid-cols-2 gap-1.5">
                {(Object.keys(PRESET_LABELS) as Exclude<Preset, "custom">[]).map((key) => (
                  <Button key={key} size="sm" variant={preset === key ? "default" : "outline"} aria-pressed={preset === key} onClick={() => applyPreset(key)}>
                    {PRESET_LABELS[key]}
                  </Button>
                ))}
              </div>
              <label className="flex items-center justify-between gap-2 text-xs">
                <span>Aggressiveness Factor</span>
                <NumberField
                  aria-label="Aggressiveness Factor"
                  value={factor}
                  min={FACTOR_MIN}
                  max={FACTOR_MAX}
                  step={0.1}
                  onValue={(value) => {
                    const k = clamp(value, FACTOR_MIN, FACTOR_MAX);
                    setFactor(k);
                    if (SHAPED_PRESETS.includes(preset)) applyPreset(preset as Exclude<Preset, "custom">, k);
                  }}
                />
              </label>
            </section>
            <section className="flex flex-col gap-2">
              <h3 className="font-russo text-xs tracking-wide text-muted-foreground uppercase">Control Nodes</h3>
              <div className="grid grid-cols-3 gap-1.5">
                {NODE_COUNTS.map((count) => (
                  <Button key={count} size="sm" variant={nodeCount === count ? "default" : "outline"} aria-pressed={nodeCount === count} onClick={() => setNodeCount(count)}>
                    {count} Pts
                  </Button>
                ))}
              </div>
            </section>
            <section className="flex flex-col gap-2">
              <h3 className="font-russo text-xs tracking-wide text-muted-foreground uppercase">Link Smoothing</h3>
              <div className="grid grid-cols-2 gap-1.5">
                {(Object.keys(SMOOTHING) as Smoothing[]).map((key) => (
                  <Button key={key} size="sm" variant={smoothing === key ? "default" : "outline"} aria-pressed={smoothing === key} onClick={() => setSmoothing(key)}>
                    {SMOOTHING_LABELS[key]}
                  </Button>
                ))}
              </div>
            </section>
            <LabeledSwitch label="Anchors" checked={anchors} onCheckedChange={setAnchors} title="Keep the end points where they are" />
          </aside>
          <CurveCanvas
            channel={channel}
            curve={working}
            saved={savedPoints}
            options={options}
            focused={focused}
            dragging={dragging}
            offset={offset}
            scale={scale}
            foot={foot}
            onFocusNode={setFocused}
            onDragNode={(index) => {
              setDragging(index);
              if (index !== null) {
                setFocused(index);
                setPreset("custom");
              }
            }}
            onCurve={(curve, manual) => {
              setWorking(curve);
              if (manual) setPreset("custom");
            }}
          />
        </div>
      </DialogContent>
    </Dialog>
  );
});

interface CanvasProps {
  channel: 0 | 1 | 2;
  curve: number[];
  saved: number[];
  options: EditOptions;
  focused: number | null;
  dragging: number | null;
  offset: number;
  scale: number;
  foot: FootForce | null;
  onFocusNode: (index: number | null) => void;
  onDragNode: (index: number | null) => void;
  /** A new working curve; `manual` for a nudge. */
  onCurve: (curve: number[], manual: boolean) => void;
}

/**
 * The drawing. A drag redraws the paths, the nodes, their labels and the live marker directly on
 * every pointer move, and hands the curve to React at most once per animation frame.
 */
const CurveCanvas = memo(function CurveCanvas({ channel, curve, saved, options, focused, dragging, offset, scale, foot, onFocusNode, onDragNode, onCurve }: CanvasProps) {
  const svg = useRef<SVGSVGElement>(null);
  const line = useRef<SVGPathElement>(null);
  const area = useRef<SVGPathElement>(null);
  const handles = useRef(new Map<number, SVGCircleElement>());
  const outLabel = useRef<SVGTextElement>(null);
  const inLabel = useRef<SVGTextElement>(null);
  const marker = useRef<LiveMarkerHandle>(null);
  const drag = useRef<Drag | null>(null);
  const last = curve.length - 1;

  useEffect(
    () => () => {
      if (drag.current?.frame != null) cancelAnimationFrame(drag.current.frame);
    },
    [],
  );

  const drawn = drag.current?.latest ?? curve;
  const labelled = dragging ?? focused;

  const redraw = (next: readonly number[], index: number) => {
    line.current?.setAttribute("d", curvePath(next));
    area.current?.setAttribute("d", curveAreaPath(next));
    for (const [i, circle] of handles.current) circle.setAttribute("cy", String(yOf(next[i] ?? 0)));
    const y = yOf(next[index] ?? 0);
    if (outLabel.current) {
      outLabel.current.textContent = percentText((next[index] ?? 0) / CURVE_TOP);
      outLabel.current.setAttribute("y", String(y + 1));
    }
    marker.current?.redraw(next);
  };

  const valueAt = (event: ReactPointerEvent) => {
    const box = svg.current?.getBoundingClientRect();
    if (!box) return 0;
    // The drawing area is the 0-100 part of the view box (see viewBox below).
    const top = box.top + (PAD / SIZE) * box.height;
    return valueAtHeight(event.clientY, top, (100 / SIZE) * box.height);
  };

  const endDrag = () => {
    const d = drag.current;
    if (!d) return;
    if (d.frame !== null) cancelAnimationFrame(d.frame);
    drag.current = null;
    onCurve(d.latest, false);
    onDragNode(null);
  };

  return (
    <div className="flex min-h-0 min-w-0 flex-1 items-center justify-center">
      <svg
        ref={svg}
        data-testid="curve-canvas"
        viewBox={`${-PAD} ${-PAD} ${SIZE} ${SIZE}`}
        className="aspect-square h-full max-h-full max-w-full touch-none select-none"
        onPointerMove={(event) => {
          const d = drag.current;
          if (!d) return;
          d.latest = moveNode(d.from, d.index, valueAt(event), options);
          redraw(d.latest, d.index);
          d.frame ??= requestAnimationFrame(() => {
            if (drag.current !== d) return;
            d.frame = null;
            onCurve(d.latest, false);
          });
        }}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onLostPointerCapture={endDrag}
      >
        {GRID.map((g) => (
          <g key={g} className="stroke-border" strokeWidth={0.2}>
            <line x1={g} x2={g} y1={0} y2={100} />
            <line x1={0} x2={100} y1={g} y2={g} />
          </g>
        ))}
        <line x1={0} y1={100} x2={100} y2={0} className="stroke-muted-foreground/50" strokeWidth={0.3} strokeDasharray="1.5 1.5" />
        {AXIS_TICKS.map((tick) => (
          <g key={tick} className="fill-muted-foreground" fontSize={2.6}>
            <text x={tick} y={104.5} textAnchor="middle">
              {tick}%
            </text>
            <text x={-1.5} y={100 - tick + 0.9} textAnchor="end">
              {tick}%
            </text>
          </g>
        ))}
        <defs>
          <linearGradient id={`curve-fill-${channel}`} x1="0" x2="0" y1="0" y2="1">
            <stop offset="0%" stopColor="var(--primary)" stopOpacity={0.35} />
            <stop offset="100%" stopColor="var(--primary)" stopOpacity={0} />
          </linearGradient>
        </defs>
        {!isLinearCurve(saved) && (
          <path data-testid="saved-curve" d={curvePath(saved)} fill="none" className="stroke-muted-foreground" strokeWidth={0.4} strokeDasharray="1.2 1" />
        )}
        <path ref={area} d={curveAreaPath(drawn)} fill={`url(#curve-fill-${channel})`} stroke="none" />
        <path ref={line} data-testid="working-curve" d={curvePath(drawn)} fill="none" className="stroke-primary" strokeWidth={0.7} strokeLinejoin="round" />
        <LiveMarker handle={marker} channel={CHANNEL_KEYS[channel] as ChannelName} curve={drawn} nodes={options.nodes} offset={offset} scale={scale} foot={foot} />
        {options.nodes.map((index) => {
          const movable = isMovable(index, options);
          const active = index === labelled;
          return (
            <circle
              key={index}
              ref={(el) => {
                if (el) handles.current.set(index, el);
                else handles.current.delete(index);
              }}
              data-node={index}
              role="slider"
              aria-label={`Node at ${percentText(index / last)} input`}
              aria-valuemin={0}
              aria-valuemax={CURVE_TOP}
              aria-valuenow={drawn[index]}
              aria-disabled={!movable}
              tabIndex={movable ? 0 : -1}
              cx={xOf(index, last)}
              cy={yOf(drawn[index] ?? 0)}
              r={active ? 2.2 : 1.7}
              className={cn(
                "outline-none",
                movable ? "cursor-ns-resize fill-background stroke-primary" : "fill-muted stroke-muted-foreground",
                active && "fill-primary",
              )}
              strokeWidth={0.6}
              onFocus={() => onFocusNode(index)}
              onBlur={() => onFocusNode(null)}
              onPointerDown={(event) => {
                if (!movable || event.button !== 0) return;
                event.preventDefault();
                (event.currentTarget as SVGCircleElement).focus();
                try {
                  svg.current?.setPointerCapture(event.pointerId);
                } catch {
                  // A pointer the browser doesn't track (a synthetic one) still drags while it moves over the drawing.
                }
                drag.current = { index, from: [...curve], latest: [...curve], frame: null };
                onDragNode(index);
              }}
              onKeyDown={(event) => {
                if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
                event.preventDefault();
                onCurve(nudgeNode(curve, index, event.key === "ArrowUp" ? 1 : -1, options), true);
              }}
            />
          );
        })}
        {labelled !== null && (
          <g className="fill-foreground font-mono" fontSize={2.8} pointerEvents="none">
            <text ref={outLabel} data-testid="node-output" x={xOf(labelled, last) - 3} y={yOf(drawn[labelled] ?? 0) + 1} textAnchor="end">
              {percentText((drawn[labelled] ?? 0) / CURVE_TOP)}
            </text>
            <text ref={inLabel} data-testid="node-input" x={xOf(labelled, last)} y={98} textAnchor="middle">
              {percentText(labelled / last)}
            </text>
          </g>
        )}
      </svg>
    </div>
  );
});
