/** Choices, checkboxes, tune actions and starting points of a pedal view. */
import { useId } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import type { PedalDescription, PedalKind } from "@/features/configurator";
import type { Notice } from "@/features/mechanism";
import { cn } from "@/lib/utils";
import { InfoHint } from "./mechanism-slider";

type OptionDescription = PedalDescription["options"][string];

const DISCONNECTED_TEXT =
  "Bell crank disconnected: it free-aligns so the spring's line of action passes through its own pivot. Bell-crank leverage and tie-rod length have no effect while disconnected.";

export function OptionControl({
  field,
  option,
  value,
  pedal,
  onChange,
}: {
  field: string;
  option: OptionDescription;
  value: unknown;
  pedal: PedalKind;
  onChange: (field: string, value: string | boolean) => void;
}) {
  const selectId = useId();
  if (typeof value === "boolean") {
    return (
      <div className="flex flex-col gap-1" data-testid={`option-${field}`}>
        <label className="flex items-center gap-2 text-sm font-medium">
          <Checkbox checked={value} onCheckedChange={(c) => onChange(field, c === true)} aria-label={option.label} />
          {option.label}
          <InfoHint label={option.label} hint={option.hint} />
        </label>
        {pedal === "brake" && field === "tieRodFitted" && !value && <p className="text-xs text-muted-foreground">{DISCONNECTED_TEXT}</p>}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-1" data-testid={`option-${field}`}>
      <label htmlFor={selectId} className="flex items-center gap-1 text-sm font-medium">
        {option.label}
        <InfoHint label={option.label} hint={option.hint} />
      </label>
      <select
        id={selectId}
        className="h-8 rounded-md border bg-background pl-2 pr-8 text-sm"
        value={String(value)}
        onChange={(e) => onChange(field, e.currentTarget.value)}
      >
        {(option.values ?? []).map((v) => (
          <option key={String(v.value)} value={String(v.value)}>
            {v.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function TuneButtons({
  actions,
  hint,
  notice,
  onTune,
}: {
  actions: PedalDescription["tuneActions"];
  hint?: string;
  notice: Notice | null;
  onTune: (id: string) => void;
}) {
  if (actions.length === 0) return null;
  return (
    <section className="flex flex-col gap-2">
      <h3 className="flex items-center gap-1 text-sm font-semibold">
        Fine tune geometry
        <InfoHint label="Fine tune geometry" hint={hint} />
      </h3>
      <div className="flex flex-wrap gap-2">
        {actions.map((a) => (
          <Button key={a.id} size="sm" variant="outline" onClick={() => onTune(a.id)}>
            {a.label}
          </Button>
        ))}
      </div>
      {notice && <p className={cn("text-xs", notice.blocked ? "text-destructive" : "text-muted-foreground")} data-testid="tune-notice">{notice.text}</p>}
    </section>
  );
}

export function PresetButtons({
  presets,
  columns,
  onLoad,
}: {
  presets: PedalDescription["presets"];
  columns: string;
  onLoad: (config: unknown) => void;
}) {
  if (presets.length === 0) return null;
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold">Starting points</h3>
      <div className={cn("grid gap-2", columns)} data-testid="presets">
        {presets.map((p) => (
          <Button key={p.id} size="sm" variant="secondary" className="truncate" onClick={() => onLoad(p.config)}>
            {p.label.toUpperCase()}
          </Button>
        ))}
      </div>
    </section>
  );
}
