import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";

/** A small on/off switch with an upper-case label after it (or before it with `labelFirst`). */
export function LabeledSwitch({
  checked,
  onCheckedChange,
  label,
  labelFirst = false,
  disabled = false,
  title,
  className,
}: {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label: string;
  labelFirst?: boolean;
  disabled?: boolean;
  title?: string;
  className?: string;
}) {
  const text = <span className="font-russo text-[0.65rem] tracking-wider uppercase">{label}</span>;
  return (
    <label
      data-slot="labeled-switch"
      title={title}
      className={cn("inline-flex items-center gap-2 select-none", disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer", className)}
    >
      {labelFirst && text}
      <Switch checked={checked} onCheckedChange={onCheckedChange} disabled={disabled} aria-label={label} className="scale-90" />
      {!labelFirst && text}
    </label>
  );
}
