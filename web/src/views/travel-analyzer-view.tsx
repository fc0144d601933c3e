import { ViewPlaceholder } from "@/components/view-placeholder";

export function TravelAnalyzerView() {
  return <ViewPlaceholder title="Travel Analyzer (Beta)" testId="travel-analyzer-view" />;
}
