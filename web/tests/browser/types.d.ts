import type { Page } from "playwright-core";
import type { FakeShellConfig } from "../fakes/fake-shell";

export interface TestContext {
  /** Origin of the built page. */
  app: string;
  /** Origin of the bench page (the leave guard, the telemetry provider). */
  harness: string;
  /** A page in a fresh browser context; the fake shell is installed unless shell is false. */
  newPage(options?: { shell?: FakeShellConfig | false; colorScheme?: "light" | "dark" }): Promise<Page>;
}

export interface BrowserTest {
  name: string;
  run(t: TestContext): Promise<void>;
}
