/** The numeric slider of a mechanism field: label with its hint, value text and a range track. */
import { InfoIcon } from "lucide-react";
import { useId, type CSSProperties } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { belowWarning, sliderValueText } from "@/features/mechanism";
import { isFiniteNumber } from "@/lib/records";
import { cn } from "@/lib/utils";

export interface MechanismSliderProps {
  /** The field it moves, naming its test ids; the element ids are the slider's own. */
  name: string;
  label: string;
  hint?: string;
  unit: string;
  min: number;
  max: number;
  step: number;
  value: number;
  decimals?: number;
  warnBelow?: number;
  disabled?: boolean;
  /** A validated background for the track (the travel slider's gradient). */
  trackBackground?: string | null;
  onChange: (value: number) => void;
  onCommit?: () => void;
}

export function InfoHint({ label, hint }: { label: string; hint?: string }) {
  if (!hint) return null;
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button type="button" className="text-muted-foreground" aria-label={`About ${label}`}>
          <InfoIcon className="size-3.5" />
        </button>
      </TooltipTrigger>
      <TooltipContent>{hint}</TooltipContent>
    </Tooltip>
  );
}

export function MechanismSlider(props: MechanismSliderProps) {
  const { name, label, hint, unit, min, max, step, value, decimals, warnBelow, disabled, trackBackground, onChange, onCommit } = props;
  const low = isFiniteNumber(min) ? min : 0;
  const high = isFiniteNumber(max) && max > low ? max : low + 1;
  const usableStep = isFiniteNumber(step) && step > 0 ? step : "any";
  const fill = isFiniteNumber(value) ? Math.min(100, Math.max(0, ((value - low) / (high - low)) * 100)) : 0;
  const style: CSSProperties = trackBackground
    ? { background: trackBackground }
    : { background: `linear-gradient(90deg, var(--primary) ${fill}%, var(--secondary) ${fill}%)` };
  const inputId = useId();
  return (
    <div className="ms-slider" data-testid={`slider-${name}`}>
      <div className="flex items-center justify-between gap-2 text-sm">
        <label htmlFor={inputId} className="flex items-center gap-1 font-medium">
          {label}
          <InfoHint label={label} hint={hint} />
        </label>
        <span className={cn("tabular-nums", belowWarning(value, warnBelow) && "text-destructive")} data-testid={`value-${name}`}>
          {sliderValueText(value, step, unit, decimals)}
        </span>
      </div>
      <input
        id={inputId}
        type="range"
        className="ms-range"
        style={style}
        min={low}
        max={high}
        step={usableStep}
        value={isFiniteNumber(value) ? value : low}
        disabled={disabled}
        onChange={(event) => onChange(Number(event.currentTarget.value))}
        onPointerUp={onCommit}
        onKeyUp={onCommit}
        onBlur={onCommit}
      />
    </div>
  );
}
