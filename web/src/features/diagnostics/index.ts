export * from "@/features/diagnostics/console-capture";
export * from "@/features/diagnostics/logs-export";
export { LogsViewer } from "@/features/diagnostics/logs-viewer";
export { collectDiagnostics, readPedalDump, type CollectHost, type PedalFacts, type SystemLogText } from "@/features/diagnostics/collect";
export { DiagnosticsDialog, localDate, SENT_LIST_TITLE } from "@/features/diagnostics/diagnostics-dialog";
export { createMasker, escapeRegExp, homeForms, HOME_MASK, UID_MASK, USER_MASK, type MaskFacts } from "@/features/diagnostics/masking";
export {
  deleteDiagnostics,
  MAX_SENT,
  readSent,
  sendDiagnostics,
  sendOutcome,
  SENT_DIAGNOSTICS_KEY,
  withSent,
  writeSent,
  type SentDiagnostics,
  type SupportAnswer,
} from "@/features/diagnostics/sent-diagnostics";
export { SentDiagnosticsList } from "@/features/diagnostics/sent-diagnostics-list";
export { canSendDiagnostics, openThirdPartyNotices } from "@/features/diagnostics/support";
export { supportCode, SUPPORT_CODE_PATTERN, uidHash } from "@/features/diagnostics/support-code";
export * from "@/features/diagnostics/upload";
