// Measures the invoke round trip (page promise to answer) of a no-op command
// and hands the times (milliseconds per call) to the native side. The page's
// clock is coarse (about 1 ms), so each sample is the mean of a batch of 10
// calls made one after the other.
(async function () {
  var invoke = window.__OVSHELL__.core.invoke;
  for (var i = 0; i < 300; ++i) await invoke('noop', {});
  var times = [];
  for (var j = 0; j < 400; ++j) {
    var start = performance.now();
    for (var k = 0; k < 10; ++k) await invoke('noop', {});
    times.push((performance.now() - start) / 10);
  }
  await invoke('bench_result', { times: times });
})();
