// A card page of the soak benchmark: it announces itself, as the web
// bundle's card pages do, so the client shows the cards the soak asks for.
(function () {
  var call = location.pathname.indexOf('call') >= 0;
  var ready = call ? 'desktop_call_notification_ready' : 'desktop_message_notification_ready';
  function announce() {
    var shell = window.__OVSHELL__;
    if (!shell || !shell.core) return setTimeout(announce, 50);
    shell.core.invoke(ready, {}).catch(function () {});
  }
  announce();
})();
