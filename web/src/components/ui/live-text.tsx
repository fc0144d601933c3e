import type { ReactNode } from "react";
import { cn } from "@/lib/utils";

/**
 * Text that changes many times a second, held in a box of fixed size (`width`, one line high)
 * with the text positioned inside it. Without compositing, the web view repaints the whole card
 * around text that changes in the page's flow; text positioned in a box of its own repaints the
 * box alone.
 */
export function LiveText({ children, width, align = "right", className }: { children: ReactNode; width: string; align?: "left" | "right"; className?: string }) {
  return (
    <span data-slot="live-text" className={cn("relative inline-block h-[1lh] align-top", className)} style={{ width }}>
      <span className={cn("absolute inset-0 whitespace-nowrap", align === "right" ? "text-right" : "text-left")}>{children}</span>
    </span>
  );
}
