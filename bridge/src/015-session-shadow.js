    // ---- Session key shadow --------------------------------------------------
    // The web session (its refresh token) never lands in the page's on-disk
    // storage: the one local-storage key that holds it, "ov.session", is
    // shadowed in every document of the shell's own origin, whether the page
    // uses the storage's methods or its property forms, and `clear()` removes
    // it as `removeItem` does. The client's page keeps the value in memory and
    // in the credential store (section 070); any other such document (a frame,
    // a window the page opened) hands every read and write of the key to the
    // document it shares its storage with (its top document, else its opener),
    // and keeps it in memory only when it has none of the shell's origin.
    const SESSION_KEY = 'ov.session';

    function keyText(key) {
      try {
        return String(key);
      } catch (_) {
        return null;
      }
    }

    // Shadows SESSION_KEY in this document's local storage: `read()` gives the
    // value (text or null), `store(value)` and `remove()` change it. Nothing is
    // replaced when there is no storage.
    function shadowSessionKey(read, store, remove) {
      try {
        const storage = window.localStorage;
        const proto = Object.getPrototypeOf(storage);
        // Real browser storage keeps its methods on the prototype; putting ours
        // on the object itself would only store items named after them.
        const home = proto != null && typeof proto.getItem === 'function' ? proto : storage;
        const builtinGet = home.getItem;
        const builtinSet = home.setItem;
        const builtinRemove = home.removeItem;
        const builtinClear = home.clear;
        if (
          typeof builtinGet !== 'function' ||
          typeof builtinSet !== 'function' ||
          typeof builtinRemove !== 'function' ||
          typeof builtinClear !== 'function'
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
        // (other keys, `length`, `key`, enumeration) is the real storage's. Its
        // functions are the storage's own, bound to it.
        const boundFunctions = new Map();
        const view = new Proxy(storage, {
          get(target, key) {
            if (key === SESSION_KEY) {
              const value = read();
              return value === null ? undefined : value;
            }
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
            store(value);
            return true;
          },
          has(target, key) {
            return key === SESSION_KEY ? read() !== null : Reflect.has(target, key);
          },
          deleteProperty(target, key) {
            if (key !== SESSION_KEY) return Reflect.deleteProperty(target, key);
            remove();
            return true;
          },
          defineProperty(target, key, descriptor) {
            if (key !== SESSION_KEY) return Reflect.defineProperty(target, key, descriptor);
            // As storage takes a defined item: its value, never an accessor.
            if ('get' in descriptor || 'set' in descriptor) return false;
            store(descriptor.value);
            return true;
          },
          getOwnPropertyDescriptor(target, key) {
            if (key !== SESSION_KEY) return Reflect.getOwnPropertyDescriptor(target, key);
            const value = read();
            if (value === null) return undefined;
            return { value, writable: true, enumerable: true, configurable: true };
          },
        });
        const own = (self) => self === storage || self === view;

        // Other storage objects (the session storage shares the prototype) and
        // other keys go to the built-in methods, and so do calls the built-ins
        // would refuse for a missing argument.
        home.getItem = function getItem(key) {
          if (own(this) && arguments.length >= 1 && keyText(key) === SESSION_KEY) return read();
          return builtinGet.apply(this === view ? storage : this, arguments);
        };
        home.setItem = function setItem(key, value) {
          if (own(this) && arguments.length >= 2 && keyText(key) === SESSION_KEY) {
            store(value);
            return undefined;
          }
          return builtinSet.apply(this === view ? storage : this, arguments);
        };
        home.removeItem = function removeItem(key) {
          if (own(this) && arguments.length >= 1 && keyText(key) === SESSION_KEY) {
            remove();
            return undefined;
          }
          return builtinRemove.apply(this === view ? storage : this, arguments);
        };
        // Clearing the storage signs out: the session goes with the other keys.
        home.clear = function clear() {
          if (!own(this)) return builtinClear.apply(this, arguments);
          builtinClear.call(storage);
          remove();
          return undefined;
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
    }

    // Another document of the shell's origin: the key lives with the document
    // this one shares its storage with, read and written through that
    // document's (shadowed) storage, whatever happens to this document.
    if (!trustedDocument) {
      let localSession = null;
      const sharedStorage = () => {
        try {
          const other = window.top !== window ? window.top : window.opener;
          return other != null && other !== window ? other.localStorage : null;
        } catch (_) {
          return null; // another origin's document: its storage is not ours
        }
      };
      // Through the other document when it is there, else in memory here.
      const through = (use, alone) => {
        try {
          const storage = sharedStorage();
          if (storage != null) return use(storage);
        } catch (_) {
          // That document went away or refuses: this one keeps the key.
        }
        return alone();
      };
      shadowSessionKey(
        () =>
          through(
            (storage) => storage.getItem(SESSION_KEY),
            () => localSession,
          ),
        (value) => {
          const text = String(value);
          through(
            (storage) => storage.setItem(SESSION_KEY, text),
            () => {
              localSession = text;
            },
          );
        },
        () =>
          through(
            (storage) => storage.removeItem(SESSION_KEY),
            () => {
              localSession = null;
            },
          ),
      );
      return;
    }
