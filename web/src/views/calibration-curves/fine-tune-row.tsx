import { MinusIcon, PlusIcon } from "lucide-react";
import { useState } from "react";
import { StepButton } from "@/views/calibration-curves/step-button";

/**
 * One fine-tuning row: a minus button, the point as text (when shown) and a plus button. The text
 * is committed when the field is left or Enter is pressed.
 */
export function FineTuneRow({
  label,
  title,
  shown,
  showField,
  decimals,
  onCommit,
  onStep,
  disabled,
}: {
  label: string;
  title?: string;
  /** The point as the field shows it. */
  shown: string;
  showField: boolean;
  decimals: boolean;
  /** The typed text; the caller reads it. */
  onCommit: (text: string) => void;
  onStep: (direction: 1 | -1, multiplier: number) => void;
  disabled?: boolean;
}) {
  const [text, setText] = useState<string | null>(null);
  const commit = () => {
    if (text !== null && text !== shown) onCommit(text);
    setText(null);
  };
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs font-medium text-muted-foreground" title={title}>
        {label}
      </span>
      <div className="flex items-center gap-1">
        <StepButton label={`${label}: step down`} disabled={disabled} onStep={(m) => onStep(-1, m)}>
          <MinusIcon />
        </StepButton>
        {showField && (
          <input
            aria-label={label}
            inputMode={decimals ? "decimal" : "numeric"}
            disabled={disabled}
            className="h-8 min-w-0 flex-1 rounded-md border bg-background px-2 text-right font-mono text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:opacity-50"
            value={text ?? shown}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => setText(event.target.value)}
            onBlur={commit}
            onKeyDown={(event) => {
              if (event.key === "Enter") commit();
            }}
          />
        )}
        {!showField && <span className="flex-1" />}
        <StepButton label={`${label}: step up`} disabled={disabled} onStep={(m) => onStep(1, m)}>
          <PlusIcon />
        </StepButton>
      </div>
    </div>
  );
}
