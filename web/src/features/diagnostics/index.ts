export * from "@/features/diagnostics/console-capture";
export * from "@/features/diagnostics/logs-export";
export { LogsViewer } from "@/features/diagnostics/logs-viewer";
