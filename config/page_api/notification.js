// ovshell notification page API: attaches `__OVSHELL__.notification` with
// isPermissionGranted(), requestPermission() (resolves "granted" or
// "denied"), permissionState() and sendNotification(options) (options: a
// title text, or { title, body, icon }); does nothing on a page without the
// shell's global page API object.
(function () {
  "use strict";
  var shell = globalThis.__OVSHELL__;
  if (typeof shell !== "object" || shell === null || shell.notification !== undefined) return;
  function invoke(command, args) { return shell.core.invoke(command, args); }
  Object.defineProperty(shell, "notification", {
    enumerable: true,
    value: Object.freeze({
      isPermissionGranted: function () {
        return invoke("plugin:notification|is_permission_granted", {});
      },
      requestPermission: function () {
        return invoke("plugin:notification|request_permission", {});
      },
      permissionState: function () { return invoke("plugin:notification|permission_state", {}); },
      sendNotification: function (options) {
        var body = typeof options === "string" ? { title: options } : options;
        return invoke("plugin:notification|notify", { options: body });
      }
    })
  });
})();
