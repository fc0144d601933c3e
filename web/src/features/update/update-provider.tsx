/**
 * The application update as the dashboard shows it. This version offers no update; the
 * subscription to the back end's update state plugs in here.
 */
import { createContext, useContext, type ReactNode } from "react";

export interface UpdateContextValue {
  /** The back end's update view, or null while none is known. */
  view: unknown;
  /** The update the page shows, or null. */
  update: unknown;
  isVisible: boolean;
  showUpdateModal: () => void;
  hideUpdateModal: () => void;
}

const UpdateContext = createContext<UpdateContextValue | null>(null);

export function useUpdate(): UpdateContextValue {
  const context = useContext(UpdateContext);
  if (!context) throw new Error("useUpdate must be used within an UpdateProvider");
  return context;
}

const NO_UPDATE: UpdateContextValue = {
  view: null,
  update: null,
  isVisible: false,
  showUpdateModal: () => {},
  hideUpdateModal: () => {},
};

export function UpdateProvider({ children }: { children: ReactNode }) {
  return <UpdateContext.Provider value={NO_UPDATE}>{children}</UpdateContext.Provider>;
}
