import { ClipboardCopyIcon, FolderOpenIcon, MailIcon, SaveIcon, TerminalIcon, Trash2Icon } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { buildSettings } from "@/lib/build-settings";
import { ConsoleCapture, type LogEntry } from "@/features/diagnostics/console-capture";
import { crashLogFileName, logsExportText, supportMailto } from "@/features/diagnostics/logs-export";
import { saveFile } from "@/lib/save-file";
import { invoke, openUrl } from "@/lib/shell";
import { cn } from "@/lib/utils";

function localTime(timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? timestamp : date.toLocaleString();
}

const LEVEL_STYLE: Record<LogEntry["level"], string> = {
  error: "font-bold text-destructive",
  warn: "font-bold text-amber-500",
  info: "",
};

async function openLogFolder(): Promise<void> {
  try {
    await invoke("open_system_log_folder");
  } catch (error) {
    console.error("Failed to open log folder via native command", error);
    window.alert("Could not open the system log folder automatically. It may not exist yet.");
  }
}

/** The page's captured console lines, as they were when the viewer opened. */
export function LogsViewer({ onClose }: { onClose: () => void }) {
  const [entries, setEntries] = useState<LogEntry[]>(() => ConsoleCapture.getLogs());
  const hasEntries = entries.length > 0;

  const copy = () => {
    navigator.clipboard.writeText(logsExportText(entries)).then(
      () => window.alert("Logs copied to clipboard!"),
      (error: unknown) => console.error("[Logs] Couldn't copy the logs:", error),
    );
  };

  const save = () => {
    void saveFile({
      suggestedName: crashLogFileName(new Date()),
      filterName: "Text file",
      extensions: ["txt"],
      contents: logsExportText(entries),
    });
  };

  const email = () => {
    openUrl(supportMailto(buildSettings.supportEmail, logsExportText(entries))).catch((error: unknown) => {
      console.error("[Logs] Couldn't open the e-mail program:", error);
    });
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="flex max-h-[85vh] flex-col sm:max-w-4xl" data-testid="logs-viewer">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <TerminalIcon className="size-5 text-primary" />
            {" System Diagnostics"}
          </DialogTitle>
          <DialogDescription>HVN Configurator Logs &amp; System Traces</DialogDescription>
        </DialogHeader>

        <div className="min-h-48 flex-1 overflow-auto rounded-md border bg-muted/40 p-3 font-mono text-xs" data-testid="log-entries">
          {hasEntries ? (
            <ul className="flex flex-col gap-2">
              {entries.map((entry, index) => (
                <li key={`${entry.timestamp}-${index}`} data-level={entry.level} className="break-words">
                  <span className="text-muted-foreground">[{localTime(entry.timestamp)}]</span>{" "}
                  <span className={cn(LEVEL_STYLE[entry.level])}>{entry.message}</span>
                  {entry.stack && (
                    <pre className="mt-1 whitespace-pre-wrap text-muted-foreground">{entry.stack}</pre>
                  )}
                </li>
              ))}
            </ul>
          ) : (
            <p className="text-muted-foreground">No log messages yet.</p>
          )}
        </div>

        <div className="flex flex-wrap gap-2">
          <Button variant="outline" size="sm" onClick={() => void openLogFolder()}>
            <FolderOpenIcon /> Open System Log Folder
          </Button>
          <Button
            variant="outline"
            size="sm"
            onClick={() => {
              ConsoleCapture.clearLogs();
              setEntries([]);
            }}
          >
            <Trash2Icon /> Clear Logs
          </Button>
          <Button variant="outline" size="sm" disabled={!hasEntries} onClick={copy}>
            <ClipboardCopyIcon /> Copy
          </Button>
          <Button variant="outline" size="sm" disabled={!hasEntries} onClick={save}>
            <SaveIcon /> Save .txt
          </Button>
          <Button size="sm" className="ml-auto" onClick={email}>
            <MailIcon /> Email Support
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
