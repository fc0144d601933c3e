import { ViewPlaceholder } from "@/views/view-placeholder";

export function TravelAnalyzerView() {
  return <ViewPlaceholder title="Travel Analyzer (Beta)" testId="travel-analyzer-view" />;
}
