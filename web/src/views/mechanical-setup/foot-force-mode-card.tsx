/**
 * Foot force mode: the one thing this page writes to the pedal. It shows whether the pedal's
 * table fits the setup on the page and turns the mode on, updates it or turns it off; a write
 * counts as done only once the pedal has read it back.
 */
import { TriangleAlertIcon } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { setupSummaryRows, type BrakeCorrection } from "@/features/brake";
import { useBrakeForce } from "@/features/brake-force";
import { FEATURE_GATES } from "@/features/pedal";
import { errorMessage } from "@/features/configurator";
import { footForceTableFor, matchTable, rememberSource } from "@/features/mechanism";
import { useTelemetry } from "@/features/telemetry";
import { pageStorage } from "@/lib/key-store";
import { isRecord } from "@/lib/records";
import { InfoHint } from "./mechanism-slider";

export const TURNED_ON_TEXT = "Saved on your pedal. It works right away, for every profile, on any computer.";
export const TURNED_OFF_TEXT = "Foot force mode is off. The brake follows the sensor in a straight line again.";

export function FootForceModeCard({ correction, blockingText }: { correction: BrakeCorrection | null; blockingText: string | null }) {
  const t = useTelemetry();
  const { rememberSetup } = useBrakeForce();
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string; tableId: number | null } | null>(null);
  const table = footForceTableFor(correction);
  const match = matchTable(pageStorage, t.brakeLinearization, table, correction);
  // A result belongs to the table it was made for.
  const shown = result && result.tableId === (table?.tableId ?? null) ? result : null;

  const write = async (action: () => Promise<void>, success: string) => {
    setBusy(true);
    setResult(null);
    try {
      await action();
      setResult({ ok: true, text: success, tableId: table?.tableId ?? null });
    } catch (error) {
      setResult({ ok: false, text: errorMessage(error), tableId: table?.tableId ?? null });
    } finally {
      setBusy(false);
    }
  };
  const turnOn = () =>
    void write(async () => {
      if (!table || !correction) return;
      rememberSource(pageStorage, table, correction, new Date());
      rememberSetup(correction.config, correction, false);
      await t.writeBrakeLinearization(table);
    }, TURNED_ON_TEXT);
  const turnOff = () =>
    void write(async () => {
      if (t.brakeLinearization) await t.writeBrakeLinearization({ ...t.brakeLinearization, enabled: false });
    }, TURNED_OFF_TEXT);

  let content;
  if (t.connectionStatus !== "connected") content = <p>Connect your pedal to use foot force mode.</p>;
  else if (!t.firmware) content = <p>Checking your pedal…</p>;
  else if (!t.hasFeature("brakeLinearization")) {
    content = (
      <p>
        Foot force mode needs pedal firmware {FEATURE_GATES.brakeLinearization.since} or newer; your pedal runs {t.firmware.version}. After a
        firmware update (System &amp; Diagnostics), you can turn it on here.
      </p>
    );
  } else if (!t.brakeZeroMeasured) content = <p>Foot force mode needs your brake&apos;s zero point too: Measure zero point, above.</p>;
  else {
    const active = t.brakeLinearizationActive;
    let status;
    if (active && match.sameTable) status = (<><b>On</b> for this setup: between 0 % and 100 % your brake follows your foot force one-to-one.</>);
    else if (active && match.sameSetup) status = (<><b className="inline-flex items-center gap-1"><TriangleAlertIcon className="size-4 text-destructive" />On for this setup, but built with an older sensor calibration or calculation</b>. Update it.</>);
    else if (active) status = (<><b className="inline-flex items-center gap-1"><TriangleAlertIcon className="size-4 text-destructive" />On, but for other mechanical settings</b>{match.source ? " (below)" : ""}. Update it for the setup above.</>);
    else if (!match.enabled) status = (<><b>When off</b>, the brake follows the sensor. At deeper pedal travel your foot has to push much harder than the sensor shows.</>);
    const rows = active && !match.sameTable && !match.sameSetup && match.source && isRecord(match.source.config) ? setupSummaryRows(match.source.config) : [];
    content = (
      <>
        {status && <p data-testid="foot-force-status">{status}</p>}
        {rows.length > 0 && (
          <dl className="grid grid-cols-2 gap-x-4 gap-y-0.5 text-xs">
            {rows.map((r) => (
              <div key={r.label} className="contents">
                <dt className="text-muted-foreground">{r.label}</dt>
                <dd>{r.value}</dd>
              </div>
            ))}
          </dl>
        )}
        {blockingText && <p className="text-amber-700 dark:text-amber-400">{blockingText}</p>}
        <div className="flex flex-wrap gap-2">
          {!blockingText && !(active && match.sameTable) && (
            <Button size="sm" disabled={!table || busy} onClick={turnOn}>
              {match.enabled ? "Update for this setup" : "Turn on for this setup"}
            </Button>
          )}
          {match.enabled && (
            <Button size="sm" variant="outline" disabled={busy} onClick={turnOff}>
              Turn off
            </Button>
          )}
        </div>
        {match.enabled && (
          <p className="rounded-md border border-amber-500/40 bg-amber-500/10 p-2 text-xs">
            <b>Changed springs, leverage, tie-rod, preload, end stop or face height?</b> Set the same values above, confirm them with{" "}
            <i>My pedal is built like this now</i>, then click <i>Update for this setup</i>.
          </p>
        )}
      </>
    );
  }

  return (
    <section className="flex flex-col gap-2 text-sm" data-testid="foot-force-mode">
      <h3 className="flex items-center gap-1 font-semibold">
        Foot force mode
        <InfoHint label="Foot force mode" hint="Applies a correction throughout Foot force range to ensure linear mapping of foot force to brake output." />
      </h3>
      <p className="text-muted-foreground">
        The brake follows the force at your foot rather than the sensor, so pressing half as hard gives half the brake. It&apos;s saved on the
        pedal, so it works in every game and on any computer.
      </p>
      {content}
      {shown && (
        <p className={shown.ok ? "text-emerald-700 dark:text-emerald-400" : "text-destructive"} role="status" data-testid="foot-force-result">
          {shown.text}
        </p>
      )}
    </section>
  );
}
