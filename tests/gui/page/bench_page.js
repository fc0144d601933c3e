// Times sequential page-to-back-end round trips through the bridge and reports every sample.
const shell = window.__HVN__;
const n = 2000;
async function time(cmd) {
  const samples = [];
  for (let i = 0; i < 50; i++) await shell.invoke(cmd); // warm up
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await shell.invoke(cmd);
    samples.push(performance.now() - t0);
  }
  return samples;
}
(async () => {
  const main = await time("platform_info");
  const task = await time("server_info");
  await shell.invoke("bench_report", { main, task });
})();
