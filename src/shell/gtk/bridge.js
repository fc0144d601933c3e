// The page's side of the bridge, injected into the top frame before the page's own scripts.
// Calls go out through the script-message handler "hvn" as one text of lines ("invoke", the
// command's name and the arguments' JSON; or "shell", the service, the operation and the
// arguments' JSON: a text crosses to the application as it is, an object would be taken apart
// and built again) and come back as the JSON text of {ok} or {err}; channel messages and events
// come in through __HVN_INTERNAL__.deliver, in the order sent.
// window.alert and window.confirm are shown as native dialogs by the web view itself.
(() => {
  if (window.__HVN__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hvn;
  if (!handler) return;
  const CHANNEL_PREFIX = "__HVN_CHANNEL__:";
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;
  let nextListener = 1;

  const answered = (answer) => {
    const a = JSON.parse(answer);
    if (Object.prototype.hasOwnProperty.call(a, "ok")) return a.ok;
    throw a.err;
  };
  const post = (message) => handler.postMessage(message).then(answered);
  // A name goes on a line of its own.
  const oneLine = (name) => !String(name).includes("\n");

  // While a call's arguments are serialised, the channels they carry (null until one is met):
  // each channel counts the calls in flight that carry it and is dropped when the last of them
  // is answered. The native side answers a call only after every message sent before the
  // answer has been delivered, so none is lost.
  let serialising = false;
  let carried = null;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || (() => {});
      this.calls = 0;
      channels.set(this.id, this);
    }
    toJSON() {
      if (serialising) (carried ??= new Set()).add(this);
      return CHANNEL_PREFIX + this.id;
    }
  }

  const invoke = (cmd, args = {}) => {
    const name = String(cmd);
    if (!oneLine(name)) return Promise.reject(`Command ${name} not found`);
    let text;
    serialising = true;
    carried = null;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    } finally {
      serialising = false;
    }
    const call = post(`invoke\n${name}\n${text}`);
    const used = carried;
    carried = null;
    if (used === null) return call;
    for (const ch of used) ch.calls += 1;
    const release = () => {
      for (const ch of used) {
        ch.calls -= 1;
        if (ch.calls === 0) channels.delete(ch.id);
      }
    };
    return call.then(
      (value) => {
        release();
        return value;
      },
      (error) => {
        release();
        throw error;
      },
    );
  };

  const shell = (service, op, args = {}) => {
    if (!oneLine(service) || !oneLine(op)) return Promise.reject(`${service}.${op} is not allowed for this page`);
    return post(`shell\n${String(service)}\n${String(op)}\n${JSON.stringify(args || {})}`);
  };

  const listen = (event, handler) => {
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    return shell("event", "listen", { event: String(event), id }).then(() => () => {
      listeners.delete(id);
      return shell("event", "unlisten", { event: String(event), id }).catch(() => {});
    });
  };

  const deliver = (batchText) => {
    const batch = JSON.parse(batchText);
    for (const item of batch) {
      try {
        if (item.t === "c") {
          const ch = channels.get(item.c);
          if (ch) ch.onmessage(item.m);
        } else if (item.t === "e") {
          for (const [id, l] of listeners) {
            if (l.event === item.e) l.handler({ event: item.e, id, payload: item.p });
          }
        }
      } catch (e) {
        console.error(e);
      }
    }
    return true;
  };

  Object.defineProperty(window, "__HVN_INTERNAL__", { value: Object.freeze({ deliver }) });
  Object.defineProperty(window, "__HVN__", {
    value: Object.freeze({ invoke, shell, listen, Channel }),
  });
  Object.defineProperty(window, "__HVN_SHELL__", { value: true });
})();
