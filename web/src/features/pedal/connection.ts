/** What the page shows while the link to the pedal is being set up. */
export const CONNECTING_TEXT = "Establishing Link...";
