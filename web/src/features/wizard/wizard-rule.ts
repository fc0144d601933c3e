import { useCallback, useState } from "react";
import { useSearchParams } from "react-router";
import { SKIP_WIZARD_KEY, wizardSkipped } from "@/features/wizard/wizard-logic";
import { pageStorage } from "@/lib/key-store";

/**
 * Whether the Calibration & Curves view shows the wizard: unless it was skipped when the view
 * appeared, and whenever the query asks for it. Closing hides it for the life of the view and
 * clears the query, so that the sidebar's button can ask again.
 */
export function useWizardRule(): { show: boolean; close: () => void } {
  const [params, setParams] = useSearchParams();
  const [skipped] = useState(() => wizardSkipped(() => pageStorage.getItem(SKIP_WIZARD_KEY)));
  const [closed, setClosed] = useState(false);
  const asked = params.get("wizard") === "true";
  const close = useCallback(() => {
    setClosed(true);
    if (asked) setParams({}, { replace: true });
  }, [asked, setParams]);
  return { show: (!skipped && !closed) || asked, close };
}
