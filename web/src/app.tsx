import { useLayoutEffect } from "react";
import { RouterProvider, type createBrowserRouter } from "react-router";
import { StatsConsentPrompt } from "@/features/stats";
import { ConsoleCapture } from "@/features/diagnostics";

type AppRouter = ReturnType<typeof createBrowserRouter>;

/** The application frame: the router, and beside it what may appear over any route. */
export function App({ router }: { router: AppRouter }) {
  // A layout effect runs before every view's own effects, so their first lines are captured.
  useLayoutEffect(() => {
    ConsoleCapture.init();
  }, []);

  return (
    <>
      {/* Navigations render at once, not as transitions: the live readings reach the views as
          store updates every frame, and each would throw a transition's render of the next view
          away, so that it showed only when React expires the transition seconds later. */}
      <RouterProvider router={router} useTransitions={false} />
      <StatsConsentPrompt />
    </>
  );
}
