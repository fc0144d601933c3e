/** Asks for the usage-statistics choice over any route; this version never asks. */
export function StatsConsentPrompt() {
  return null;
}
