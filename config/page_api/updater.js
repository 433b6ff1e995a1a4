// ovshell updater page API: attaches `__OVSHELL__.updater` with check(),
// download(), install() and downloadAndInstall(); does nothing on a page
// without the shell's global page API object. (This client grants these
// commands to no window: it updates through its own commands.)
(function () {
  "use strict";
  var shell = globalThis.__OVSHELL__;
  if (typeof shell !== "object" || shell === null || shell.updater !== undefined) return;
  function invoke(command, args) { return shell.core.invoke(command, args); }
  function command(name) {
    return function (args) { return invoke("plugin:updater|" + name, args === undefined ? {} : args); };
  }
  Object.defineProperty(shell, "updater", {
    enumerable: true,
    value: Object.freeze({
      check: command("check"),
      download: command("download"),
      install: command("install"),
      downloadAndInstall: command("download_and_install")
    })
  });
})();
