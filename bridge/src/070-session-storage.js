    // ---- Session storage: the "ov.session" key --------------------------------
    // The web session (its refresh token) never lands in the page's on-disk
    // storage: the one local-storage key that holds it is shadowed by a value
    // in memory, seeded from the credential store at start-up and written
    // through to it, whether the page uses the storage's methods or its
    // property forms. Writes run one after another on `sessionWrites`; a failed
    // write stays the last error until a newer write supersedes it or a flush
    // reports it.
    const SESSION_KEY = 'ov.session';
    const sessionSeed = __OV_SESSION_SEED__;
    let sessionShadow = typeof sessionSeed === 'string' ? sessionSeed : null;
    let sessionWrites = Promise.resolve(); // never rejects
    let sessionLastError = null; // the failure of the latest write, or null
    let sessionRetryWrite = null; // the latest write that has not succeeded yet

    function queueSessionWrite(write) {
      sessionRetryWrite = write;
      sessionWrites = sessionWrites
        .then(() => promised(write))
        .then(
          () => {
            if (sessionRetryWrite === write) {
              sessionRetryWrite = null;
              sessionLastError = null;
            }
          },
          (err) => {
            if (sessionRetryWrite === write) {
              sessionLastError = err == null ? new Error('desktop session storage write failed') : err;
            }
          },
        );
    }

    function storeSession(value) {
      const text = String(value);
      sessionShadow = text;
      queueSessionWrite(() => invoke('keyring_set', { value: text }));
    }

    function removeSession() {
      sessionShadow = null;
      try {
        gamePresence.clearBearer();
      } catch (err) {
        warn('[ov] game presence reset failed:', err);
      }
      queueSessionWrite(() => invoke('keyring_delete'));
    }

    // Settles once every queued write has reached the credential store; a
    // failed last write is retried once, and its error rejects the flush.
    function flushSessionWrites(mayRetry) {
      const pending = sessionWrites;
      return pending.then(() => {
        if (sessionWrites !== pending) return flushSessionWrites(mayRetry);
        if (sessionLastError === null) return undefined;
        if (!mayRetry || sessionRetryWrite === null) throw sessionLastError;
        queueSessionWrite(sessionRetryWrite);
        return flushSessionWrites(false);
      });
    }

    window.__ovFlushSessionStorage = function () {
      return flushSessionWrites(true);
    };

    function keyText(key) {
      try {
        return String(key);
      } catch (_) {
        return null;
      }
    }

    try {
      const storage = window.localStorage;
      const proto = Object.getPrototypeOf(storage);
      // Real browser storage keeps its methods on the prototype; putting ours
      // on the object itself would only store items named after them.
      const home = proto != null && typeof proto.getItem === 'function' ? proto : storage;
      const builtinGet = home.getItem;
      const builtinSet = home.setItem;
      const builtinRemove = home.removeItem;
      if (
        typeof builtinGet !== 'function' ||
        typeof builtinSet !== 'function' ||
        typeof builtinRemove !== 'function'
      ) {
        throw new TypeError('local storage has no item methods');
      }
      // A plain-text session left behind by an earlier client build.
      try {
        builtinRemove.call(storage, SESSION_KEY);
      } catch (_) {
        // Nothing to purge.
      }

      // The page's `localStorage` becomes a view of the same storage object
      // that keeps the session key to itself in every form a page may write,
      // delete or read it: `localStorage['ov.session'] = …`, `delete`,
      // `Object.defineProperty`, `in` and reads by property; everything else
      // (other keys, `length`, `key`, `clear`, enumeration) is the real
      // storage's. Its functions are the storage's own, bound to it.
      const boundFunctions = new Map();
      const view = new Proxy(storage, {
        get(target, key) {
          if (key === SESSION_KEY) return sessionShadow === null ? undefined : sessionShadow;
          const value = Reflect.get(target, key, target);
          if (typeof value !== 'function') return value;
          let bound = boundFunctions.get(value);
          if (bound === undefined) {
            bound = value.bind(target);
            boundFunctions.set(value, bound);
          }
          return bound;
        },
        set(target, key, value) {
          if (key !== SESSION_KEY) return Reflect.set(target, key, value, target);
          storeSession(value);
          return true;
        },
        has(target, key) {
          return key === SESSION_KEY ? sessionShadow !== null : Reflect.has(target, key);
        },
        deleteProperty(target, key) {
          if (key !== SESSION_KEY) return Reflect.deleteProperty(target, key);
          removeSession();
          return true;
        },
        defineProperty(target, key, descriptor) {
          if (key !== SESSION_KEY) return Reflect.defineProperty(target, key, descriptor);
          // As storage takes a defined item: its value, never an accessor.
          if ('get' in descriptor || 'set' in descriptor) return false;
          storeSession(descriptor.value);
          return true;
        },
        getOwnPropertyDescriptor(target, key) {
          if (key !== SESSION_KEY) return Reflect.getOwnPropertyDescriptor(target, key);
          if (sessionShadow === null) return undefined;
          return { value: sessionShadow, writable: true, enumerable: true, configurable: true };
        },
      });
      const own = (self) => self === storage || self === view;

      // Other storage objects (the session storage shares the prototype) and
      // other keys go to the built-in methods, and so do calls the built-ins
      // would refuse for a missing argument.
      home.getItem = function getItem(key) {
        if (own(this) && arguments.length >= 1 && keyText(key) === SESSION_KEY) {
          return sessionShadow;
        }
        return builtinGet.apply(this === view ? storage : this, arguments);
      };
      home.setItem = function setItem(key, value) {
        if (own(this) && arguments.length >= 2 && keyText(key) === SESSION_KEY) {
          storeSession(value);
          return undefined;
        }
        return builtinSet.apply(this === view ? storage : this, arguments);
      };
      home.removeItem = function removeItem(key) {
        if (own(this) && arguments.length >= 1 && keyText(key) === SESSION_KEY) {
          removeSession();
          return undefined;
        }
        return builtinRemove.apply(this === view ? storage : this, arguments);
      };

      try {
        Object.defineProperty(window, 'localStorage', {
          configurable: true,
          enumerable: true,
          get: function localStorage() {
            return view;
          },
        });
      } catch (err) {
        warn('[ov] session storage covers only its methods:', err);
      }
    } catch (err) {
      warn('[ov] session storage stays with the page:', err);
    }
