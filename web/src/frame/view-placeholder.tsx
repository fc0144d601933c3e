import type { ReactNode } from "react";
import { useLayoutContext } from "@/frame/layout-context";

/** The frame a dashboard view draws in until its content is built. */
export function ViewPlaceholder({ title, testId, children }: { title: string; testId: string; children?: ReactNode }) {
  const { showDebug } = useLayoutContext();
  return (
    <section data-testid={testId} data-show-debug={showDebug} className="flex flex-col gap-4">
      <h2 className="text-2xl">{title}</h2>
      {children}
    </section>
  );
}
