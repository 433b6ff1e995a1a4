#include "platform/gtk/transport.h"

namespace ov::gtk {
namespace {

// Page world -> transport: a cancelable "ovshell-ipc:request" event on the
// document whose detail is "<id>\n<call JSON>"; the transport cancels it to
// say it took the call. Transport -> page world: "ovshell-ipc:response" with
// "<id>\n<answer JSON>" and "ovshell-ipc:event" with the event's JSON.
//
// Transport -> native: an object of four members, built here: the frame's
// address and its document's origin ("null" for a sandboxed document,
// whatever its address), whether it is the top frame, and the page's call
// text as a string. The page's text never becomes part of the envelope, so nothing
// it writes can stand for the frame's address; the native side checks the
// address before it reads the call.
constexpr const char* kTransportBody = R"JS(
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ovshell;
  if (!channel) return;
  var doc = document;
  var top = window.top === window;
  function respond(id, text) {
    doc.dispatchEvent(new CustomEvent('ovshell-ipc:response', { detail: id + '\n' + text }));
  }
  doc.addEventListener('ovshell-ipc:request', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    if (cut < 1) return;
    event.preventDefault();
    var id = detail.slice(0, cut);
    var message = {
      href: String(location.href),
      origin: String(self.origin),
      top: top,
      call: detail.slice(cut + 1)
    };
    var sent;
    try {
      sent = channel.postMessage(message);
    } catch (error) {
      respond(id, JSON.stringify({ ok: false, error: String(error && error.message || error) }));
      return;
    }
    sent.then(function (reply) {
      respond(id, typeof reply === 'string' ? reply
          : '{"ok":false,"error":"the shell gave no answer"}');
    }, function (error) {
      respond(id, JSON.stringify({ ok: false, error: String(error && error.message || error) }));
    });
  }, true);
  Object.defineProperty(globalThis, '__ovshellTransport', {
    value: Object.freeze({
      deliver: function (text) {
        doc.dispatchEvent(new CustomEvent('ovshell-ipc:event', { detail: text }));
      }
    })
  });
  doc.dispatchEvent(new CustomEvent('ovshell-ipc:ready'));
  if (top && TRACE) {
    // The start-up trace notes the moment; the page's console (on the
    // standard error stream with OVSHELL_CONSOLE) gets it too, as any page
    // could log it.
    doc.addEventListener('DOMContentLoaded', function () {
      console.info('ovshell-trace: dom-content-loaded');
      channel.postMessage({ loaded: 'dom-content-loaded' });
    });
  }
)JS";

}  // namespace

std::string transport_script(bool trace_startup) {
  std::string script = "(function (TRACE) {";
  script += kTransportBody;
  script += trace_startup ? "})(true);" : "})(false);";
  return script;
}

}  // namespace ov::gtk
