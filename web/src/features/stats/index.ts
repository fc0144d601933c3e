export * from "@/features/stats/stats";
export { StatsConsentPrompt } from "@/features/stats/stats-consent-prompt";
export { StatsExplanation } from "@/features/stats/stats-explanation";
export { UsageStatisticsCard } from "@/features/stats/usage-statistics-card";
