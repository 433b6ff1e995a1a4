// ovshell window-state page API: attaches `__OVSHELL__.windowState` with
// filename(), saveWindowState(flags) and restoreState(label, flags); does
// nothing on a page without the shell's global page API object. (This client
// grants these commands to no window: the facility saves and restores by
// itself.)
(function () {
  "use strict";
  var shell = globalThis.__OVSHELL__;
  if (typeof shell !== "object" || shell === null || shell.windowState !== undefined) return;
  function invoke(command, args) { return shell.core.invoke(command, args); }
  Object.defineProperty(shell, "windowState", {
    enumerable: true,
    value: Object.freeze({
      filename: function () { return invoke("plugin:window-state|filename", {}); },
      saveWindowState: function (flags) {
        return invoke("plugin:window-state|save_window_state", { flags: flags });
      },
      restoreState: function (label, flags) {
        return invoke("plugin:window-state|restore_state", { label: label, flags: flags });
      }
    })
  });
})();
