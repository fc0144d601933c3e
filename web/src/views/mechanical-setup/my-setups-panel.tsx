/** "My setups": three named setups per pedal on this computer, exported to and imported from a file. */
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import type { MechanicalConfig, PedalKind } from "@/features/configurator";
import {
  exportFileName,
  exportValue,
  importText,
  INVALID_FILE_TEXT,
  MAX_IMPORT_BYTES,
  readSlot,
  renameSlot,
  saveSlot,
  shownName,
  SLOT_COUNT,
  type SetupsFormat,
} from "@/features/mechanism";
import { pageStorage } from "@/lib/key-store";
import { saveJsonFile } from "@/lib/save-file";
import { InfoHint } from "./mechanism-slider";
import { SetupSharing } from "./setup-sharing";

const SLOTS = Array.from({ length: SLOT_COUNT }, (_, i) => i + 1);
const readNames = (prefix: string) => SLOTS.map((slot) => shownName(readSlot(pageStorage, prefix, slot), slot));

export interface MySetupsPanelProps {
  pedal: PedalKind;
  format: SetupsFormat;
  config: MechanicalConfig;
  onApply: (config: unknown) => void;
}

export function MySetupsPanel({ pedal, format, config, onApply }: MySetupsPanelProps) {
  const { prefix } = format;
  const [lastSlot, setLastSlot] = useState<number | null>(null);
  const [names, setNames] = useState(() => readNames(prefix));
  const [flash, setFlash] = useState<{ slot: number; text: string } | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const later = (ms: number, action: () => void) => timers.current.push(setTimeout(action, ms));
  const flashSlot = (slot: number, text: string) => {
    setFlash({ slot, text });
    later(800, () => setFlash((f) => (f?.slot === slot ? null : f)));
  };
  const say = (text: string) => {
    setMessage(text);
    later(1500, () => setMessage(null));
  };

  const rename = (slot: number, text: string) => {
    setNames((all) => all.map((n, i) => (i === slot - 1 ? text : n)));
    renameSlot(pageStorage, prefix, slot, text);
  };
  const save = (slot: number) => {
    saveSlot(pageStorage, prefix, slot, names[slot - 1] ?? "", config);
    setNames(readNames(prefix));
    setLastSlot(slot);
    flashSlot(slot, "Saved");
  };
  const load = (slot: number) => {
    const record = readSlot(pageStorage, prefix, slot);
    if (!record || !Object.hasOwn(record, "settings")) {
      flashSlot(slot, "Empty");
      return;
    }
    onApply(record.settings);
    setLastSlot(slot);
    if (typeof record.name === "string" && record.name) setNames((all) => all.map((n, i) => (i === slot - 1 ? shownName(record, slot) : n)));
  };
  const exportAll = () => void saveJsonFile(exportFileName(prefix), format.formatName, exportValue(pageStorage, format)).catch(() => undefined);
  const importChosen = async (chosen: File | undefined) => {
    if (file.current) file.current.value = "";
    if (!chosen) return;
    const names = chosen.size > MAX_IMPORT_BYTES ? null : importText(pageStorage, format, await chosen.text().catch(() => ""));
    if (!names) {
      say(INVALID_FILE_TEXT);
      return;
    }
    setNames(names);
    say("Imported");
  };

  return (
    <section className="flex flex-col gap-2" data-testid="my-setups">
      <h3 className="flex items-center gap-1 text-sm font-semibold">
        My setups
        <InfoHint label="My setups" hint="Save up to three setups on this computer to switch between them, or export them to a file to share." />
      </h3>
      {SLOTS.map((slot) => (
        <div key={slot} className="flex items-center gap-1.5">
          <input
            aria-label={`Setup ${slot} name`}
            className="h-8 min-w-0 flex-1 rounded-md border bg-background px-2 text-sm"
            value={names[slot - 1] ?? ""}
            onChange={(e) => rename(slot, e.currentTarget.value)}
          />
          <Button size="sm" variant="outline" onClick={() => load(slot)}>
            {flash?.slot === slot && flash.text === "Empty" ? "Empty" : "Load"}
          </Button>
          <Button size="sm" variant="outline" onClick={() => save(slot)}>
            {flash?.slot === slot && flash.text === "Saved" ? "Saved" : "Save"}
          </Button>
        </div>
      ))}
      <div className="flex items-center gap-1.5">
        <Button size="sm" variant="outline" onClick={exportAll}>
          Export
        </Button>
        <Button size="sm" variant="outline" onClick={() => file.current?.click()}>
          Import
        </Button>
        <input
          ref={file}
          type="file"
          accept="application/json,.json"
          className="hidden"
          data-testid="setups-file"
          onChange={(e) => void importChosen(e.currentTarget.files?.[0])}
        />
        {message && (
          <span className={message === INVALID_FILE_TEXT ? "text-sm text-destructive" : "text-sm text-muted-foreground"} role="status">
            {message}
          </span>
        )}
      </div>
      <SetupSharing pedal={pedal} config={config} lastSlotName={lastSlot === null ? null : (names[lastSlot - 1] ?? null)} onLoad={onApply} />
    </section>
  );
}
