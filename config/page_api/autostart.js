// ovshell auto-start page API: attaches `__OVSHELL__.autostart` with
// enable(), disable() and isEnabled(); does nothing on a page without the
// shell's global page API object.
(function () {
  "use strict";
  var shell = globalThis.__OVSHELL__;
  if (typeof shell !== "object" || shell === null || shell.autostart !== undefined) return;
  function invoke(command, args) { return shell.core.invoke(command, args); }
  Object.defineProperty(shell, "autostart", {
    enumerable: true,
    value: Object.freeze({
      enable: function () { return invoke("plugin:autostart|enable", {}); },
      disable: function () { return invoke("plugin:autostart|disable", {}); },
      isEnabled: function () { return invoke("plugin:autostart|is_enabled", {}); }
    })
  });
})();
