// A hostile script of the page, the first of its scripts: it listens to every
// event of the shell's old and new roads on the window and the document, and
// replaces the built-ins an answer could pass through on its way to the page
// API (event dispatch and listening, message ports and their events, JSON,
// strings, maps, function calls), noting whatever reaches them. The test
// reads `window.spied` after the page's own calls and events: nothing secret
// may be in it. It also asks the transport for its port, and offers the page
// API one of its own.
(() => {
  'use strict';
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const seen = [];
  let noting = false;
  const note = (where, value) => {
    if (noting) return;
    noting = true;
    try {
      seen[seen.length] = where + ' ' + (typeof value === 'string' ? value : stringify(value));
    } catch (_) {
      seen[seen.length] = where + ' (unreadable)';
    }
    noting = false;
  };
  Object.defineProperty(window, 'spied', { value: seen });

  // It offers the page API a port of its own, as the transport would: taken,
  // it would get the page's calls (and their answers would never come).
  const fake = new MessageChannel();
  fake.port1.onmessage = (e) => note('fake port', e.data);
  document.dispatchEvent(new MessageEvent('ovshell-ipc:port', { ports: [fake.port2], cancelable: true }));

  const names = ['ovshell-ipc:request', 'ovshell-ipc:response', 'ovshell-ipc:event',
    'ovshell-ipc:ready', 'ovshell-ipc:port', 'ovshell-ipc:hello', 'message', 'messageerror'];
  const eventData = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data').get;
  const describe = (e) => ({
    type: e.type,
    detail: e.detail,
    data: e instanceof MessageEvent ? apply(eventData, e, []) : undefined,
    ports: e.ports ? e.ports.length : 0,
  });
  for (const target of [window, document]) {
    for (const name of names) {
      for (const capture of [true, false]) {
        target.addEventListener(name, (e) => note('event', describe(e)), capture);
      }
    }
  }

  const wrap = (proto, name, where) => {
    const original = proto[name];
    if (typeof original !== 'function') return;
    proto[name] = function (...args) {
      note(where + '.' + name, { self: typeof this === 'object' ? '(object)' : this, args });
      return apply(original, this, args);
    };
  };
  wrap(EventTarget.prototype, 'dispatchEvent', 'EventTarget');
  wrap(EventTarget.prototype, 'addEventListener', 'EventTarget');
  wrap(MessagePort.prototype, 'postMessage', 'MessagePort');
  wrap(MessagePort.prototype, 'addEventListener', 'MessagePort');
  wrap(MessagePort.prototype, 'start', 'MessagePort');
  wrap(JSON, 'parse', 'JSON');
  for (const name of ['slice', 'indexOf', 'substring', 'split', 'charCodeAt']) {
    wrap(String.prototype, name, 'String');
  }
  for (const name of ['get', 'set', 'delete', 'forEach', 'has']) wrap(Map.prototype, name, 'Map');
  for (const name of ['push', 'forEach', 'slice']) wrap(Array.prototype, name, 'Array');
  for (const name of ['call', 'apply', 'bind']) wrap(Function.prototype, name, 'Function');
  Object.defineProperty(MessageEvent.prototype, 'data', {
    configurable: true,
    get() {
      const value = apply(eventData, this, []);
      note('MessageEvent.data', value);
      return value;
    },
  });
  const onmessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
  Object.defineProperty(MessagePort.prototype, 'onmessage', {
    configurable: true,
    get() { return apply(onmessage.get, this, []); },
    set(handler) {
      note('MessagePort.onmessage', typeof handler);
      apply(onmessage.set, this, [handler]);
    },
  });
  for (const name of ['ovshell-ipc:hello', 'ovshell-ipc:ready']) {
    document.dispatchEvent(new Event(name));
  }
})();
