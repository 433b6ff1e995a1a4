#include "platform/gtk/transport.h"

namespace ov::gtk {
namespace {

// The road between the page API (in the page's world) and this transport is
// a MessageChannel of the document's own: the transport makes it and hands
// one port to the page API at document start, while only the shell's own
// scripts have run, with a synchronous, cancelable "ovshell-ipc:port"
// MessageEvent on the document that carries the port. Whichever of the two
// starts first waits for the other: the page API, when it starts, asks with
// "ovshell-ipc:hello"; the transport offers the port as it starts and again
// on that question, until the page API took it (cancelled the offer). Then
// neither listens any more, so a page script, which runs only later, finds
// nothing to ask and never holds the port: answers and events reach only the
// page API's closures.
//
// Page API -> transport: [id, call text]. Transport -> page API:
// ["r", id, answer JSON] for a call's answer, ["e", 0, event JSON] for an
// event.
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
  var pipe = new MessageChannel();
  var port = pipe.port1;
  function errorText(error) {
    return JSON.stringify({ ok: false, error: String(error && error.message || error) });
  }
  port.onmessage = function (event) {
    var data = event.data;
    if (!Array.isArray(data) || data.length !== 2) return;
    var id = data[0];
    var call = data[1];
    if (typeof id !== 'number' || typeof call !== 'string') return;
    var message = {
      href: String(location.href),
      origin: String(self.origin),
      top: top,
      call: call
    };
    var sent;
    try {
      sent = channel.postMessage(message);
    } catch (error) {
      port.postMessage(['r', id, errorText(error)]);
      return;
    }
    sent.then(function (reply) {
      port.postMessage(['r', id, typeof reply === 'string' ? reply
          : '{"ok":false,"error":"the shell gave no answer"}']);
    }, function (error) {
      port.postMessage(['r', id, errorText(error)]);
    });
  };
  var handedOver = false;
  function offer() {
    if (handedOver) return;
    var event = new MessageEvent('ovshell-ipc:port', { ports: [pipe.port2], cancelable: true });
    if (doc.dispatchEvent(event)) return;
    handedOver = true;
    doc.removeEventListener('ovshell-ipc:hello', offer, true);
  }
  doc.addEventListener('ovshell-ipc:hello', offer, true);
  offer();
  Object.defineProperty(globalThis, '__ovshellTransport', {
    value: Object.freeze({
      deliver: function (text) { port.postMessage(['e', 0, String(text)]); }
    })
  });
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
