// ovshell core page API: the global `__OVSHELL__` object (invoke, events,
// windows, web views, menus, tray, images, paths). Placeholder until the shell
// provides it: it does nothing unless the object exists.
(function () {
  "use strict";
  var shell = globalThis.__OVSHELL__;
  if (typeof shell !== "object" || shell === null) return;
})();
