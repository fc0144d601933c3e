import type { Page } from "playwright-core";
import type { FakeShellConfig } from "../fakes/fake-shell";

export interface TestContext {
  /** Origin of the built page. */
  app: string;
  /** Origin of the bench page (the leave guard, the telemetry provider). */
  harness: string;
  /**
   * A page in a fresh browser context; the fake shell is installed unless shell is false. The
   * calibration wizard is marked as skipped unless firstStart is true, so that it stays out of
   * the tests of everything else.
   */
  newPage(options?: { shell?: FakeShellConfig | false; colorScheme?: "light" | "dark"; firstStart?: boolean }): Promise<Page>;
}

export interface BrowserTest {
  name: string;
  run(t: TestContext): Promise<void>;
}
