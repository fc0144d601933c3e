/** The update dialog and the note after an update attempt; this version offers no update. */
export function UpdateDialog() {
  return null;
}

export function AfterUpdateNote() {
  return null;
}
