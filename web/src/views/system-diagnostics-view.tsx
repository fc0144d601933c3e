import { ViewPlaceholder } from "@/views/view-placeholder";

export function SystemDiagnosticsView() {
  return <ViewPlaceholder title="System & Diagnostics" testId="system-diagnostics-view" />;
}
