    // ---- Gate and the shell's page API -------------------------------------
    // The script carries the stored session, so it runs only in the client's
    // own top-level page, and does nothing at all anywhere else. The client's
    // own origin is the one the shell serves: its custom scheme with host
    // "localhost" (a document address may also leave the host empty). An
    // http(s) address on the shell's local host name is not the shell's: on
    // this port it reaches whatever listens on loopback, or the proxy.
    const SHELL_ORIGIN = 'ovshell://localhost';
    // The scheme of the shell's own pages (the request section rewrites API
    // addresses written with it).
    const SHELL_SCHEME = 'ovshell:';

    function isTrustedAppDocument() {
      try {
        if (window.top !== window) return false;
        const location = window.location;
        if (!location || typeof location.href !== 'string') return false;
        const url = new URL(location.href);
        if (url.username !== '' || url.password !== '' || url.port !== '') return false;
        const own = new URL(SHELL_ORIGIN);
        if (url.protocol !== own.protocol) return false;
        return url.hostname === own.hostname || url.hostname === '';
      } catch (_) {
        return false;
      }
    }

    if (!isTrustedAppDocument()) return;

    // Without the shell's page API the application runs as in a browser.
    const shellApi = window.__OVSHELL__;
    if (shellApi == null || shellApi.core == null || typeof shellApi.core.invoke !== 'function') {
      return;
    }
    const shellCore = shellApi.core;
    const shellInvoke = shellCore.invoke;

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
      return promised(() => shellInvoke.call(shellCore, command, args === undefined ? {} : args));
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

    function warn(...parts) {
      try {
        console.warn(...parts);
      } catch (_) {
        // The console itself is gone; nothing more to do.
      }
    }
