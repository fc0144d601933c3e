import { ViewPlaceholder } from "@/components/view-placeholder";

export function SystemDiagnosticsView() {
  return <ViewPlaceholder title="System & Diagnostics" testId="system-diagnostics-view" />;
}
