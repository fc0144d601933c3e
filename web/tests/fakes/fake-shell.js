// @ts-check
/**
 * A stand-in for the native shell's bridge, installed as window.__HVN_SHELL__/__HVN__ before
 * the page runs. Commands answer from a script, else from the fake pedal model; every call is
 * recorded. installFakeShell is self-contained so a browser page can receive it as source text.
 */
import { createFakePedal } from "./fake-pedal.js";

/**
 * @param {any} target the window to install into
 * @param {import("./fake-shell").FakeShellConfig} [config]
 * @param {typeof createFakePedal} [pedalFactory]
 * @returns {import("./fake-shell").FakeShellControl}
 */
export function installFakeShell(target, config = {}, pedalFactory) {
  /** @type {import("./fake-shell").RecordedCall[]} */
  const calls = [];
  /** @type {Record<string, import("./fake-shell").ScriptedAnswer>} */
  const answers = { ...(config.commands ?? {}) };
  /** @type {Record<string, import("./fake-shell").ScriptedAnswer>} */
  const shellAnswers = { ...(config.shell ?? {}) };
  /** @type {Record<string, unknown>} */
  const listenErrors = { ...(config.listenErrors ?? {}) };
  /** @type {Map<number, { id: number, onmessage?: (m: unknown) => void }>} */
  const channels = new Map();
  /** @type {Map<string, Map<number, (e: unknown) => void>>} */
  const listeners = new Map();
  let nextChannelId = 1;
  let nextListenerId = 1;
  let destroyed = false;
  const delayMs = config.delayMs ?? 0;
  const forward = config.forward ?? [];
  const pedal = pedalFactory && config.pedal !== false ? pedalFactory(config.pedal ?? {}) : null;

  /** @param {unknown} value */
  const wire = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const CHANNEL_PREFIX = "__HVN_CHANNEL__:";

  /** @param {unknown} message @param {number} id */
  const deliver = (id, message) => {
    const channel = channels.get(id);
    if (!channel) throw new Error(`No channel ${id}`);
    channel.onmessage?.(wire(message));
  };

  /**
   * @param {import("./fake-shell").ScriptedAnswer} entry
   * @param {Record<string, unknown>} args
   * @returns {Promise<unknown>}
   */
  const answer = (entry, args) => {
    let step = entry;
    if (entry.sequence) {
      step = entry.sequence.length > 1 ? /** @type {any} */ (entry.sequence.shift()) : /** @type {any} */ (entry.sequence[0]);
    }
    if (step.pending) return new Promise(() => {});
    for (const { arg, messages } of step.channelMessages ?? []) {
      const ref = args[arg];
      if (typeof ref !== "string" || !ref.startsWith(CHANNEL_PREFIX)) throw new Error(`No channel in argument ${arg}`);
      for (const message of messages) deliver(Number(ref.slice(CHANNEL_PREFIX.length)), message);
    }
    if (Object.hasOwn(step, "error")) return Promise.reject(wire(step.error));
    return Promise.resolve(wire(step.result ?? null));
  };

  /** @param {() => Promise<unknown>} work */
  const later = (work) =>
    new Promise((resolve, reject) => {
      setTimeout(() => {
        try {
          work().then(resolve, reject);
        } catch (error) {
          reject(error);
        }
      }, delayMs);
    });

  class Channel {
    constructor() {
      this.id = nextChannelId++;
      /** @type {((m: unknown) => void) | undefined} */
      this.onmessage = undefined;
      channels.set(this.id, this);
    }
    toJSON() {
      return `${CHANNEL_PREFIX}${this.id}`;
    }
  }

  /** @param {string} cmd @param {Record<string, unknown>} [args] */
  const invoke = (cmd, args = {}) => {
    const sent = wire(args) ?? {};
    calls.push({ kind: "invoke", cmd, args: sent });
    return later(() => {
      if (forward.includes(cmd)) {
        return target.__HVN_TEST_BACKEND__(cmd, sent).then((/** @type {{ result?: unknown, error?: unknown }} */ a) =>
          Object.hasOwn(a, "error") ? Promise.reject(wire(a.error)) : wire(a.result ?? null),
        );
      }
      if (Object.hasOwn(answers, cmd)) return answer(/** @type {any} */ (answers[cmd]), sent);
      if (pedal && pedal.has(cmd)) return Promise.resolve(wire(pedal.handle(cmd, sent)) ?? null);
      return Promise.reject(`Command ${cmd} not found`);
    });
  };

  const ALLOWED_URL = /^(mailto:|tel:|https?:\/\/)/;
  /** @type {Record<string, (args: any) => unknown>} */
  const services = {
    "app.version": () => "1.2.3",
    "app.name": () => "HVN Duziro Configurator",
    "app.identifier": () => "com.halvorn.configurator",
    "window.destroy": () => {
      destroyed = true;
      return null;
    },
    "window.maximize": () => null,
    "dialog.message": () => null,
    "opener.openUrl": (args) => {
      if (typeof args?.url !== "string" || !ALLOWED_URL.test(args.url)) throw `Not allowed to open ${args?.url}`;
      return null;
    },
    "log.log": () => null,
  };

  /** @param {string} service @param {string} op @param {Record<string, unknown>} [args] */
  const shell = (service, op, args) => {
    const key = `${service}.${op}`;
    const sent = wire(args);
    calls.push({ kind: "shell", service, op, args: sent });
    return later(() => {
      if (Object.hasOwn(shellAnswers, key)) return answer(/** @type {any} */ (shellAnswers[key]), sent ?? {});
      const service_ = services[key];
      if (!service_) return Promise.reject(`The shell does not allow ${key}`);
      return Promise.resolve(service_(sent));
    });
  };

  /** @param {string} event @param {(e: unknown) => void} handler */
  const listen = (event, handler) => {
    calls.push({ kind: "listen", event });
    if (Object.hasOwn(listenErrors, event)) return later(() => Promise.reject(listenErrors[event]));
    const id = nextListenerId++;
    let forEvent = listeners.get(event);
    if (!forEvent) listeners.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
    return later(() =>
      Promise.resolve(() => {
        if (forEvent.delete(id)) calls.push({ kind: "unlisten", event });
      }),
    );
  };

  /** @param {string} event @param {unknown} payload */
  const emit = (event, payload) => {
    const handlers = [...(listeners.get(event)?.entries() ?? [])];
    for (const [id, handler] of handlers) handler({ event, id, payload: wire(payload) ?? null });
    return handlers.length;
  };

  /** @type {import("./fake-shell").FakeShellControl} */
  const control = {
    calls,
    pedal,
    invokes: (cmd) =>
      /** @type {any[]} */ (calls.filter((c) => c.kind === "invoke" && (cmd === undefined || c.cmd === cmd))),
    shellCalls: (service, op) =>
      /** @type {any[]} */ (
        calls.filter(
          (c) =>
            c.kind === "shell" && (service === undefined || c.service === service) && (op === undefined || c.op === op),
        )
      ),
    setAnswer: (cmd, entry) => {
      answers[cmd] = entry;
    },
    setShellAnswer: (key, entry) => {
      shellAnswers[key] = entry;
    },
    emit,
    send: deliver,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    requestClose: () => {
      // Without a watcher the shell closes the window by itself.
      if (emit("window://close-requested", null) === 0) destroyed = true;
    },
    get destroyed() {
      return destroyed;
    },
  };

  target.__HVN_SHELL__ = true;
  target.__HVN__ = { invoke, Channel, listen, shell };
  target.__HVN_FAKE__ = control;
  return control;
}

/**
 * The fake shell with the fake pedal as the source of a script that runs before the page.
 * @param {import("./fake-shell").FakeShellConfig} [config]
 */
export function fakeShellScript(config = {}) {
  return `(${installFakeShell.toString()})(window, ${JSON.stringify(config)}, ${createFakePedal.toString()});`;
}
