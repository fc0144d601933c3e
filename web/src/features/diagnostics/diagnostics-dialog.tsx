import { ChevronDownIcon, ChevronRightIcon, Loader2Icon } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Button } from "@/components/ui/button";
import { CopyButton } from "@/components/ui/copy-button";
import { Checkbox } from "@/components/ui/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { collectDiagnostics, type CollectHost, type PedalFacts } from "@/features/diagnostics/collect";
import { sendDiagnostics, type SentDiagnostics } from "@/features/diagnostics/sent-diagnostics";
import {
  buildUpload,
  checkUpload,
  MAX_EMAIL,
  MAX_MESSAGE,
  MAX_UPLOAD_MB,
  measureDiagnostics,
  PART_LABELS,
  PART_NAMES,
  partBytes,
  partKilobytes,
  uploadProblemText,
  type MeasuredDiagnostics,
  type OptionalPart,
  type PartName,
  type Upload,
} from "@/features/diagnostics/upload";
import { buildSettings } from "@/lib/build-settings";
import { errorText } from "@/lib/errors";
import { PRIVACY_PAGE_URL } from "@/features/stats";
import { openUrl } from "@/lib/shell";

export const SENT_LIST_TITLE = "Sent diagnostics";

export function localDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString();
}

export function openPrivacyPage() {
  openUrl(PRIVACY_PAGE_URL).catch((error: unknown) => console.warn("[Diagnostics] Couldn't open the privacy page:", error));
}

function partText(upload: Upload, name: PartName): string {
  if (name === "versions") return JSON.stringify(upload.versions, null, 2);
  if (name === "pedal") {
    const pedal = upload.parts.pedal;
    return pedal ? `Support code: ${pedal.supportCode}\n\n${pedal.settings}` : "(empty)";
  }
  const log = upload.parts[name];
  return log ? log : "(empty)";
}

function PartRow({
  name,
  upload,
  chosen,
  onChosen,
}: {
  name: PartName;
  upload: Upload;
  chosen: boolean;
  onChosen?: (on: boolean) => void;
}) {
  const [open, setOpen] = useState(false);
  const id = `diagnostics-part-${name}`;
  return (
    <li data-testid={id} className="rounded-md border">
      <div className="flex items-center gap-3 px-3 py-2">
        <Checkbox
          id={id + "-tick"}
          checked={name === "versions" ? true : chosen}
          disabled={name === "versions"}
          onCheckedChange={(on) => onChosen?.(on === true)}
        />
        <label htmlFor={id + "-tick"} className="flex-1 text-sm">
          {PART_LABELS[name]}
        </label>
        <span className="text-xs text-muted-foreground tabular-nums">{partKilobytes(partBytes(upload, name))} KB</span>
        <Button variant="ghost" size="sm" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? <ChevronDownIcon /> : <ChevronRightIcon />}
          {open ? "Hide" : "Show"}
        </Button>
      </div>
      {open && (
        <pre className="max-h-56 overflow-auto border-t bg-muted/40 p-3 font-mono text-xs whitespace-pre-wrap break-all">
          {partText(upload, name)}
        </pre>
      )}
    </li>
  );
}

function Choosing({
  measured,
  pedal,
  onSent,
  onCancel,
  onSending,
  host,
}: {
  measured: MeasuredDiagnostics;
  pedal: PedalFacts;
  onSent: (sent: SentDiagnostics) => void;
  onCancel: () => void;
  onSending: (sending: boolean) => void;
  host: CollectHost;
}) {
  const [chosen, setChosen] = useState<ReadonlySet<OptionalPart>>(() => new Set(["pedal", "frontendLog", "systemLog"]));
  const [message, setMessage] = useState("");
  const [email, setEmail] = useState("");
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const built = useMemo(() => buildUpload(measured, { chosen, message, email }), [measured, chosen, message, email]);
  const problem = useMemo(() => {
    if (built.tooLarge) return built.tooLarge;
    const found = checkUpload(built.upload);
    return found ? uploadProblemText(found) : null;
  }, [built]);
  const hasPedal = measured.diagnostics.pedal !== null;

  const send = async () => {
    setSending(true);
    onSending(true);
    setFailure(null);
    const outcome = await sendDiagnostics(host.invoke, JSON.stringify(built.upload), host.now);
    setSending(false);
    onSending(false);
    if (outcome.ok) onSent(outcome.sent);
    else setFailure(outcome.text);
  };

  const toggle = (name: OptionalPart, on: boolean) =>
    setChosen((set) => {
      const next = new Set(set);
      if (on) next.add(name);
      else next.delete(name);
      return next;
    });

  return (
    <div className="flex min-h-0 flex-col gap-4">
      <div className="flex min-h-0 flex-col gap-4 overflow-auto pr-1">
        <p className="text-sm">
          The app sends these parts to Halvorn. Untick what you don&apos;t want to send; open a part to see exactly what is
          sent.
        </p>
        {!hasPedal && (
          <p className="text-sm text-muted-foreground" data-testid="no-pedal-part">
            {pedal.connected
              ? "The pedal's support code couldn't be read: the pedal's settings and support code are not included."
              : "No pedal connected: the pedal's settings and support code are not included."}
          </p>
        )}
        <ul className="flex flex-col gap-2">
          {PART_NAMES.filter((name) => name !== "pedal" || hasPedal).map((name) => (
            <PartRow
              key={name}
              name={name}
              upload={built.upload}
              chosen={name === "versions" || chosen.has(name)}
              onChosen={name === "versions" ? undefined : (on) => toggle(name, on)}
            />
          ))}
        </ul>
        {built.shortened && (
          <p className="text-sm text-amber-600 dark:text-amber-400">
            The logs were shortened from their oldest end to fit the {MAX_UPLOAD_MB} MB limit.
          </p>
        )}
        <label className="flex flex-col gap-1 text-sm">
          What happened? (optional)
          <textarea
            className="min-h-20 rounded-md border bg-background p-2 font-sans text-sm"
            maxLength={MAX_MESSAGE * 2}
            value={message}
            onChange={(e) => setMessage(e.target.value)}
          />
        </label>
        <label className="flex flex-col gap-1 text-sm">
          Your email, if HVN may answer you there (optional)
          <input
            type="email"
            className="h-9 rounded-md border bg-background px-2 font-sans text-sm"
            maxLength={MAX_EMAIL * 2}
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
        </label>
        {email.trim() !== "" && <p className="text-xs text-muted-foreground">HVN will only use your email to answer this report.</p>}
        <p className="text-xs text-muted-foreground">
          HVN support uses this to help you. It&apos;s deleted after 90 days, or earlier when you delete it here.{" "}
          <Button variant="link" size="sm" className="h-auto p-0 text-xs" onClick={openPrivacyPage}>
            Privacy statement
          </Button>
        </p>
        {problem && (
          <p role="alert" data-testid="upload-problem" className="text-sm text-destructive">
            {problem}
          </p>
        )}
        {failure && (
          <p role="alert" data-testid="send-failure" className="text-sm text-destructive">
            {failure}
          </p>
        )}
      </div>
      <DialogFooter>
        <Button variant="outline" disabled={sending} onClick={onCancel}>
          Cancel
        </Button>
        <Button disabled={sending || problem !== null} onClick={() => void send()}>
          {sending && <Loader2Icon className="animate-spin" />}
          {sending ? "Sending…" : "Send"}
        </Button>
      </DialogFooter>
    </div>
  );
}

function Sent({ sent, onClose }: { sent: SentDiagnostics; onClose: () => void }) {
  return (
    <div className="flex flex-col gap-4" data-testid="diagnostics-sent">
      <p className="text-sm">Your diagnostics were sent. Your code:</p>
      <div className="flex items-center gap-3">
        <span data-testid="diagnostics-code" className="font-mono text-2xl tracking-wider">
          {sent.code}
        </span>
        <CopyButton text={sent.code} copiedMs={2_000} onError={(error) => console.warn("[Diagnostics] Copy failed:", error)} />
      </div>
      <p className="text-sm">Give this code to HVN support ({buildSettings.supportEmail}).</p>
      <p className="text-sm text-muted-foreground">
        HVN deletes it on {localDate(sent.deleteAfter)}. You can delete it earlier under &quot;{SENT_LIST_TITLE}&quot;.
      </p>
      <DialogFooter>
        <Button onClick={onClose}>Close</Button>
      </DialogFooter>
    </div>
  );
}

/** "Send diagnostics to HVN": collects, lets the user choose and check, sends, shows the code. */
export function DiagnosticsDialog({
  host,
  pedal,
  onSent,
  onClose,
}: {
  host: CollectHost;
  pedal: PedalFacts;
  onSent: (sent: SentDiagnostics) => void;
  onClose: () => void;
}) {
  const [measured, setMeasured] = useState<MeasuredDiagnostics | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [sent, setSent] = useState<SentDiagnostics | null>(null);
  const [sending, setSending] = useState(false);
  // The pedal as it was when the dialog opened; the dialog collects once.
  const [pedalAtOpen] = useState(pedal);

  useEffect(() => {
    let live = true;
    collectDiagnostics(host, pedalAtOpen).then(
      (diagnostics) => live && setMeasured(measureDiagnostics(diagnostics)),
      (error: unknown) => live && setFailure(`Couldn't collect the diagnostics: ${errorText(error)}`),
    );
    return () => {
      live = false;
    };
  }, [host, pedalAtOpen]);

  return (
    <Dialog open onOpenChange={(open) => !open && !sending && onClose()}>
      <DialogContent
        data-testid="diagnostics-dialog"
        className="flex max-h-[90vh] flex-col sm:max-w-2xl"
        closeDisabled={sending}
        onEscapeKeyDown={(e) => sending && e.preventDefault()}
        onInteractOutside={(e) => sending && e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>Send diagnostics to HVN</DialogTitle>
          <DialogDescription className="sr-only">Diagnostics for HVN support</DialogDescription>
        </DialogHeader>
        {sent ? (
          <Sent sent={sent} onClose={onClose} />
        ) : measured ? (
          <Choosing
            measured={measured}
            pedal={pedalAtOpen}
            host={host}
            onSending={setSending}
            onCancel={onClose}
            onSent={(entry) => {
              setSent(entry);
              onSent(entry);
            }}
          />
        ) : failure ? (
          <p role="alert" className="text-sm text-destructive">
            {failure}
          </p>
        ) : (
          <p className="flex items-center gap-2 text-sm text-muted-foreground">
            <Loader2Icon className="size-4 animate-spin" /> Collecting the logs and the pedal&apos;s settings…
          </p>
        )}
      </DialogContent>
    </Dialog>
  );
}
