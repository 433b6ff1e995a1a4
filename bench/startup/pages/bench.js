// Measures the invoke round trip (page promise to answer) of a no-op command
// and hands the times (milliseconds) to the native side.
(async function () {
  var invoke = window.__OVSHELL__.core.invoke;
  for (var i = 0; i < 300; ++i) await invoke('noop', {});
  var times = [];
  for (var j = 0; j < 3000; ++j) {
    var start = performance.now();
    await invoke('noop', {});
    times.push(performance.now() - start);
  }
  await invoke('bench_result', { times: times });
})();
