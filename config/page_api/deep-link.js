// ovshell deep-link page API: attaches `__OVSHELL__.deepLink` with
// getCurrent() (a list holding the current deep-link URL, or null) and
// onOpenUrl(handler) (handler(urls) for each link handed over later; resolves
// to an unlisten function); does nothing on a page without the shell's global
// page API object.
(function () {
  "use strict";
  var shell = globalThis.__OVSHELL__;
  if (typeof shell !== "object" || shell === null || shell.deepLink !== undefined) return;
  function invoke(command, args) { return shell.core.invoke(command, args); }
  Object.defineProperty(shell, "deepLink", {
    enumerable: true,
    value: Object.freeze({
      getCurrent: function () { return invoke("plugin:deep-link|get_current", {}); },
      onOpenUrl: function (handler) {
        return shell.event.listen("deep-link://new-url", function (event) { handler(event.payload); });
      }
    })
  });
})();
