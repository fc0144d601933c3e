// @ts-check
// Runs the browser tests: builds the page (and the bench page), serves both on 127.0.0.1 and
// drives Debian's headless Chromium (its headless shell, which costs a quarter of the CPU of the
// full browser run headless) through playwright-core with a fake shell installed before the page.
// Pass --no-build to test the dist/ folder as it is.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { fakeShellScript } from "../fakes/fake-shell.js";
import { WAIT_LIMIT_MS } from "./helpers.mjs";
import { startStaticServer } from "./static-server.mjs";

const web = fileURLToPath(new URL("../..", import.meta.url));
const CHROMIUM = process.env.HVN_CHROMIUM ?? "/usr/bin/chromium-headless-shell";
const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** @param {string[]} args */
function vite(args) {
  const bin = fileURLToPath(new URL("../../node_modules/vite/bin/vite.js", import.meta.url));
  const result = spawnSync(process.execPath, [bin, ...args, "--logLevel", "warn"], { cwd: web, stdio: "inherit" });
  if (result.status !== 0) throw new Error(`vite ${args.join(" ")} failed`);
}

/**
 * The *.browser.mjs files under `folder`, at any depth, sorted by path. This runner's own folder
 * (its servers, helpers and bench page), node_modules and hidden folders (build output,
 * screenshots) hold no tests.
 * @param {string} folder @param {string} runner this runner's folder @returns {string[]}
 */
function browserTestFiles(folder, runner) {
  /** @type {string[]} */
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules" && !entry.name.startsWith(".") && full !== runner) found.push(...browserTestFiles(full, runner));
    } else if (entry.name.endsWith(".browser.mjs")) {
      found.push(full);
    }
  }
  return found.sort();
}

// Every *.browser.mjs file under tests/ exports its tests.
async function collectTests() {
  /** @type {import("./types").BrowserTest[]} */
  const all = [];
  for (const file of browserTestFiles(join(web, "tests"), join(web, "tests/browser"))) {
    const module = await import(pathToFileURL(file).href);
    all.push(...module.tests);
  }
  return all;
}

async function main() {
  if (!process.argv.includes("--no-build")) vite(["build"]);
  if (!existsSync(`${web}/dist/index.html`)) throw new Error("dist/index.html is missing: run npm run build");
  vite(["build", "--config", "tests/browser/harness/vite.config.ts"]);
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: apt-get install -y chromium-headless-shell`);

  // Like the app's own policy, the page may reach the maker's web site; no test ever does: the
  // browser answers it here (404 unless a test routes it itself).
  const settings = JSON.parse(readFileSync(new URL("../../../config/build-settings.json", import.meta.url), "utf8"));
  const websiteOrigin = String(settings.websiteOrigin).replace(/\/+$/, "");
  const app = await startStaticServer({ root: `${web}/dist`, connect: [websiteOrigin] });
  const harness = await startStaticServer({ root: `${web}/tests/browser/.harness-dist`, index: "tests/browser/harness/index.html" });
  const artifacts = `${web}/tests/browser/.artifacts`;

  let passed = 0;
  let failed = 0;
  /** @type {import("playwright-core").Browser[]} */
  const browsers = [];
  /**
   * @param {import("playwright-core").Browser} browser
   * @param {import("./types").BrowserTest} test
   * @returns {Promise<string[]>} the test's report lines
   */
  async function runOne(browser, test) {
    /** @type {import("playwright-core").BrowserContext[]} */
    const contexts = [];
    /** @type {string[]} */
    const problems = [];
    /** @type {import("playwright-core").Page | null} */
    let lastPage = null;
    /** @type {import("./types").TestContext} */
    const t = {
      app: app.url,
      harness: harness.url,
      async newPage({ shell = {}, colorScheme = "light", firstStart = false } = {}) {
        const context = await browser.newContext({ colorScheme, viewport: { width: 1400, height: 900 } });
        // Every wait of the page's own (a locator's waitFor, a click's) has the same safety net.
        context.setDefaultTimeout(WAIT_LIMIT_MS);
        contexts.push(context);
        const page = await context.newPage();
        if (shell !== false) await page.addInitScript({ content: fakeShellScript(shell) });
        if (!firstStart) await page.addInitScript(() => localStorage.setItem("hvn_skip_wizard", "true"));
        page.on("pageerror", (error) => problems.push(`uncaught in the page: ${error.message}`));
        page.on("console", (message) => {
          if (/Content Security Policy|Refused to/i.test(message.text())) problems.push(`policy: ${message.text()}`);
        });
        lastPage = page;
        return page;
      },
    };
    const started = performance.now();
    const took = () => `(${((performance.now() - started) / 1000).toFixed(1)} s)`;
    try {
      await test.run(t);
      if (problems.length > 0) throw new Error(problems.join("\n"));
      passed++;
      return [`  ok    ${test.name} ${took()}`];
    } catch (error) {
      failed++;
      const lines = [`  FAIL  ${test.name} ${took()}\n        ${String(error instanceof Error ? error.stack : error).replaceAll("\n", "\n        ")}`];
      if (lastPage) {
        mkdirSync(artifacts, { recursive: true });
        const file = `${artifacts}/${test.name.replace(/[^a-z0-9]+/gi, "-")}.png`;
        await /** @type {import("playwright-core").Page} */ (lastPage).screenshot({ path: file }).catch(() => {});
        lines.push(`        screenshot: ${file}`);
      }
      return lines;
    } finally {
      for (const context of contexts) await context.close().catch(() => {});
    }
  }

  try {
    // HVN_BROWSER_FILTER: run only the tests whose name holds this text.
    const only = process.env.HVN_BROWSER_FILTER ?? "";
    const chosen = (await collectTests()).filter(({ name }) => name.includes(only));
    // The tests share nothing but the page's static servers, so several run at once, each in a
    // browser of its own (one browser draws its pages one at a time): HVN_BROWSER_JOBS, two by
    // default (four take as long and cost more CPU). A test's lines are printed whole when it ends.
    const jobs = Math.max(1, Number(process.env.HVN_BROWSER_JOBS) || Math.min(2, availableParallelism()));
    let next = 0;
    const worker = async () => {
      // Playwright gives every launch a fresh, empty user-data folder.
      const browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
      browsers.push(browser);
      while (next < chosen.length) {
        const test = /** @type {import("./types").BrowserTest} */ (chosen[next++]);
        console.log((await runOne(browser, test)).join("\n"));
      }
    };
    await Promise.all(Array.from({ length: Math.min(jobs, chosen.length) }, worker));
  } finally {
    for (const browser of browsers) await browser.close();
    await app.close();
    await harness.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    console.log("0 passed, 1 failed");
    process.exit(1);
  },
);
