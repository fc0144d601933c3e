/**
 * Scrolling an element of a view that is still filling in to the top of its scrolling area. The
 * cards above it grow as their answers arrive, after a scroll made at once: the element would end
 * below the fold. So the scroll waits until the layout above has stayed put for a moment, and is
 * made again when a late answer moves the element, until the user scrolls or the layout has been
 * still for a while.
 */

/** The layout counts as settled once it has not moved for this long. */
export const SETTLE_MS = 150;
/** The element is kept in place while the layout moves again within this time of its last move. */
export const WATCH_MS = 5_000;
/** And never for longer than this in all. */
export const LONGEST_MS = 10_000;

/** What counts as the user taking over the scrolling. */
const USER_SCROLL_EVENTS = ["wheel", "touchstart", "keydown", "pointerdown"] as const;

function scrollingParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return null;
}

/** Whether the element's top is at the top of its scrolling area, or as high as the area can take it. */
function inPlace(element: HTMLElement, area: HTMLElement | null): boolean {
  const top = element.getBoundingClientRect().top;
  const margin = parseFloat(getComputedStyle(element).scrollMarginTop) || 0;
  if (!area) return Math.abs(top - margin) <= 1;
  const areaTop = area.getBoundingClientRect().top;
  const atEnd = area.scrollTop >= area.scrollHeight - area.clientHeight - 1;
  return Math.abs(top - areaTop - margin) <= 1 || (atEnd && top >= areaTop);
}

/**
 * Scrolls `element` smoothly to the top of its scrolling area once the layout around it has
 * settled, and keeps it there as described above. Answers a function that stops it early.
 */
export function scrollWhenSettled(element: HTMLElement): () => void {
  const area = scrollingParent(element);
  let settleTimer = 0;
  let watchTimer = 0;
  let stopped = false;
  const endTimer = window.setTimeout(() => stop(), LONGEST_MS);

  const stop = () => {
    if (stopped) return;
    stopped = true;
    window.clearTimeout(settleTimer);
    window.clearTimeout(watchTimer);
    window.clearTimeout(endTimer);
    observer.disconnect();
    for (const name of USER_SCROLL_EVENTS) (area ?? window).removeEventListener(name, stop);
  };

  // Any change of size in the area (the cards above, the element itself) is layout not yet
  // settled: the scroll waits for the area to stay still, and is made again after a late change.
  const changed = () => {
    if (!element.isConnected) return stop();
    window.clearTimeout(settleTimer);
    settleTimer = window.setTimeout(() => {
      if (!element.isConnected) return stop();
      if (!inPlace(element, area)) element.scrollIntoView({ behavior: "smooth", block: "start" });
    }, SETTLE_MS);
    window.clearTimeout(watchTimer);
    watchTimer = window.setTimeout(stop, WATCH_MS);
  };

  const observer = new ResizeObserver(changed);
  observer.observe(element);
  for (const child of Array.from((area ?? document.body).children)) observer.observe(child);
  for (const name of USER_SCROLL_EVENTS) (area ?? window).addEventListener(name, stop, { passive: true });
  changed();
  return stop;
}
