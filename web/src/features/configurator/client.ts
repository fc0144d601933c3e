/**
 * The page's client of the configurator server, the solver of pedal mechanics. The page talks
 * to it itself over HTTPS; every answer is checked before it is used, and every failure becomes
 * a `ConfiguratorError` with one plain sentence for the user.
 */
import { completeBrakeConfig, isBrakeCorrection, type BrakeCorrection } from "@/features/brake";
import { ConfiguratorError, OFFLINE_TEXT } from "@/features/configurator/errors";
import { isRecord, type JsonRecord } from "@/lib/records";

export const GET_TIMEOUT_MS = 8_000;
export const POST_TIMEOUT_MS = 30_000;

export type PedalKind = "brake" | "clutch" | "throttle";

/** A mechanical configuration: named numbers, texts and booleans. */
export type MechanicalConfig = Record<string, number | string | boolean>;

export interface SliderDescription {
  label: string;
  hint: string;
  min: number;
  max: number;
  step: number;
  unit: string;
  warnBelow?: number;
}

export interface OptionDescription {
  label: string;
  hint: string;
  values?: { value: string; label: string }[];
}

export interface PedalDescription {
  defaults: MechanicalConfig;
  sliders: Record<string, SliderDescription>;
  options: Record<string, OptionDescription>;
  presets: { id: string; label: string; config: MechanicalConfig }[];
  tuneActions: { id: string; label: string }[];
  tuneHint?: string;
  chart?: { xMaxDeg: number; yTicksKgf: number[] };
}

export interface ConfiguratorDescription {
  modelVersion: string;
  pacing?: { minSolveIntervalMs: number };
  duziro: { brake: PedalDescription; clutch: PedalDescription; throttle: PedalDescription };
}

export type SolveEdit =
  | { type: "set"; field: string; value: number | string | boolean }
  | { type: "tune"; action: string; phase?: number };

export interface SolveRequest {
  config: MechanicalConfig;
  edit?: SolveEdit;
  frames?: "single";
  travelDeg?: number;
}

/** A solve answer as the server sends it; the page reads it without checking. */
export type SolveResponse = JsonRecord & { config?: MechanicalConfig; pacing?: unknown };

export interface ConfiguratorClient {
  readonly base: string;
  meta(): Promise<ConfiguratorDescription>;
  solve(pedal: PedalKind, request: SolveRequest): Promise<SolveResponse>;
  correction(body: { config: MechanicalConfig | JsonRecord }): Promise<BrakeCorrection>;
}

export interface ClientOptions {
  /** The fetch to use; the page's own by default. */
  fetch?: typeof fetch;
}

const PEDALS = ["brake", "clutch", "throttle"] as const;

interface Answer {
  json: unknown;
  status: number;
}

/** Enough of a description for the page to build on; nothing else is looked at. */
export function isConfiguratorDescription(value: unknown): value is ConfiguratorDescription {
  if (!isRecord(value) || typeof value.modelVersion !== "string" || !isRecord(value.duziro)) return false;
  const duziro = value.duziro;
  return PEDALS.every((pedal) => {
    const description = duziro[pedal];
    return (
      isRecord(description) &&
      isRecord(description.defaults) &&
      isRecord(description.sliders) &&
      isRecord(description.options) &&
      Array.isArray(description.presets) &&
      Array.isArray(description.tuneActions)
    );
  });
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function failureOf(response: Response, body: unknown): ConfiguratorError {
  const error = isRecord(body) && isRecord(body.error) ? body.error : null;
  const code = typeof error?.code === "string" ? error.code : `HTTP_${response.status}`;
  const retryAfter = response.headers.get("Retry-After");
  let message: string;
  if (typeof error?.message === "string") message = error.message;
  else if (response.status === 429 && retryAfter !== null) message = `Too many requests, retry in ${retryAfter} s.`;
  // Over HTTP/2 there is no status text; the number is then all there is to say.
  else message = response.statusText || `HTTP ${response.status}`;
  const field = typeof error?.field === "string" ? error.field : undefined;
  return new ConfiguratorError(message, code, response.status, field);
}

/** A client of the server below `base`, naming itself `clientName` in every request. */
export function createConfiguratorClient(
  base: string,
  clientName: string,
  options: ClientOptions = {},
): ConfiguratorClient {
  const root = base.replace(/\/+$/, "");
  const doFetch = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));

  async function request(method: "GET" | "POST", path: string, body?: unknown): Promise<Answer> {
    const headers: Record<string, string> = { "X-HVN-Client": clientName };
    const init: RequestInit = { method, headers };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const controller = new AbortController();
    init.signal = controller.signal;
    const timer = setTimeout(() => controller.abort(), method === "GET" ? GET_TIMEOUT_MS : POST_TIMEOUT_MS);
    try {
      let response: Response;
      try {
        response = await doFetch(root + path, init);
      } catch {
        throw new ConfiguratorError(OFFLINE_TEXT, "OFFLINE");
      }
      // The server's own words about its failures are not for the user.
      if (response.status >= 500) throw new ConfiguratorError(OFFLINE_TEXT, "OFFLINE", response.status);
      let text = "";
      try {
        text = await response.text();
      } catch {
        text = "";
      }
      const json = text === "" ? null : parseJson(text);
      if (response.status < 200 || response.status > 299) throw failureOf(response, json);
      if (json === null) throw new ConfiguratorError(`Empty or invalid JSON from ${path}.`, "INVALID_RESPONSE", response.status);
      return { json, status: response.status };
    } finally {
      clearTimeout(timer);
    }
  }

  function unreadable(what: string, status: number): ConfiguratorError {
    return new ConfiguratorError(`The HVN server sent ${what} this app can't read.`, "INVALID_RESPONSE", status);
  }

  return {
    base: root,
    async meta() {
      const { json, status } = await request("GET", "/meta");
      if (!isConfiguratorDescription(json)) throw unreadable("a configurator description", status);
      return json;
    },
    async solve(pedal, body) {
      return (await request("POST", `/${pedal}/solve`, body)).json as SolveResponse;
    },
    async correction(body) {
      const { json, status } = await request("POST", "/brake/correction", body);
      if (!isBrakeCorrection(json)) throw unreadable("a brake correction", status);
      // Kept and compared as the page reads it: a field the server left out has its default.
      const correction = json as unknown as BrakeCorrection;
      completeBrakeConfig(correction.config);
      return correction;
    },
  };
}
