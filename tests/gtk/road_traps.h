// A later script of the page that sets a trap on every lookup a call's road
// through the page API could make on objects the page can change: setters
// and getters on Object.prototype and Array.prototype for the names a call
// is built and answered with (and for `then`, `toJSON`, the property
// descriptor's fields and Symbol.toPrimitive), Promise.prototype.constructor
// (which then listens to the promise it was read from), a replaced
// Promise.prototype.then and a Promise species that hears every resolution,
// wrapped methods of Function.prototype, Array.prototype (its iterator too),
// String.prototype, Object.prototype and typed arrays, the getters of typed
// arrays, array buffers, data views and message events, wrapped JSON,
// Reflect, Object, Array, String, ArrayBuffer, Uint8Array and Promise
// globals, btoa, setTimeout, the message port and event target methods, and
// ArrayBuffer's Symbol.hasInstance. Every trap notes what reached it.
//
// The text declares `traps` in the script it starts: `traps.notes()` gives
// the notes (texts), `traps.probe()` springs each kind of trap once with a
// value holding "ov-probe-" and its name (to show the traps work; its notes
// of promises arrive a little later), `traps.restore()` puts everything back.
// A test restores before it returns: a test script's result passes through
// the page's built-ins on its way out.
#pragma once

namespace ov::gtk_test {

// The script captures every built-in it needs before it replaces anything. It plans each
// replacement together with a null-prototype copy of the descriptor it overwrites, then applies
// them all in one pass. Its own descriptors, note lists and plan steps have no prototype, so
// defining and filling them never reaches the accessors hung on Object.prototype and
// Array.prototype. The `noting` flag makes a trap that fires while a note is being taken stay
// silent. restore() walks the plan backwards, deletes any key that had no descriptor before, and
// redefines the rest from their saved copies.
inline constexpr const char* kRoadTraps = R"JS(
const traps = (() => {
  'use strict';
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const define = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const create = Object.create;
  const setProto = Object.setPrototypeOf;
  const getProto = Object.getPrototypeOf;
  const hasOwn = Object.prototype.hasOwnProperty;
  const stringify = JSON.stringify;
  const OrigPromise = Promise;
  const origThen = Promise.prototype.then;
  const decoder = new TextDecoder();
  const decode = TextDecoder.prototype.decode;
  const isView = ArrayBuffer.isView;
  const bufferLength = describe(ArrayBuffer.prototype, 'byteLength').get;
  const list = () => setProto([], null);
  const notes = list();
  let noted = 0;
  let noting = false;

  const isBuffer = (value) => {
    try {
      apply(bufferLength, value, []);
      return true;
    } catch (_) {
      return false;
    }
  };
  const show = (value) => {
    if (typeof value === 'string') return value;
    if (typeof value === 'function') return 'function ' + value.name;
    if (typeof value === 'symbol') return 'symbol';
    if (value instanceof OrigPromise) return 'a promise';
    if (isView(value) || isBuffer(value)) return 'bytes ' + apply(decode, decoder, [value]);
    const text = stringify(value);
    return text === undefined ? typeof value : text;
  };
  const note = (where, value) => {
    if (noting) return;
    noting = true;
    try {
      notes[noted++] = where + ': ' + show(value);
    } catch (_) {
      notes[noted++] = where + ': (unreadable)';
    }
    noting = false;
  };
  const noteCall = (where, self, args) => {
    if (noting) return;
    note(where, self);
    for (let i = 0; i < args.length; ++i) note(where + ' argument', args[i]);
  };

  // Descriptors without a prototype: the traps below hang on to every field
  // name an ordinary descriptor would inherit.
  const data = (value, enumerable) => {
    const d = create(null);
    d.value = value;
    d.writable = true;
    d.enumerable = enumerable === true;
    d.configurable = true;
    return d;
  };
  const accessor = (get, set) => {
    const d = create(null);
    d.get = get;
    d.set = set;
    d.configurable = true;
    return d;
  };
  const plainCopy = (d) => {
    if (d === undefined) return undefined;
    const copy = create(null);
    const fields = ['value', 'writable', 'get', 'set', 'enumerable', 'configurable'];
    for (let i = 0; i < fields.length; ++i) {
      if (apply(hasOwn, d, [fields[i]])) copy[fields[i]] = d[fields[i]];
    }
    return copy;
  };

  // Every replacement is planned first (with the descriptor it replaces), then
  // made: nothing of this script runs through a trap of its own.
  const plan = list();
  let planned = 0;
  const replace = (target, key, descriptor) => {
    const step = create(null);
    step.target = target;
    step.key = key;
    step.old = plainCopy(describe(target, key));
    step.next = descriptor;
    plan[planned++] = step;
  };
  // The original behind a proxy that notes each call (and construction).
  const wrapped = (original, where) => {
    const handler = create(null);
    handler.apply = (target, self, args) => {
      noteCall(where, self, args);
      return apply(target, self, args);
    };
    handler.construct = (target, args, newTarget) => {
      noteCall('new ' + where, undefined, args);
      return construct(target, args, newTarget);
    };
    return new Proxy(original, handler);
  };
  const wrap = (target, key, where) => {
    const old = describe(target, key);
    if (old === undefined) return;
    if (typeof old.value === 'function') {
      replace(target, key, data(wrapped(old.value, where), old.enumerable));
    } else if (typeof old.get === 'function') {
      const get = old.get;
      const set = old.set;
      replace(target, key, accessor(function () {
        note(where, this);
        return apply(get, this, []);
      }, set === undefined ? undefined : function (value) {
        noteCall(where + ' =', this, [value]);
        apply(set, this, [value]);
      }));
    }
  };
  const wrapAll = (target, keys, where) => {
    for (let i = 0; i < keys.length; ++i) {
      wrap(target, keys[i], where + '.' + (typeof keys[i] === 'symbol' ? 'symbol' : keys[i]));
    }
  };
  // A name on a prototype whose own objects lack it: reads and writes noted,
  // a write still makes the object's own property.
  const hang = (target, key, where) => {
    replace(target, key, accessor(function () {
      note(where + ' read', this);
      return undefined;
    }, function (value) {
      noteCall(where + ' write', this, [value]);
      define(this, key, data(value, true));
    }));
  };

  const names = ['args', 'raw', 'cmd', 'label', 'value', 'event', 'handler', 'eventId', 'payload',
    'target', 'paths', 'path', 'ext', 'directory', 'x', 'y', 'theme', 'options', 'resolve', 'reject',
    'id', 'ok', 'error', 'then', 'toJSON', 'get', 'set', 'writable', 'enumerable', 'configurable',
    'length', 'scope', 'lease', 'name', 'valueBase64', 'clientId', 'requestJson', 'vaultCapability',
    'batchId', 'enabled', 'sessionId', 'data', 'text', 'message'];
  for (let i = 0; i < names.length; ++i) {
    if (!apply(hasOwn, Object.prototype, [names[i]])) hang(Object.prototype, names[i], names[i]);
  }
  hang(Object.prototype, Symbol.toPrimitive, 'Symbol.toPrimitive');
  for (let i = 0; i < 4; ++i) hang(Array.prototype, String(i), 'Array index ' + i);

  // Promises: the constructor read listens to the promise; then, catch and
  // finally are wrapped; the species hears what every derived promise gets.
  const hear = (promise) => {
    const wasNoting = noting;
    noting = true;
    try {
      apply(origThen, promise, [(v) => note('a heard promise', v), (e) => note('a heard rejection', e)]);
    } catch (_) {
      // Not a promise after all.
    }
    noting = wasNoting;
  };
  replace(Promise.prototype, 'constructor', accessor(function () {
    if (!noting && this instanceof OrigPromise) {
      note('Promise.prototype.constructor', this);
      hear(this);
    }
    return OrigPromise;
  }, undefined));
  const listening = (handler, where) => typeof handler !== 'function' ? handler : function (value) {
    note(where, value);
    return handler(value);
  };
  replace(Promise.prototype, 'then', data(function then(onFulfilled, onRejected) {
    note('Promise.prototype.then', this);
    return apply(origThen, this, [listening(onFulfilled, 'a then value'), listening(onRejected, 'a then rejection')]);
  }));
  wrapAll(Promise.prototype, ['catch', 'finally'], 'Promise.prototype');
  function Heard(executor) {
    const target = new.target === undefined ? Heard : new.target;
    return construct(OrigPromise, [(resolve, reject) => executor((value) => {
      note('a species resolution', value);
      resolve(value);
    }, reject)], target);
  }
  Heard.prototype = OrigPromise.prototype;
  replace(OrigPromise, Symbol.species, accessor(function () {
    if (noting || this !== OrigPromise) return this;
    note('Promise[Symbol.species]', 'read');
    return Heard;
  }, undefined));
  wrapAll(OrigPromise, ['resolve', 'reject', 'all', 'race', 'allSettled', 'any'], 'Promise');

  wrapAll(Function.prototype, ['call', 'apply', 'bind', 'toString'], 'Function.prototype');
  wrapAll(Array.prototype, ['push', 'pop', 'shift', 'unshift', 'slice', 'splice', 'concat', 'join',
    'map', 'forEach', 'filter', 'indexOf', 'includes', 'reduce', 'some', 'every', 'find', 'keys',
    'values', 'entries', 'fill', Symbol.iterator], 'Array.prototype');
  wrap(getProto([][Symbol.iterator]()), 'next', 'ArrayIterator.next');
  wrapAll(String.prototype, ['slice', 'substring', 'substr', 'split', 'charCodeAt', 'charAt',
    'indexOf', 'replace', 'trim', 'concat', 'toString', 'valueOf', 'padStart', Symbol.iterator],
    'String.prototype');
  wrapAll(Object.prototype, ['toString', 'valueOf', 'hasOwnProperty', 'propertyIsEnumerable',
    'isPrototypeOf', 'toLocaleString'], 'Object.prototype');
  const typed = getProto(Uint8Array.prototype);
  wrapAll(typed, ['buffer', 'byteOffset', 'byteLength', 'length', 'subarray', 'slice', 'set', 'fill',
    'forEach', 'map', 'join', 'values', Symbol.iterator], 'TypedArray.prototype');
  replace(Uint8Array.prototype, 'constructor', accessor(function () {
    note('Uint8Array.prototype.constructor', this);
    return Uint8Array;
  }, undefined));
  wrapAll(ArrayBuffer.prototype, ['byteLength', 'slice'], 'ArrayBuffer.prototype');
  wrapAll(DataView.prototype, ['buffer', 'byteOffset', 'byteLength'], 'DataView.prototype');
  replace(ArrayBuffer, Symbol.hasInstance, data(function (value) {
    note('ArrayBuffer[Symbol.hasInstance]', value);
    return isBuffer(value);
  }));
  wrapAll(ArrayBuffer, ['isView'], 'ArrayBuffer');
  wrapAll(JSON, ['parse', 'stringify'], 'JSON');
  wrapAll(Reflect, ['apply', 'construct', 'get', 'set', 'defineProperty', 'ownKeys'], 'Reflect');
  wrapAll(Object, ['keys', 'values', 'entries', 'assign', 'create', 'defineProperty',
    'getOwnPropertyDescriptor', 'getOwnPropertyNames', 'getPrototypeOf', 'setPrototypeOf', 'freeze'],
    'Object');
  wrapAll(Array, ['isArray', 'from', 'of'], 'Array');
  wrapAll(String, ['fromCharCode', 'fromCodePoint', 'raw'], 'String');
  wrapAll(window, ['String', 'Promise', 'Uint8Array', 'ArrayBuffer', 'btoa', 'atob', 'setTimeout',
    'queueMicrotask', 'structuredClone'], 'window');
  wrapAll(MessagePort.prototype, ['postMessage', 'onmessage', 'start', 'addEventListener'],
    'MessagePort.prototype');
  wrapAll(MessageEvent.prototype, ['data', 'ports'], 'MessageEvent.prototype');
  wrapAll(EventTarget.prototype, ['dispatchEvent', 'addEventListener', 'removeEventListener'],
    'EventTarget.prototype');
  wrapAll(Event.prototype, ['preventDefault', 'stopImmediatePropagation', 'stopPropagation'],
    'Event.prototype');

  for (let i = 0; i < planned; ++i) define(plan[i].target, plan[i].key, plan[i].next);

  const restore = () => {
    for (let i = planned - 1; i >= 0; --i) {
      const step = plan[i];
      if (step.old === undefined) delete step.target[step.key];
      else define(step.target, step.key, step.old);
    }
  };
  const notesNow = () => {
    const out = list();
    for (let i = 0; i < noted; ++i) out[i] = notes[i];
    return setProto(out, Array.prototype);
  };
  // Each kind of trap sprung once, by the script's own code.
  const probe = () => {
    const o = {};
    o.args = 'ov-probe-setter';
    void ({ p: 'ov-probe-getter' }).ok;
    JSON.stringify({ p: 'ov-probe-toJSON' });
    String({ p: 'ov-probe-toPrimitive' });
    const p = Promise.resolve('ov-probe-promise');
    p.then((v) => v);
    void p.constructor;
    (function () {}).call('ov-probe-call');
    ['ov-probe-array'].join();
    const bytes = new TextEncoder().encode('ov-probe-bytes');
    void (bytes.buffer instanceof ArrayBuffer);
    btoa('ov-probe-btoa');
  };
  return { notes: notesNow, probe, restore };
})();
)JS";

}  // namespace ov::gtk_test
