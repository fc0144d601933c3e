import { createFakePedal } from "../fakes/fake-pedal.js";
import { installFakeShell } from "../fakes/fake-shell.js";
import type { FakeShellConfig, FakeShellControl } from "../fakes/fake-shell";

/** Puts the fake shell (with the fake pedal unless switched off) into this test's window. */
export function fakeShell(config: FakeShellConfig = {}): FakeShellControl {
  return installFakeShell(window, config, createFakePedal);
}

/** Lets pending timers of 0 ms and promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
