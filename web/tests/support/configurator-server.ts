import { createServer, type IncomingHttpHeaders, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface Answer {
  status?: number;
  headers?: Record<string, string>;
  /** A text is sent as it is, anything else as JSON. */
  body?: unknown;
  /** Never answers (the connection stays open). */
  hang?: boolean;
}

export interface Received {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

/** A small configurator server on 127.0.0.1 whose answers each test sets by route. */
export interface TestServer {
  /** "http://127.0.0.1:<port>" */
  origin: string;
  received: Received[];
  /** A function answers each request by what it asked. */
  answer(method: string, path: string, answer: Answer | ((request: Received) => Answer)): void;
  close(): Promise<void>;
}

export async function startTestServer(): Promise<TestServer> {
  const routes = new Map<string, Answer | ((request: Received) => Answer)>();
  const received: Received[] = [];
  const hanging = new Set<ServerResponse>();
  const server: Server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk: Buffer) => (body += chunk.toString("utf8")));
    req.on("end", () => {
      const path = (req.url ?? "/").split("?")[0] ?? "/";
      const request = { method: req.method ?? "", path, headers: req.headers, body };
      received.push(request);
      const route = routes.get(`${req.method} ${path}`) ?? { status: 404, body: { error: { code: "NOT_FOUND", message: "No such route" } } };
      const answer = typeof route === "function" ? route(request) : route;
      if (answer.hang) {
        hanging.add(res);
        return;
      }
      const text = answer.body === undefined ? "" : typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
      res.writeHead(answer.status ?? 200, { "Content-Type": "application/json", ...answer.headers });
      res.end(text);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    received,
    answer: (method, path, answer) => routes.set(`${method} ${path}`, answer),
    close: async () => {
      for (const res of hanging) res.destroy();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}

const pedal = () => ({
  defaults: { BJ: 40 },
  sliders: { BJ: { label: "Bell-crank leverage", hint: "", min: 30, max: 50, step: 0.5, unit: "mm" } },
  options: {},
  presets: [],
  tuneActions: [],
});

export function description(modelVersion = "m7"): Record<string, unknown> {
  return { modelVersion, pacing: { minSolveIntervalMs: 250 }, duziro: { brake: pedal(), clutch: pedal(), throttle: pedal() } };
}
