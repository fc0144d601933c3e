import type { LogEntry } from "@/features/diagnostics/console-capture";

/** The log entries as plain text, newest first, for copying, saving and e-mailing. */
export function logsExportText(entries: readonly LogEntry[]): string {
  return entries
    .map((entry) => {
      let text = `[${entry.timestamp}] [${entry.level.toUpperCase()}] ${entry.message}\n`;
      if (entry.stack) text += `Stack: ${entry.stack}\n`;
      return text;
    })
    .join("\n");
}

export function crashLogFileName(now: Date): string {
  return `HVN_CrashLog_${now.toISOString().slice(0, 10)}.txt`;
}

export const SUPPORT_MAIL_SUBJECT = "HVN Configurator Bug Report";
export const SUPPORT_MAIL_EXCERPT = 1500;

export function supportMailto(address: string, exportText: string): string {
  const body =
    "Please describe what you were doing when the error occurred:" +
    "\n\n\n" +
    "--- Diagnostic Logs ---\n" +
    exportText.slice(0, SUPPORT_MAIL_EXCERPT);
  return `mailto:${address}?subject=${encodeURIComponent(SUPPORT_MAIL_SUBJECT)}&body=${encodeURIComponent(body)}`;
}
