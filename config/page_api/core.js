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
//   What a caller does with an answer once it has it (its own promise
//   chains, property reads, functions it calls) is its own affair: this API
//   keeps only its own road out of the page's reach.
//
// Calls and events pass through the shell's transport, which runs in a
// script world of its own: it hands this script one end of a MessageChannel
// at document start, before any script of the page runs ("ovshell-ipc:port",
// asked for with "ovshell-ipc:hello"), and every answer and event comes back
// on that port only. The port and everything that reads what arrives on it
// stay inside this function, so no other script of the page hears an answer
// or an event. Calls made before the transport started wait for it, and are
// rejected when no transport appears within 10 s.
//
// The road looks nothing up on an object a later script of the page could
// change, in either direction:
// - Every built-in it uses is taken here, before the page's scripts run, and
//   called through Reflect.apply.
// - A call's message is built on objects without a prototype: the caller's
//   arguments are copied (own enumerable members and array items, as JSON
//   writes them; a toJSON method is not called) and the copy is written.
// - Each promise this API hands out inherits from a prototype of its own
//   that holds the browser's then, catch and finally and no constructor, so
//   awaiting it or calling its then reads nothing of Promise.prototype or of
//   Promise's species; it is resolved with a text, a number, a boolean, null,
//   or an object, array or function that holds its own `then` (undefined), so
//   that resolving it reads no `then` of a prototype either.
// - The members of `__OVSHELL__` cannot be replaced, nor can the objects
//   under them.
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

  var win = window;
  var doc = document;
  // The built-ins of the road, as they are before any page script runs.
  var apply = Reflect.apply;
  var construct = Reflect.construct;
  var create = Object.create;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var describe = Object.getOwnPropertyDescriptor;
  var prototypeOf = Object.getPrototypeOf;
  var setPrototypeOf = Object.setPrototypeOf;
  var ownKeys = Object.keys;
  var hasOwn = Object.prototype.hasOwnProperty;
  var isArray = Array.isArray;
  var toText = String;
  var fromCharCode = String.fromCharCode;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var promiseThen = Promise.prototype.then;
  var TypeErrorCtor = TypeError;
  var WeakSetCtor = WeakSet;
  var weakAdd = WeakSet.prototype.add;
  var weakHas = WeakSet.prototype.has;
  var weakDelete = WeakSet.prototype.delete;
  var Bytes = Uint8Array;
  var isView = ArrayBuffer.isView;
  var bufferLength = describe(ArrayBuffer.prototype, "byteLength").get;
  var typedArrayProto = prototypeOf(Bytes.prototype);
  var typedBuffer = describe(typedArrayProto, "buffer").get;
  var typedOffset = describe(typedArrayProto, "byteOffset").get;
  var typedLength = describe(typedArrayProto, "byteLength").get;
  var viewBuffer = describe(DataView.prototype, "buffer").get;
  var viewOffset = describe(DataView.prototype, "byteOffset").get;
  var viewLength = describe(DataView.prototype, "byteLength").get;
  var toBase64Text = win.btoa;
  var later = win.setTimeout;
  var EventCtor = Event;
  var addListener = EventTarget.prototype.addEventListener;
  var removeListener = EventTarget.prototype.removeEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var preventDefault = Event.prototype.preventDefault;
  var stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  var eventPorts = describe(MessageEvent.prototype, "ports").get;
  var messageData = describe(MessageEvent.prototype, "data").get;
  var portPost = MessagePort.prototype.postMessage;
  var setPortHandler = describe(MessagePort.prototype, "onmessage").set;

  // Tables without a prototype: nothing a page adds to Object.prototype or
  // Array.prototype is ever called with them.
  var pending = create(null);
  var nextCall = 1;
  var listeners = create(null);
  var nextListener = 1;
  var port = null;
  var waiting = null;
  var waitingCount = 0;

  function own(object, name) {
    return apply(hasOwn, object, [name]);
  }

  function isRecord(value) {
    return value !== null && typeof value === "object";
  }

  // An object without a prototype with the given members (name, value, ...).
  function record() {
    var made = create(null);
    for (var i = 0; i + 1 < arguments.length; i += 2) made[arguments[i]] = arguments[i + 1];
    return made;
  }

  function list() {
    return setPrototypeOf([], null);
  }

  // ---- Promises ---------------------------------------------------------------

  function Guarded() {}
  Guarded.prototype = freeze(
    create(PromiseCtor.prototype, {
      then: { value: PromiseCtor.prototype.then },
      catch: { value: PromiseCtor.prototype.catch },
      finally: { value: PromiseCtor.prototype.finally },
      constructor: { value: undefined }
    })
  );

  function promise(executor) {
    return construct(PromiseCtor, [executor], Guarded);
  }

  function resolved(value) {
    return promise(function (resolve) { resolve(value); });
  }

  function rejected(text) {
    return promise(function (resolve, reject) { reject(text); });
  }

  // A promise's failure, dropped.
  function quietly(settling) {
    apply(promiseThen, settling, [undefined, function () {}]);
  }

  var noThen = freeze(record("value", undefined, "writable", true, "configurable", true));

  // `value` as a promise is resolved with: an object that has no `then` of
  // its own gets one, undefined and not enumerable.
  function thenless(value) {
    if ((isRecord(value) || typeof value === "function") && !own(value, "then")) {
      defineProperty(value, "then", noThen);
    }
    return value;
  }

  // ---- Messages ---------------------------------------------------------------

  function errorText(error) {
    if (typeof error === "string") return error;
    if (isRecord(error) && typeof error.message === "string") return error.message;
    return toText(error);
  }

  // The caller's arguments as JSON writes them, copied onto objects and
  // arrays without a prototype.
  function copied(value, path) {
    var type = typeof value;
    if (type === "function" || type === "symbol") return undefined;
    if (type === "bigint") throw new TypeErrorCtor("JSON.stringify cannot serialize BigInt.");
    if (!isRecord(value)) return value;
    if (apply(weakHas, path, [value])) {
      throw new TypeErrorCtor("JSON.stringify cannot serialize cyclic structures.");
    }
    apply(weakAdd, path, [value]);
    var copy;
    if (isArray(value)) {
      copy = list();
      var length = value.length;
      for (var i = 0; i < length; ++i) copy[i] = own(value, i) ? copied(value[i], path) : undefined;
    } else {
      copy = create(null);
      var names = ownKeys(value);
      for (var k = 0; k < names.length; ++k) {
        var member = copied(value[names[k]], path);
        if (member !== undefined) copy[names[k]] = member;
      }
    }
    apply(weakDelete, path, [value]);
    return copy;
  }

  // The bytes of an ArrayBuffer, a typed array or a data view; null for
  // anything else.
  function bytesOf(value) {
    if (!isRecord(value)) return null;
    var length = -1;
    try {
      length = apply(bufferLength, value, []);
    } catch (notABuffer) {
      length = -1;
    }
    if (length >= 0) return new Bytes(value, 0, length);
    if (!isView(value)) return null;
    try {
      return new Bytes(
        apply(typedBuffer, value, []),
        apply(typedOffset, value, []),
        apply(typedLength, value, [])
      );
    } catch (notATypedArray) {
      return new Bytes(
        apply(viewBuffer, value, []),
        apply(viewOffset, value, []),
        apply(viewLength, value, [])
      );
    }
  }

  function toBase64(bytes) {
    var length = apply(typedLength, bytes, []);
    var piece = list();
    var text = "";
    for (var at = 0; at < length; at += 0x2000) {
      var end = at + 0x2000 < length ? at + 0x2000 : length;
      piece.length = end - at;
      for (var i = at; i < end; ++i) piece[i - at] = bytes[i];
      text += apply(fromCharCode, null, piece);
    }
    return apply(toBase64Text, win, [text]);
  }

  // The text of one call.
  function message(command, args) {
    var body = create(null);
    body.cmd = toText(command);
    var bytes = bytesOf(args);
    if (bytes !== null) {
      body.raw = toBase64(bytes);
    } else {
      body.args = args === undefined ? create(null) : copied(args, new WeakSetCtor());
    }
    return stringify(body);
  }

  // ---- The road ---------------------------------------------------------------

  // Sends one call; `done` gets its answer, `failed` its error text.
  function request(command, args, done, failed) {
    var text;
    try {
      text = message(command, args);
    } catch (error) {
      failed(errorText(error));
      return;
    }
    var id = nextCall++;
    pending[id] = record("done", done, "failed", failed);
    send(id, text);
  }

  function invoke(command, args) {
    return promise(function (resolve, reject) {
      request(command, args, function (value) { resolve(thenless(value)); }, reject);
    });
  }

  function refuse(id, text) {
    var call = pending[id];
    if (call === undefined) return;
    delete pending[id];
    apply(call.failed, undefined, [text]);
  }

  // Hands one call to the transport; before the transport's port arrived
  // the call waits for it, at most 10 s.
  function send(id, text) {
    if (port !== null) {
      apply(portPost, port, [[id, text]]);
      return;
    }
    if (waiting === null) {
      waiting = list();
      waitingCount = 0;
      later(function () {
        if (port !== null || waiting === null) return;
        var failed = waiting;
        var count = waitingCount;
        waiting = null;
        for (var i = 0; i < count; ++i) {
          refuse(failed[i][0], "the shell's command channel is not available");
        }
      }, 10000);
    }
    waiting[waitingCount++] = [id, text];
  }

  function answer(id, text) {
    var call = pending[id];
    if (call === undefined) return;
    delete pending[id];
    var outcome;
    try {
      outcome = parse(text);
    } catch (error) {
      apply(call.failed, undefined, ["malformed answer from the shell"]);
      return;
    }
    if (isRecord(outcome) && own(outcome, "ok") && outcome.ok === true) {
      apply(call.done, undefined, [own(outcome, "value") ? outcome.value : null]);
    } else {
      var failure =
        isRecord(outcome) && own(outcome, "error") && typeof outcome.error === "string"
          ? outcome.error
          : "unknown error";
      apply(call.failed, undefined, [failure]);
    }
  }

  function deliver(text) {
    var message;
    try {
      message = parse(text);
    } catch (error) {
      return;
    }
    if (!isRecord(message) || !own(message, "event") || typeof message.event !== "string") return;
    var name = message.event;
    var payload = own(message, "payload") ? message.payload : undefined;
    for (var key in listeners) {
      var entry = listeners[key];
      if (entry === undefined || entry.event !== name) continue;
      try {
        apply(entry.handler, undefined, [{ event: name, id: entry.id, payload: payload }]);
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
    var ports;
    try {
      ports = apply(eventPorts, event, []);
    } catch (notAnOffer) {
      return;
    }
    if (!ports || ports.length !== 1) return;
    apply(preventDefault, event, []);
    apply(stopImmediatePropagation, event, []);
    port = ports[0];
    apply(removeListener, doc, ["ovshell-ipc:port", takePort, true]);
    apply(setPortHandler, port, [receive]);
    var queued = waiting;
    var count = waitingCount;
    waiting = null;
    if (queued === null) return;
    for (var i = 0; i < count; ++i) apply(portPost, port, [queued[i]]);
  }
  apply(addListener, doc, ["ovshell-ipc:port", takePort, true]);
  apply(dispatch, doc, [new EventCtor("ovshell-ipc:hello")]);

  // ---- Events -----------------------------------------------------------------

  function unlistenOf(id, name) {
    return thenless(function unlisten() {
      if (listeners[id] === undefined) return resolved(null);
      delete listeners[id];
      return invoke("plugin:event|unlisten", record("event", name, "eventId", id));
    });
  }

  // Registers `handler`; `done` gets the unlisten function once the shell
  // listens, `failed` the error text otherwise.
  function subscribe(event, handler, done, failed) {
    var name;
    try {
      name = toText(event);
    } catch (error) {
      failed(errorText(error));
      return;
    }
    var id = nextListener++;
    listeners[id] = record("event", name, "id", id, "handler", handler);
    request(
      "plugin:event|listen",
      record("event", name, "handler", id),
      function () { done(unlistenOf(id, name)); },
      function (error) {
        delete listeners[id];
        failed(error);
      }
    );
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return rejected("the handler must be a function");
    return promise(function (resolve, reject) { subscribe(event, handler, resolve, reject); });
  }

  function once(event, handler) {
    var unlisten = null;
    var fired = false;
    return promise(function (resolve, reject) {
      subscribe(
        event,
        function (message) {
          if (fired) return;
          fired = true;
          if (unlisten !== null) quietly(unlisten());
          handler(message);
        },
        function (stop) {
          unlisten = stop;
          if (fired) quietly(stop());
          resolve(stop);
        },
        reject
      );
    });
  }

  function emit(event, payload) {
    return invoke(
      "plugin:event|emit",
      record("event", toText(event), "payload", payload === undefined ? null : payload)
    );
  }

  function emitTo(target, event, payload) {
    return invoke(
      "plugin:event|emit_to",
      record(
        "target", target,
        "event", toText(event),
        "payload", payload === undefined ? null : payload
      )
    );
  }

  // ---- The command groups -------------------------------------------------------

  // A command of `group` taking an optional window label last.
  function labelled(group, command) {
    return function (label) {
      var args = record();
      if (label !== undefined) args.label = label;
      return invoke("plugin:" + group + "|" + command, args);
    };
  }

  function plain(group, command) {
    return function () { return invoke("plugin:" + group + "|" + command, record()); };
  }

  function caller(group) {
    return freeze({
      call: function (command, args) { return invoke("plugin:" + group + "|" + command, args); }
    });
  }

  // The arguments of a call as a list without a prototype.
  function listed(args) {
    var items = list();
    for (var i = 0; i < args.length; ++i) items[i] = args[i];
    return items;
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
      var args = record("value", toText(title));
      if (label !== undefined) args.label = label;
      return invoke("plugin:window|set_title", args);
    },
    monitorFromPoint: function (x, y, label) {
      var args = record("x", x, "y", y);
      if (label !== undefined) args.label = label;
      return invoke("plugin:window|monitor_from_point", args);
    }
  };
  Object.keys(windowCommands).forEach(function (name) {
    windowApi[name] = labelled("window", windowCommands[name]);
  });

  var members = {
    core: freeze({ invoke: invoke }),
    event: freeze({ listen: listen, once: once, emit: emit, emitTo: emitTo }),
    app: freeze({
      getVersion: plain("app", "version"),
      getName: plain("app", "name"),
      getIdentifier: plain("app", "identifier"),
      getShellVersion: plain("app", "ovshell_version"),
      getBundleType: plain("app", "bundle_type"),
      supportsMultipleWindows: plain("app", "supports_multiple_windows"),
      setTheme: function (theme) { return invoke("plugin:app|set_app_theme", record("theme", theme)); }
    }),
    window: freeze(windowApi),
    webview: freeze({
      getAll: plain("webview", "get_all_webviews"),
      position: labelled("webview", "webview_position"),
      size: labelled("webview", "webview_size"),
      toggleDevtools: plain("webview", "internal_toggle_devtools")
    }),
    path: freeze({
      basename: function (path, ext) {
        var args = record("path", path);
        if (ext !== undefined) args.ext = ext;
        return invoke("plugin:path|basename", args);
      },
      dirname: function (path) { return invoke("plugin:path|dirname", record("path", path)); },
      extname: function (path) { return invoke("plugin:path|extname", record("path", path)); },
      isAbsolute: function (path) {
        return invoke("plugin:path|is_absolute", record("path", path));
      },
      join: function () {
        return invoke("plugin:path|join", record("paths", listed(arguments)));
      },
      normalize: function (path) { return invoke("plugin:path|normalize", record("path", path)); },
      resolve: function () {
        return invoke("plugin:path|resolve", record("paths", listed(arguments)));
      },
      resolveDirectory: function (directory, path) {
        var args = record("directory", directory);
        if (path !== undefined) args.path = path;
        return invoke("plugin:path|resolve_directory", args);
      }
    }),
    menu: caller("menu"),
    tray: caller("tray"),
    image: caller("image")
  };
  // The other page API scripts add their own members after this one, each
  // as fixed as these.
  var api = {};
  Object.keys(members).forEach(function (name) {
    defineProperty(api, name, { value: members[name], enumerable: true });
  });

  try {
    defineProperty(win, "__OVSHELL__", {
      value: api,
      writable: false,
      configurable: false,
      enumerable: false
    });
  } catch (unchangeable) {
    // The page made the name unchangeable before this document began.
  }
})();
