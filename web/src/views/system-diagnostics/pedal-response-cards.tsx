import { AlertTriangleIcon, Loader2Icon } from "lucide-react";
import { useEffect, useState } from "react";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { errorText } from "@/lib/errors";
import { cn } from "@/lib/utils";
import { pagePedal, useTelemetry } from "@/features/telemetry";
import {
  CUSTOM_PRESET,
  describeReference,
  describeResponse,
  INPUT_RESPONSE_SINCE,
  isFinalReferenceState,
  presetResponse,
  READ_BACK_DELAY_MS,
  REFERENCE_POLL_MS,
  RESPONSE_PRESETS,
  responseName,
  sameResponse,
  type InputResponse,
  type ReadingReference,
  type ResponsePreset,
} from "@/views/system-diagnostics/pedal-input";

const wait = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

function nameWithDetails(r: InputResponse): string {
  return r.preset === CUSTOM_PRESET ? `${responseName(r.preset)}: ${describeResponse(r)}` : responseName(r.preset);
}

/** A key that changes with the connection and the firmware, so that a card forgets what it showed. */
function pedalKey(connectionStatus: string, firmware: { version: string; buildId: string | null } | null, ...rest: boolean[]) {
  return [connectionStatus, firmware?.version ?? "", firmware?.buildId ?? "", ...rest.map(String)].join("|");
}

/** "Pedal Response": the pedal's input filter, chosen from three presets and read back. */
export function PedalResponseCard() {
  const { connectionStatus, firmware, hasFeature, compatibility } = useTelemetry();
  const gate = hasFeature("inputResponse");
  const compatible = compatibility?.ok === true;
  return <PedalResponse key={pedalKey(connectionStatus, firmware, gate, compatible)} />;
}

function PedalResponse() {
  const { connectionStatus, firmware, hasFeature, compatibility } = useTelemetry();
  const connected = connectionStatus === "connected";
  const gate = hasFeature("inputResponse");
  const compatible = compatibility?.ok === true;
  const [response, setResponse] = useState<InputResponse | null>(null);
  const [readFailure, setReadFailure] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  useEffect(() => {
    if (!connected || !gate || !compatible) return;
    let live = true;
    pagePedal.readInputResponse().then(
      (r) => live && setResponse(r),
      (error: unknown) => live && setReadFailure(`Couldn't read the pedal response: ${errorText(error)}`),
    );
    return () => {
      live = false;
    };
  }, [connected, gate, compatible]);

  const choose = async (preset: ResponsePreset) => {
    const wanted = presetResponse(preset);
    setSwitching(true);
    setResult(null);
    console.info(`[Response] Setting ${nameWithDetails(wanted)}`);
    try {
      await pagePedal.writeInputResponse(wanted);
      await wait(READ_BACK_DELAY_MS);
      const read = await pagePedal.readInputResponse();
      setResponse(read);
      if (!sameResponse(wanted, read)) throw new Error(`the pedal kept ${responseName(read.preset)}`);
      setResult({ ok: true, text: `Your pedals now use ${responseName(read.preset)}.` });
    } catch (error) {
      console.error("[Response] Setting the pedal response failed:", error);
      setResult({ ok: false, text: `The pedal response wasn't changed: ${errorText(error)}` });
    } finally {
      setSwitching(false);
    }
  };

  let line: string | null = null;
  if (!response) {
    if (!connected) line = "Connect your pedals to choose their response.";
    else if (!gate)
      line = `Choosing the response needs pedal firmware ${INPUT_RESPONSE_SINCE} or newer; your pedals run ${firmware?.version ?? "an unknown version"}. Update them under Firmware Update below.`;
    else if (compatibility && !compatibility.ok)
      line = `This app and your pedals' firmware don't work together: update ${compatibility.update === "app" ? "the configurator" : "the firmware"} first.`;
    else if (!readFailure) line = "Reading…";
  }

  return (
    <Card data-testid="pedal-response-card">
      <CardHeader>
        <CardTitle>Pedal Response</CardTitle>
        <CardDescription>
          How your pedals turn pressure into the signal your game gets: faster means less delay, smoother means a steadier
          signal. The pedal stores it and uses it in every game and on every PC. Your calibrations stay as they are.
        </CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        {line && <p className="text-sm text-muted-foreground">{line}</p>}
        {readFailure && (
          <p role="alert" className="text-sm text-destructive">
            {readFailure}
          </p>
        )}
        {response && (
          <>
            <div role="radiogroup" aria-label="Pedal response" className="grid gap-3 md:grid-cols-3">
              {RESPONSE_PRESETS.map((preset) => {
                const current = response.preset === preset.preset;
                return (
                  <button
                    key={preset.preset}
                    type="button"
                    role="radio"
                    aria-checked={current}
                    disabled={switching}
                    onClick={() => !current && void choose(preset)}
                    className={cn(
                      "flex flex-col gap-1 rounded-lg border p-3 text-left transition-colors disabled:opacity-60",
                      current ? "border-primary bg-primary/10 ring-1 ring-primary" : "hover:bg-accent",
                    )}
                  >
                    <span className="font-russo">{preset.name}</span>
                    <span className="font-sans text-sm text-muted-foreground">{preset.summary}</span>
                    <span className="mt-1 font-sans text-xs tabular-nums">
                      ~{preset.updatesPerSecond.toLocaleString("en-US")} updates/s · {preset.delay} delay
                    </span>
                  </button>
                );
              })}
            </div>
            {response.preset === CUSTOM_PRESET && (
              <p className="text-sm">Your pedals use a custom response: {describeResponse(response)}.</p>
            )}
            <p className="text-xs text-muted-foreground">
              Switching takes under a second, while the pedals read as released: keep your feet off them, and don&apos;t
              switch while driving in an event.
            </p>
          </>
        )}
        {switching && (
          <p className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
            <Loader2Icon className="size-4 animate-spin" /> Switching…
          </p>
        )}
        {result && (
          <p
            data-testid="pedal-response-result"
            role={result.ok ? "status" : "alert"}
            className={cn("text-sm", result.ok ? "text-green-600 dark:text-green-400" : "text-destructive")}
          >
            {result.text}
          </p>
        )}
      </CardContent>
    </Card>
  );
}

/** "Reading Reference": warns when the pedal uses bench values; the reference itself with Advanced Debug. */
export function ReadingReferenceCard({ showDebug }: { showDebug: boolean }) {
  const { connectionStatus, firmware, hasFeature, compatibility } = useTelemetry();
  const active = connectionStatus === "connected" && hasFeature("inputDiagnostics") && compatibility?.ok === true;
  return <ReadingReferenceBody key={pedalKey(connectionStatus, firmware, active)} active={active} showDebug={showDebug} />;
}

function ReadingReferenceBody({ active, showDebug }: { active: boolean; showDebug: boolean }) {
  const [reference, setReference] = useState<ReadingReference | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!active) return;
    let live = true;
    let timer: number | undefined;
    const read = () => {
      pagePedal.readReadingReference().then(
        (ref) => {
          if (!live) return;
          setReference(ref);
          if (ref !== null && !isFinalReferenceState(ref.state)) timer = window.setTimeout(read, REFERENCE_POLL_MS);
        },
        (error: unknown) => {
          if (!live) return;
          console.error("[Reference] Reading the pedal's reading reference failed:", error);
          setFailure(errorText(error));
        },
      );
    };
    read();
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [active]);

  const bench = reference?.state === 3;
  if (!bench && !(showDebug && (reference !== null || failure !== null))) return null;
  return (
    <Card data-testid="reading-reference-card">
      <CardHeader>
        <CardTitle>Reading Reference</CardTitle>
        <CardDescription>Keeps your calibration valid for every pedal response</CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-3 text-sm">
        {bench && (
          <p role="alert" className="flex items-start gap-2 text-amber-700 dark:text-amber-400">
            <AlertTriangleIcon className="mt-0.5 size-4 shrink-0" />
            <span>
              The pedal couldn&apos;t measure its reading reference when it started (a pedal moved, or a load cell
              wasn&apos;t connected), so it uses standard values and its readings may be slightly off. Check that every load
              cell is plugged in, then unplug the pedal, leave the pedals at rest and plug it in again.
            </span>
          </p>
        )}
        {showDebug && reference && <p className="font-mono text-xs">{describeReference(reference)}</p>}
        {showDebug && failure && <p className="text-destructive">Couldn&apos;t read the reading reference: {failure}</p>}
      </CardContent>
    </Card>
  );
}
