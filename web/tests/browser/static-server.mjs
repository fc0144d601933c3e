// @ts-check
// Serves a built page from a folder on 127.0.0.1 the way the app's shell serves its embedded
// assets: an unknown path answers the index document, so every route loads the page.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { readFileSync } from "node:fs";

// The maker's web site, which the app's own policy lets the page reach (the last-resort version
// check); no test reaches it, the closed network refuses it.
const settings = JSON.parse(readFileSync(new URL("../../../config/build-settings.json", import.meta.url), "utf8"));
const WEBSITE_ORIGIN = String(settings.websiteOrigin).replace(/\/+$/, "");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".png": "image/png",
  ".json": "application/json",
};

/**
 * The app's content security policy. The page may reach its own origin, the maker's web site
 * and, like the app's policy names the configurator server's origin, the origins in `connect`.
 * @param {string[]} [connect]
 */
export function pagePolicy(connect = []) {
  return [
    "base-uri 'self'",
    ["connect-src 'self'", WEBSITE_ORIGIN, ...connect.filter((origin) => origin !== WEBSITE_ORIGIN)].join(" "),
    "default-src 'self'",
    "font-src 'self' data:",
    "form-action 'none'",
    "frame-ancestors 'none'",
    "img-src 'self' data: blob:",
    "object-src 'none'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
  ].join("; ");
}

export const PAGE_POLICY = pagePolicy();

/** @param {string} path */
async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/**
 * @param {{ root: string, index?: string, connect?: string[] }} options index: the document's
 *   path below root; connect: origins the page may reach besides its own
 * @returns {Promise<{ url: string, close: () => Promise<void>, requests: string[] }>}
 */
export async function startStaticServer({ root, index = "index.html", connect = [] }) {
  const base = resolve(root);
  const policy = pagePolicy(connect);
  /** @type {string[]} */
  const requests = [];

  /** @param {string} urlPath */
  const locate = async (urlPath) => {
    let decoded;
    try {
      decoded = decodeURIComponent(urlPath);
    } catch {
      decoded = "/";
    }
    const relativePath = normalize(decoded).replace(/^([/\\])+/, "");
    for (const candidate of [relativePath, `${relativePath}.html`, join(relativePath, "index.html")]) {
      const full = resolve(base, candidate);
      // Never answer a file outside the served folder.
      if (full !== base && !full.startsWith(base + sep)) continue;
      if (candidate !== "" && (await isFile(full))) return full;
    }
    return resolve(base, index);
  };

  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    requests.push(path);
    if (req.method !== "GET" && req.method !== "HEAD") {
      res.writeHead(405).end();
      return;
    }
    try {
      const file = await locate(path);
      const body = await readFile(file);
      res.writeHead(200, {
        "Content-Type": TYPES[/** @type {keyof typeof TYPES} */ (extname(file))] ?? "application/octet-stream",
        "Content-Security-Policy": policy,
        "Cache-Control": "no-store",
      });
      res.end(req.method === "HEAD" ? undefined : body);
    } catch {
      res.writeHead(404).end();
    }
  });

  await new Promise((done) => server.listen(0, "127.0.0.1", () => done(undefined)));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("The test server has no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    requests,
    // A test closes its server when it is done with it; the browser may still hold a socket it
    // opened ahead and never used, which would keep close() waiting until the browser drops it.
    close: () =>
      new Promise((done) => {
        server.close(() => done(undefined));
        server.closeAllConnections();
      }),
  };
}
