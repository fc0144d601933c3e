/** The brake's "Foot force range" control and its "Travel-limiting spacers" chooser. */
import { useRef, useState, type KeyboardEvent } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import {
  bestStack,
  parseDecimal,
  quantise,
  rangeForce,
  rangePosition,
  RANGE_POSITIONS,
  shareText,
  spacerOptions,
  stackText,
} from "@/features/mechanism";
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";
import { cn } from "@/lib/utils";
import { InfoHint } from "./mechanism-slider";

export type StartSetting = "auto" | number;
export const AUTO_OFFSET_KGF = 0.5;
export const RATED_KGF = 150;

const RANGE_HINT =
  "The foot force where the brake starts (0 %) and where it reaches 100 %; pressing harder stays at 100 %. The scale is finer at low forces. Auto puts the start where the pad-to-disc gap closes. The start can't be below the force the pedal needs to start moving (spring preload).";

export interface FootForceRangeProps {
  start: StartSetting;
  startForce: number | null;
  maxFoot: number;
  slider: { min: number; max: number };
  reachKgf: number | null;
  ptd: boolean;
  gapForce: number | null;
  problem: string | null;
  onStart: (start: StartSetting) => void;
  onMaxFoot: (value: number) => void;
  onCommit: () => void;
}

const KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp", "PageDown"]);

export function FootForceRange(props: FootForceRangeProps) {
  const { start, startForce, maxFoot, slider, reachKgf, ptd, gapForce, problem, onStart, onMaxFoot, onCommit } = props;
  const keyStep = useRef(false);
  const shownFull = reachKgf !== null && reachKgf < maxFoot ? reachKgf : maxFoot;
  const upper = rangePosition(maxFoot, slider.max);
  const lower = startForce === null ? 0 : Math.min(rangePosition(startForce, slider.max), upper - 1);
  const onKey = (event: KeyboardEvent) => {
    if (KEYS.has(event.key)) keyStep.current = true;
  };
  const moveUpper = (position: number) => {
    const movement = keyStep.current ? Math.sign(position - upper) : 0;
    keyStep.current = false;
    const next = Math.min(slider.max, Math.max(slider.min, quantise(rangeForce(Math.max(position, lower + 1), slider.max), maxFoot, 1, movement)));
    if (next !== maxFoot) onMaxFoot(next);
  };
  const moveLower = (position: number) => {
    if (startForce === null) return;
    const movement = keyStep.current ? Math.sign(position - lower) : 0;
    keyStep.current = false;
    onStart(quantise(rangeForce(Math.min(position, upper - 1), slider.max), startForce, 0.1, movement));
  };
  const autoTitle =
    gapForce === null
      ? `${AUTO_OFFSET_KGF} kgf above rest (${ptd ? "the pad gap doesn't close" : "no pad gap stage"})`
      : `Where the pad gap closes: ${gapForce.toFixed(1)} kgf`;
  const thumb = "ms-range ms-range-thumb pointer-events-none absolute inset-x-0 top-0 m-0 bg-transparent";
  return (
    <section className="flex flex-col gap-1.5" data-testid="foot-force-range">
      <div className="flex items-center justify-between text-sm">
        <span className="flex items-center gap-1 font-russo font-medium">
          Foot force range
          <InfoHint label="Foot force range" hint={RANGE_HINT} />
        </span>
        <span className="tabular-nums" data-testid="value-footForceRange">
          {startForce === null ? "—" : startForce.toFixed(1)} – {shownFull.toFixed(0)} kgf
        </span>
      </div>
      <div
        className="relative h-6"
        role="group"
        aria-label="Foot force range"
        style={{ background: `linear-gradient(90deg, var(--secondary) ${lower / 10}%, var(--primary) ${lower / 10}%, var(--primary) ${upper / 10}%, var(--secondary) ${upper / 10}%) center / 100% 6px no-repeat` }}
      >
        <input
          type="range"
          aria-label="Foot force range start"
          className={thumb}
          min={0}
          max={RANGE_POSITIONS}
          step={1}
          value={lower}
          disabled={startForce === null}
          onKeyDown={onKey}
          onPointerDown={() => (keyStep.current = false)}
          onChange={(e) => moveLower(Number(e.currentTarget.value))}
          onPointerUp={onCommit}
          onKeyUp={onCommit}
        />
        <input
          type="range"
          aria-label="Foot force range 100 %"
          className={thumb}
          min={0}
          max={RANGE_POSITIONS}
          step={1}
          value={upper}
          onKeyDown={onKey}
          onPointerDown={() => (keyStep.current = false)}
          onChange={(e) => moveUpper(Number(e.currentTarget.value))}
          onPointerUp={onCommit}
          onKeyUp={onCommit}
        />
      </div>
      <label className="flex items-center gap-2 text-xs" title={autoTitle}>
        <Checkbox
          checked={start === "auto"}
          disabled={startForce === null}
          onCheckedChange={(c) => onStart(c === true ? "auto" : (startForce ?? "auto"))}
          aria-label="Auto min"
        />
        Auto min
      </label>
      {reachKgf !== null && maxFoot > reachKgf && (
        <p className="text-xs text-muted-foreground">This setup tops out at {reachKgf.toFixed(1)} kgf, so 100 % is there.</p>
      )}
      {shownFull > RATED_KGF && <p className="text-xs text-muted-foreground">100 % is above the {RATED_KGF} kgf the pedal is rated for.</p>}
      {problem && <p className="text-xs text-destructive">{problem}</p>}
    </section>
  );
}

const SPACER_HINT =
  "Spacers inside the main springs. Once the springs close up on them the pedal turns firm: it barely moves further, but the brake keeps rising with your foot force. Stack them in the order shown, starting at the thumbnut.";

export function SpacerChooser({ spacerMm, summary, maxFoot, onFit }: { spacerMm: number; summary: JsonRecord; maxFoot: number; onFit: (mm: number) => void }) {
  const options = spacerOptions(summary.spacerOptions);
  const firm = isRecord(summary.spacerFirm) && isFiniteNumber(summary.spacerFirm.travelDeg) && isFiniteNumber(summary.spacerFirm.footKgf) ? (summary.spacerFirm as { travelDeg: number; footKgf: number }) : null;
  const [target, setTarget] = useState(() => Math.round(maxFoot * 0.8));
  const [typed, setTyped] = useState(String(target));
  let status: string;
  if (spacerMm <= 0) status = "None fitted.";
  else if (!firm) status = `${spacerMm} mm fitted: they don't bottom out within the travel.`;
  else if (firm.travelDeg === 0) status = `${spacerMm} mm fitted: already bottomed out at rest, so the pedal is solid.`;
  else status = `${stackText(spacerMm, options)} fitted: firm at ${firm.footKgf.toFixed(1)} kgf (${shareText(firm.footKgf, maxFoot)}).`;
  const best = bestStack(options, target);
  return (
    <section className="flex flex-col gap-2" data-testid="spacer-chooser">
      <h3 className="flex items-center gap-1 text-sm font-semibold">
        Travel-limiting spacers
        <InfoHint label="Travel-limiting spacers" hint={SPACER_HINT} />
      </h3>
      <div className="flex items-center justify-between gap-2 text-xs">
        <span data-testid="spacer-status">{status}</span>
        {spacerMm > 0 && (
          <Button size="sm" variant="outline" onClick={() => onFit(0)}>
            Remove
          </Button>
        )}
      </div>
      {options.length === 0 ? (
        <p className="text-xs text-muted-foreground">No stack from the kit bottoms out within this setup&apos;s travel.</p>
      ) : (
        <>
          <label className="flex items-center gap-2 text-xs">
            Firm at
            <input
              className="h-7 w-16 rounded-md border bg-background px-1 text-sm"
              inputMode="decimal"
              value={typed}
              onChange={(e) => {
                const text = e.currentTarget.value;
                setTyped(text);
                const value = parseDecimal(text);
                if (value !== null && value >= 0) setTarget(value);
              }}
              aria-label="Firm at"
            />
            kgf
          </label>
          {best && (
            <div className="flex items-center justify-between gap-2 text-xs">
              <span>
                <b>{stackText(best.lengthMm, options)}</b> ({best.lengthMm} mm): firm at {best.footKgf.toFixed(1)} kgf, {shareText(best.footKgf, maxFoot)}
              </span>
              <Button size="sm" disabled={best.lengthMm === spacerMm} onClick={() => onFit(best.lengthMm)}>
                Fit
              </Button>
            </div>
          )}
          <details className="text-xs">
            <summary>All {options.length} stacks</summary>
            <ul className="mt-1 flex flex-col gap-0.5">
              {[...options].reverse().map((o) => (
                <li key={o.lengthMm}>
                  <button type="button" className={cn("w-full rounded px-1 text-left hover:bg-accent", o.lengthMm === spacerMm && "bg-secondary font-semibold")} onClick={() => onFit(o.lengthMm)}>
                    {o.footKgf.toFixed(1)} kgf · {stackText(o.lengthMm, options)}
                  </button>
                </li>
              ))}
            </ul>
          </details>
        </>
      )}
    </section>
  );
}
