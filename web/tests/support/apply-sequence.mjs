// @ts-check
// Shared by the Vitest tests and the browser tests of the profile operations, so it is plain
// JavaScript that both can import.

/** The pedal commands of an apply, in order, without the live polling that runs beside it. */
export const APPLY_SEQUENCE = Object.freeze([
  "write_calibration",
  "write_curve",
  "set_active_calibration",
  "set_active_preset",
  "read_calibration",
  "read_curve",
  "read_active_calibration",
  "read_active_curve",
]);
