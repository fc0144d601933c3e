import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// How long waitFor and the findBy queries wait: only a safety net for a test that would otherwise
// hang, never what decides a test on a busy machine (their default, one second, did).
configure({ asyncUtilTimeout: 30_000 });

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
