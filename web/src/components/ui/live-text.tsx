import type { ReactNode, Ref } from "react";
import { cn } from "@/lib/utils";

/**
 * Text that changes many times a second, held in a box of fixed size (`width`, one line high)
 * with the text positioned inside it. Without compositing, the web view repaints the whole card
 * around text that changes in the page's flow; text positioned in a box of its own repaints the
 * box alone. A live display passes `textRef` instead of children and writes the text into it.
 */
export function LiveText({
  children,
  textRef,
  width,
  align = "right",
  className,
}: {
  children?: ReactNode;
  textRef?: Ref<HTMLSpanElement>;
  width: string;
  align?: "left" | "right";
  className?: string;
}) {
  return (
    <span data-slot="live-text" className={cn("relative inline-block h-[1lh] align-top", className)} style={{ width }}>
      <span ref={textRef} className={cn("absolute inset-0 whitespace-nowrap", align === "right" ? "text-right" : "text-left")}>
        {children}
      </span>
    </span>
  );
}
