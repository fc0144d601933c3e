// The Travel Analyzer in the real window with the simulated pedal: its chart stays square and
// inside the window when the window is resized, during a capture and before one.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Session, button, tempDir } from "./webdriver.mjs";

const DEFAULT_SIZE = { width: 1824, height: 1000 };
const SMALLEST_SIZE = { width: 1075, height: 768 };

// Resizes the window and waits until the page has the new size.
async function resize(s, { width, height }) {
  await s.cmd("POST", "/window/rect", { width, height });
  await s.waitFor(async () => (await s.exec((w, h) => innerWidth === w && innerHeight === h, width, height)).ok, {
    what: `a window of ${width} x ${height}`,
  });
}

// The plot's box and the lowest and rightmost edge of the chart with its axis titles.
const chartBox = (s) =>
  s
    .exec(() => {
      const chart = document.querySelector('[data-testid="travel-chart"]');
      const plot = chart.querySelector("svg").parentElement.getBoundingClientRect();
      const whole = chart.getBoundingClientRect();
      return { width: plot.width, height: plot.height, bottom: whole.bottom, right: whole.right, window: [innerWidth, innerHeight] };
    })
    .then(({ ok }) => ok);

async function assertSquareInside(s, when) {
  const box = await chartBox(s);
  const at = `${when}: ${JSON.stringify(box)}`;
  assert.ok(Math.abs(box.width - box.height) <= 1, `the plot is square ${at}`);
  assert.ok(box.bottom <= box.window[1] && box.right <= box.window[0], `the chart is inside the window ${at}`);
}

export const tests = {
  async "the travel chart stays square and inside the window whatever the order of capture and resize"({ app, sim }) {
    assert.ok(sim, "HVN_E2E_SIM names the simulated pedal library");
    const pedal = path.join(tempDir("hvn-e2e-pedal-"), "scenario.json");
    writeFileSync(pedal, "{}");
    const s = await Session.start({ binary: app, env: { LD_PRELOAD: sim, HVN_PEDAL_SIM: pedal } });
    try {
      await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
      await resize(s, DEFAULT_SIZE);
      await s.exec(() => localStorage.setItem("hvn_skip_wizard", "true"));
      await s.navigate("hvn://localhost/dashboard/travel");
      await s.waitFor(() => s.find('[data-testid="live-label"]'), { what: "the live point" });
      await assertSquareInside(s, "at the default size");

      // A capture, then the smallest window.
      await s.click(await button(s, "Start Capture"));
      await button(s, "Stop Capture");
      await resize(s, SMALLEST_SIZE);
      await assertSquareInside(s, "capturing, then resized to the smallest window");

      // Back to the default size while capturing, then the smallest window before a capture.
      await resize(s, DEFAULT_SIZE);
      await assertSquareInside(s, "capturing, then resized to the default size");
      await s.click(await button(s, "Stop Capture"));
      await resize(s, SMALLEST_SIZE);
      await s.click(await button(s, "Start Capture"));
      await button(s, "Stop Capture");
      await assertSquareInside(s, "resized to the smallest window, then capturing");
    } finally {
      await s.stop();
    }
  },
};
