import { useOutletContext } from "react-router";

/** What the dashboard layout hands each view. */
export interface LayoutContext {
  /** The state of the header's "Advanced Debug" switch. */
  showDebug: boolean;
}

export function useLayoutContext(): LayoutContext {
  return useOutletContext<LayoutContext | undefined>() ?? { showDebug: false };
}
