export * from "@/features/calibration/capture";
export * from "@/features/calibration/calibration-points";
export * from "@/features/calibration/hold-repeat";
export { useLiveReadingCapture, useReadingCapture, useSignal } from "@/features/calibration/hooks";
export { BrakeZeroDialog } from "@/features/calibration/brake-zero-dialog";
