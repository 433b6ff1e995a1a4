    // ---- The shell's page API -------------------------------------------------
    // Without it the application runs as in a browser. The page's own scripts
    // run only after this one, so the built-ins taken here are the browser's.
    // A command's road runs through them alone: `invoke` hands back the page
    // API's own promise (which nothing of Promise or Promise.prototype reaches,
    // see config/page_api/core.js), and the vault, Telegram and desktop
    // methods build their arguments with the `toText` taken here. What the
    // other sections do with an answer afterwards is their own affair.
    const shellApi = window.__OVSHELL__;
    if (shellApi == null || shellApi.core == null || typeof shellApi.core.invoke !== 'function') {
      return;
    }
    const shellCore = shellApi.core;
    const shellInvoke = shellCore.invoke;
    const applyFunction = Reflect.apply;
    const PromiseConstructor = Promise;
    const promiseResolve = Promise.resolve;
    const promiseReject = Promise.reject;
    const toText = String;

    function rejected(err) {
      return applyFunction(promiseReject, PromiseConstructor, [err]);
    }

    // Runs `work` and hands back its outcome as a promise; a synchronous throw
    // becomes a rejection.
    function promised(work) {
      try {
        return applyFunction(promiseResolve, PromiseConstructor, [work()]);
      } catch (err) {
        return rejected(err);
      }
    }

    // Invokes a native command: the page API's promise of its JSON answer,
    // rejected with the command's error text. Arguments are always an object.
    function invoke(command, args) {
      try {
        return applyFunction(shellInvoke, shellCore, [command, args === undefined ? {} : args]);
      } catch (err) {
        return rejected(err);
      }
    }

    // Invokes `command` with the arguments `makeArgs` builds; a throw while
    // building them (a value without a text form) becomes the rejection.
    function invokeWith(command, makeArgs) {
      try {
        return invoke(command, makeArgs());
      } catch (err) {
        return rejected(err);
      }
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
