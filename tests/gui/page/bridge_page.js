// Runs every bridge scenario in the real web view and reports the outcomes to the test.
const shell = window.__HVN__;
const results = {};

async function outcome(promise) {
  try {
    return { ok: await promise };
  } catch (e) {
    return { err: e };
  }
}

async function run() {
  results.marked = window.__HVN_SHELL__ === true;
  results.resolve = await outcome(shell.invoke("platform_info"));
  results.textError = await outcome(shell.invoke("test_fail_text"));
  results.objectError = await outcome(shell.invoke("test_fail_object"));
  results.notFound = await outcome(shell.invoke("no_such_command"));

  const seen = [];
  const ch = new shell.Channel();
  ch.onmessage = (m) => seen.push(m);
  const channelAnswer = await outcome(
    shell.invoke("test_channel", { onEvent: ch, count: 1000 }).then((r) => ({ r, before: seen.length })),
  );
  // Once answered, the call's channel is dropped: a late message for it reaches nobody.
  window.__HVN_INTERNAL__.deliver(JSON.stringify([{ t: "c", c: ch.id, m: { n: -1 } }]));
  results.channel = {
    answer: channelAnswer,
    count: seen.length,
    inOrder: seen.every((m, i) => m.n === i),
  };

  const big = "x".repeat(10 * 1024 * 1024);
  results.big = await outcome(shell.invoke("test_size", { text: big }));

  const tricky = "</script><script>alert(1)</script>\"'`${x}\\\u2028\u2029\u0000é";
  results.echo = await outcome(shell.invoke("test_echo", { value: { tricky, list: [1, 2.5, null, true] } }));
  results.tricky = tricky;

  // Text the page's own call layer would never send, straight to the message handler.
  const post = (message) =>
    outcome(
      window.webkit.messageHandlers.hvn.postMessage(message).then((answer) => {
        const a = JSON.parse(answer);
        if (Object.prototype.hasOwnProperty.call(a, "ok")) return a.ok;
        throw a.err;
      }),
    );
  const raw = (cmd, args) => post(`invoke\n${cmd}\n${args}`);
  results.objectMessage = await post({ kind: "invoke", cmd: "platform_info", args: "{}" });
  results.unknownKind = await post("call\nplatform_info\n{}");
  results.noArgsLine = await post("invoke\nplatform_info");
  results.lineInName = await outcome(shell.invoke("platform_info\nx"));
  results.deep = await raw("share_create", `{"kind":"profile","name":"n","content":${"[".repeat(50000)}${"]".repeat(50000)}}`);
  results.deepEcho = await raw("test_echo", `{"value":${'{"a":'.repeat(50000)}1${"}".repeat(50000)}}`);
  results.duplicate = await raw(
    "stats_set_pedal",
    '{"pedal":{"firmwareVersion":"1","firmwareVersion":"2","buildId":null}}',
  );
  results.afterDeep = await outcome(shell.invoke("platform_info"));

  // The largest save in characters that JSON writes as six is taken whole, and one character
  // more still reaches save_file's own limit; a larger text is refused before it is read.
  const save = (contents) =>
    outcome(shell.invoke("save_file", { suggestedName: "big.txt", filterName: "Text", extensions: ["txt"], contents }));
  results.saveLargest = await save("\u0001".repeat(10 * 1024 * 1024));
  results.saveTooLarge = await save("\u0001".repeat(10 * 1024 * 1024 + 1));
  const limit = 6 * 10 * 1024 * 1024 + 1024 * 1024;
  results.overLimit = await raw("platform_info", `{"pad":"${"x".repeat(limit - 9)}"}`);
  results.atLimit = await raw("platform_info", `{"pad":"${"x".repeat(limit - 10)}"}`);

  results.refusedShell = await outcome(shell.shell("window", "setTitle", { title: "x" }));
  results.version = await outcome(shell.shell("app", "version"));
  results.badUrl = await outcome(shell.shell("opener", "openUrl", { url: "file:///etc/passwd" }));

  // An event emitted before a command's answer reaches the page before the answer does: once
  // test_emit has answered, its event has been delivered, or never will be.
  const events = [];
  const unlisten = await shell.listen("test://event", (e) => events.push(e.payload));
  await shell.invoke("test_emit", { payload: { a: 1 } });
  await unlisten();
  await shell.invoke("test_emit", { payload: { a: 2 } });
  results.events = events;

  const order = [];
  const unlistenOrder = await shell.listen("test://order", (e) => order.push(e.payload));
  order.push(await shell.invoke("test_order"));
  await unlistenOrder();
  results.order = order;

  const response = await fetch("/index.html");
  results.csp = response.headers.get("content-security-policy");
  results.fallback = (await (await fetch("/dashboard/system")).text()).includes("bridge test");

  // A file of many reads arrives whole and in order.
  const file = new Uint8Array(await (await fetch("/big.bin")).arrayBuffer());
  results.bigFile = { length: file.length, intact: file.every((b, i) => b === ((i * 31 + (i >> 9)) & 255)) };

  results.popup = window.open("https://example.invalid/") === null;

  await shell.invoke("test_report", { results });
}

run().catch((e) => shell.invoke("test_report", { results: { crashed: String(e && e.stack || e) } }));
