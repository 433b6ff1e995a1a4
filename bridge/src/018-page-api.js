    // ---- The shell's page API -------------------------------------------------
    // Without it the application runs as in a browser. The page's own scripts
    // run only after this one, so the built-ins taken here are the browser's:
    // a command's arguments and answer never pass through anything a page
    // script can replace on the way to the shell's invoke function.
    const shellApi = window.__OVSHELL__;
    if (shellApi == null || shellApi.core == null || typeof shellApi.core.invoke !== 'function') {
      return;
    }
    const shellCore = shellApi.core;
    const shellInvoke = shellCore.invoke;
    const applyFunction = Reflect.apply;

    // Runs `work` and hands back its outcome as a promise; a synchronous throw
    // becomes a rejection.
    function promised(work) {
      try {
        return Promise.resolve(work());
      } catch (err) {
        return Promise.reject(err);
      }
    }

    // Invokes a native command: a promise of its JSON answer, rejected with
    // the command's error text. Arguments are always an object.
    function invoke(command, args) {
      return promised(() =>
        applyFunction(shellInvoke, shellCore, [command, args === undefined ? {} : args]),
      );
    }

    // The shell's event interface, looked up afresh on each use: some web
    // views attach it only after this script has started. Null when absent.
    function shellEvents() {
      try {
        const api = window.__OVSHELL__;
        const events = api == null ? null : api.event;
        return events != null && typeof events.listen === 'function' ? events : null;
      } catch (_) {
        return null;
      }
    }
