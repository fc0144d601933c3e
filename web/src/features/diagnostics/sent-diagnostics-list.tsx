import { Trash2Icon } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { localDate, SENT_LIST_TITLE } from "@/features/diagnostics/diagnostics-dialog";
import { deleteDiagnostics, type SentDiagnostics } from "@/features/diagnostics/sent-diagnostics";
import { invoke } from "@/lib/shell";

/** The uploads this computer sent, each with a way to delete it from the server early. */
export function SentDiagnosticsList({
  entries,
  onDeleted,
}: {
  entries: readonly SentDiagnostics[];
  onDeleted: (code: string) => void;
}) {
  const [deleting, setDeleting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  if (entries.length === 0) return null;

  const remove = async (entry: SentDiagnostics) => {
    if (!window.confirm(`Delete the diagnostics ${entry.code} from HVN's server? Support can't read them after that.`)) return;
    setDeleting(true);
    setFailure(null);
    const outcome = await deleteDiagnostics(invoke, entry);
    setDeleting(false);
    if (outcome.ok) onDeleted(entry.code);
    else setFailure(outcome.text);
  };

  return (
    <div data-testid="sent-diagnostics" className="flex flex-col gap-2">
      <p className="text-sm font-medium">{SENT_LIST_TITLE}</p>
      <ul className="flex flex-col gap-1">
        {entries.map((entry) => (
          <li key={entry.code} className="flex items-center gap-3 rounded-md border px-3 py-1.5 text-sm">
            <span className="font-mono">{entry.code}</span>
            <span className="flex-1 text-xs text-muted-foreground">
              sent {localDate(entry.sentAt)}, kept until {localDate(entry.deleteAfter)}
            </span>
            <Button variant="ghost" size="sm" disabled={deleting} onClick={() => void remove(entry)}>
              <Trash2Icon /> Delete
            </Button>
          </li>
        ))}
      </ul>
      {failure && (
        <p role="alert" className="text-sm text-destructive">
          {failure}
        </p>
      )}
    </div>
  );
}
