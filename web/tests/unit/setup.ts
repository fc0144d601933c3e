import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  delete window.__HVN_SHELL__;
  delete window.__HVN__;
  delete (window as { __HVN_FAKE__?: unknown }).__HVN_FAKE__;
  localStorage.clear();
  sessionStorage.clear();
  document.documentElement.className = "";
});

// jsdom has no ResizeObserver; Radix measures some controls with it.
if (!("ResizeObserver" in globalThis)) {
  class NoResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver = NoResizeObserver;
}
