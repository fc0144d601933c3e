import { ViewPlaceholder } from "@/components/view-placeholder";

export function CalibrationCurvesView() {
  return <ViewPlaceholder title="Calibration & Curves" testId="calibration-curves-view" />;
}
