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
// Calls and events pass through the shell's transport in its own script
// world (document events "ovshell-ipc:request", "-:response", "-:event",
// "-:ready"); calls made before the transport started wait for it, and are
// rejected when no transport appears within 10 s.
(function () {
  "use strict";
  if (typeof globalThis.__OVSHELL__ === "object" && globalThis.__OVSHELL__ !== null) return;
  // Only a document has the shell's transport.
  if (typeof document === "undefined") return;

  var doc = document;
  var CustomEventCtor = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var pending = new Map();
  var nextCall = 1;
  var listeners = new Map();
  var nextListener = 1;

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
    return new Promise(function (resolve, reject) {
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
      pending.set(id, { resolve: resolve, reject: reject });
      send(id, text);
    });
  }

  // Hands one call to the transport. Scripts of the page's world may run
  // before the transport's world has started in this document (the other
  // shell scripts at document start do); their calls wait for its
  // "ovshell-ipc:ready", and fail only when it does not come.
  var waiting = null;
  function post(id, text) {
    var request = new CustomEventCtor("ovshell-ipc:request", {
      detail: id + "\n" + text,
      cancelable: true
    });
    return !doc.dispatchEvent(request);
  }
  function send(id, text) {
    if (waiting === null && post(id, text)) return;
    if (waiting === null) {
      waiting = [];
      setTimeout(function () {
        if (waiting === null) return;
        var failed = waiting;
        waiting = null;
        failed.forEach(function (call) {
          var entry = pending.get(call.id);
          pending.delete(call.id);
          if (entry) entry.reject("the shell's command channel is not available");
        });
      }, 10000);
    }
    waiting.push({ id: id, text: text });
  }
  doc.addEventListener("ovshell-ipc:ready", function () {
    if (waiting === null) return;
    var queued = waiting;
    waiting = null;
    queued.forEach(function (call) {
      if (!post(call.id, call.text)) {
        var entry = pending.get(call.id);
        pending.delete(call.id);
        if (entry) entry.reject("the shell's command channel is not available");
      }
    });
  }, true);

  doc.addEventListener("ovshell-ipc:response", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var cut = detail.indexOf("\n");
    var id = Number(detail.slice(0, cut));
    var call = pending.get(id);
    if (call === undefined) return;
    pending.delete(id);
    var answer;
    try {
      answer = parse(detail.slice(cut + 1));
    } catch (error) {
      call.reject("malformed answer from the shell");
      return;
    }
    if (answer && answer.ok === true) {
      call.resolve(answer.value === undefined ? null : answer.value);
    } else {
      call.reject(answer && typeof answer.error === "string" ? answer.error : "unknown error");
    }
  }, true);

  doc.addEventListener("ovshell-ipc:event", function (event) {
    var message;
    try {
      message = parse(event.detail);
    } catch (error) {
      return;
    }
    if (!message || typeof message.event !== "string") return;
    listeners.forEach(function (entry, id) {
      if (entry.event !== message.event) return;
      try {
        entry.handler({ event: message.event, id: id, payload: message.payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }, true);

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("the handler must be a function");
    var name = String(event);
    var id = nextListener++;
    listeners.set(id, { event: name, handler: handler });
    return invoke("plugin:event|listen", { event: name, handler: id }).then(function () {
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve(null);
        return invoke("plugin:event|unlisten", { event: name, eventId: id });
      };
    }, function (error) {
      listeners.delete(id);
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

  Object.defineProperty(globalThis, "__OVSHELL__", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
