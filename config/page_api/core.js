// ovshell core page API: defines the global `__OVSHELL__` object.
//
//   __OVSHELL__.core.invoke(command, args)  -> Promise of the command's JSON
//       answer; rejected with the command's one error text. `args` is an
//       object (default {}), or an ArrayBuffer / typed array sent as bytes.
//   __OVSHELL__.event.listen(event, handler) -> Promise of unlisten(); the
//       handler gets { event, id, payload }. unlisten() stops local delivery
//       at once and returns a Promise of the native removal.
//   __OVSHELL__.event.once(event, handler), .emit(event, payload),
//       .emitTo(target, event, payload)  (target: a window label)
//   __OVSHELL__.app / .window / .webview / .path: the built-in commands of
//       those groups; .menu / .tray / .image: `call(command, args)`.
//
// Calls and events pass through the shell's transport, which runs in a
// script world of its own: it hands this script one end of a MessageChannel
// at document start, before any script of the page runs ("ovshell-ipc:port",
// asked for with "ovshell-ipc:hello"), and every answer and event comes back
// on that port only. The port and everything that reads what arrives on it
// stay inside this function, which takes the built-ins it uses on that road
// before the page's scripts could replace them, so no other script of the
// page hears an answer or an event. Calls made before the transport started
// wait for it, and are rejected when no transport appears within 10 s.
//
// A window global planted before this script ran does not stop it: WebKit
// keeps a new frame's initial blank window (and its script realm) for the
// frame's first document of the same origin, with whatever a script of the
// parent left there. This script takes its port all the same and replaces
// any `__OVSHELL__` the page left replaceable; one the page made unchangeable
// stays, and this document's page API then holds its port unreachable, so
// still no other script gets it. Whoever shaped that realm before the frame's
// document began (a script of the same origin, which may call this frame's
// page API anyway) also shaped the built-ins taken here and the listeners of
// that window.
(function () {
  "use strict";
  // Only a document has the shell's transport.
  if (typeof document === "undefined") return;

  var doc = document;
  // The built-ins of the road, as they are before any page script runs.
  var apply = Reflect.apply;
  var PromiseCtor = Promise;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var isArray = Array.isArray;
  var later = setTimeout;
  var portPost = MessagePort.prototype.postMessage;
  var messageData = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data").get;
  var removeListener = EventTarget.prototype.removeEventListener;
  // Tables without a prototype: nothing a page adds to Object.prototype or
  // Map.prototype is ever called with them.
  var pending = Object.create(null);
  var nextCall = 1;
  var listeners = Object.create(null);
  var nextListener = 1;
  var port = null;
  var waiting = null;

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function toBase64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      var body = { cmd: String(command) };
      var text;
      try {
        if (args instanceof ArrayBuffer) {
          body.raw = toBase64(new Uint8Array(args));
        } else if (ArrayBuffer.isView(args)) {
          body.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        } else {
          body.args = args === undefined ? {} : args;
        }
        text = stringify(body);
      } catch (error) {
        reject(errorText(error));
        return;
      }
      var id = nextCall++;
      pending[id] = { resolve: resolve, reject: reject };
      send(id, text);
    });
  }

  function refuse(id, text) {
    var call = pending[id];
    if (call === undefined) return;
    delete pending[id];
    call.reject(text);
  }

  // Hands one call to the transport; before the transport's port arrived
  // the call waits for it, at most 10 s.
  function send(id, text) {
    if (port !== null) {
      apply(portPost, port, [[id, text]]);
      return;
    }
    if (waiting === null) {
      waiting = [];
      later(function () {
        if (port !== null || waiting === null) return;
        var failed = waiting;
        waiting = null;
        for (var i = 0; i < failed.length; ++i) {
          refuse(failed[i][0], "the shell's command channel is not available");
        }
      }, 10000);
    }
    waiting[waiting.length] = [id, text];
  }

  function answer(id, text) {
    var call = pending[id];
    if (call === undefined) return;
    delete pending[id];
    var outcome;
    try {
      outcome = parse(text);
    } catch (error) {
      call.reject("malformed answer from the shell");
      return;
    }
    if (outcome && outcome.ok === true) {
      call.resolve(outcome.value === undefined ? null : outcome.value);
    } else {
      call.reject(outcome && typeof outcome.error === "string" ? outcome.error : "unknown error");
    }
  }

  function deliver(text) {
    var message;
    try {
      message = parse(text);
    } catch (error) {
      return;
    }
    if (!message || typeof message.event !== "string") return;
    for (var key in listeners) {
      var entry = listeners[key];
      if (entry === undefined || entry.event !== message.event) continue;
      try {
        entry.handler({ event: message.event, id: entry.id, payload: message.payload });
      } catch (error) {
        later(function () { throw error; });
      }
    }
  }

  function receive(event) {
    var data = apply(messageData, event, []);
    if (!isArray(data) || data.length !== 3 || typeof data[2] !== "string") return;
    if (data[0] === "r") {
      answer(data[1], data[2]);
    } else if (data[0] === "e") {
      deliver(data[2]);
    }
  }

  // The transport's offer of its port: taken once, while only the shell's
  // own scripts have run in this document.
  function takePort(event) {
    if (port !== null) return;
    var ports = event.ports;
    if (!ports || ports.length !== 1) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    port = ports[0];
    apply(removeListener, doc, ["ovshell-ipc:port", takePort, true]);
    port.onmessage = receive;
    var queued = waiting;
    waiting = null;
    if (queued === null) return;
    for (var i = 0; i < queued.length; ++i) apply(portPost, port, [queued[i]]);
  }
  doc.addEventListener("ovshell-ipc:port", takePort, true);
  doc.dispatchEvent(new Event("ovshell-ipc:hello"));

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("the handler must be a function");
    var name = String(event);
    var id = nextListener++;
    listeners[id] = { event: name, id: id, handler: handler };
    return invoke("plugin:event|listen", { event: name, handler: id }).then(function () {
      return function unlisten() {
        if (listeners[id] === undefined) return PromiseCtor.resolve(null);
        delete listeners[id];
        return invoke("plugin:event|unlisten", { event: name, eventId: id });
      };
    }, function (error) {
      delete listeners[id];
      throw error;
    });
  }

  function once(event, handler) {
    var unlisten = null;
    var fired = false;
    return listen(event, function (message) {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten().catch(function () {});
      handler(message);
    }).then(function (stop) {
      unlisten = stop;
      if (fired) stop().catch(function () {});
      return stop;
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", {
      target: target,
      event: String(event),
      payload: payload === undefined ? null : payload
    });
  }

  // A command of `group` taking an optional window label last.
  function labelled(group, command) {
    return function (label) {
      var args = {};
      if (label !== undefined) args.label = label;
      return invoke("plugin:" + group + "|" + command, args);
    };
  }

  function plain(group, command) {
    return function () { return invoke("plugin:" + group + "|" + command, {}); };
  }

  function caller(group) {
    return Object.freeze({
      call: function (command, args) { return invoke("plugin:" + group + "|" + command, args); }
    });
  }

  var windowCommands = {
    availableMonitors: "available_monitors", close: "close", currentMonitor: "current_monitor",
    cursorPosition: "cursor_position", hide: "hide", innerPosition: "inner_position",
    innerSize: "inner_size", toggleMaximize: "internal_toggle_maximize",
    isAlwaysOnTop: "is_always_on_top", isClosable: "is_closable", isDecorated: "is_decorated",
    isEnabled: "is_enabled", isFocused: "is_focused", isFullscreen: "is_fullscreen",
    isMaximizable: "is_maximizable", isMaximized: "is_maximized", isMinimizable: "is_minimizable",
    isMinimized: "is_minimized", isResizable: "is_resizable", isVisible: "is_visible",
    outerPosition: "outer_position", outerSize: "outer_size", primaryMonitor: "primary_monitor",
    scaleFactor: "scale_factor", setFocus: "set_focus", show: "show", theme: "theme", title: "title",
    activityName: "activity_name", sceneIdentifier: "scene_identifier"
  };
  var windowApi = {
    getAll: plain("window", "get_all_windows"),
    setTitle: function (title, label) {
      var args = { value: String(title) };
      if (label !== undefined) args.label = label;
      return invoke("plugin:window|set_title", args);
    },
    monitorFromPoint: function (x, y, label) {
      var args = { x: x, y: y };
      if (label !== undefined) args.label = label;
      return invoke("plugin:window|monitor_from_point", args);
    }
  };
  Object.keys(windowCommands).forEach(function (name) {
    windowApi[name] = labelled("window", windowCommands[name]);
  });

  var api = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, once: once, emit: emit, emitTo: emitTo }),
    app: Object.freeze({
      getVersion: plain("app", "version"),
      getName: plain("app", "name"),
      getIdentifier: plain("app", "identifier"),
      getShellVersion: plain("app", "ovshell_version"),
      getBundleType: plain("app", "bundle_type"),
      supportsMultipleWindows: plain("app", "supports_multiple_windows"),
      setTheme: function (theme) { return invoke("plugin:app|set_app_theme", { theme: theme }); }
    }),
    window: Object.freeze(windowApi),
    webview: Object.freeze({
      getAll: plain("webview", "get_all_webviews"),
      position: labelled("webview", "webview_position"),
      size: labelled("webview", "webview_size"),
      toggleDevtools: plain("webview", "internal_toggle_devtools")
    }),
    path: Object.freeze({
      basename: function (path, ext) {
        var args = { path: path };
        if (ext !== undefined) args.ext = ext;
        return invoke("plugin:path|basename", args);
      },
      dirname: function (path) { return invoke("plugin:path|dirname", { path: path }); },
      extname: function (path) { return invoke("plugin:path|extname", { path: path }); },
      isAbsolute: function (path) { return invoke("plugin:path|is_absolute", { path: path }); },
      join: function () {
        return invoke("plugin:path|join", { paths: Array.prototype.slice.call(arguments) });
      },
      normalize: function (path) { return invoke("plugin:path|normalize", { path: path }); },
      resolve: function () {
        return invoke("plugin:path|resolve", { paths: Array.prototype.slice.call(arguments) });
      },
      resolveDirectory: function (directory, path) {
        var args = { directory: directory };
        if (path !== undefined) args.path = path;
        return invoke("plugin:path|resolve_directory", args);
      }
    }),
    menu: caller("menu"),
    tray: caller("tray"),
    image: caller("image")
  };

  try {
    Object.defineProperty(window, "__OVSHELL__", {
      value: api,
      writable: false,
      configurable: false,
      enumerable: false
    });
  } catch (unchangeable) {
    // The page made the name unchangeable before this document began.
  }
})();
