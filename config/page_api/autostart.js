// ovshell auto-start page API: attaches `__OVSHELL__.autostart`; does nothing on a
// page without the shell's global page API object.
(function () {
  "use strict";
  var shell = globalThis.__OVSHELL__;
  if (typeof shell !== "object" || shell === null) return;
  if (shell.autostart === undefined) shell.autostart = Object.freeze({});
})();
