// Measures the invoke round trip (page promise to answer) of a no-op command.
// The native side timestamps every measured call as it arrives: since each
// call is made as soon as the one before resolved, the time between two
// arrivals is one full round trip (answer to the page, promise resolved,
// next call back to the native side), read with the native clock. The page
// keeps its own count too: its clock is coarse (about 1 ms), so it times
// batches of 10 calls and hands their mean per call over.
(async function () {
  var invoke = window.__OVSHELL__.core.invoke;
  for (var i = 0; i < 300; ++i) await invoke('noop', {});
  var batches = [];
  for (var j = 0; j < 400; ++j) {
    var start = performance.now();
    for (var k = 0; k < 10; ++k) await invoke('noop', { measured: true });
    batches.push((performance.now() - start) / 10);
  }
  await invoke('bench_result', { batches: batches });
})();
