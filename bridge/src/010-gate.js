    // ---- Gate ------------------------------------------------------------------
    // The script carries the stored session, so the whole of it runs only in
    // the client's own top-level page. The client's own origin is the one the
    // shell serves: its custom scheme with host "localhost" (a document address
    // may also leave the host empty). An http(s) address on the shell's local
    // host name is not the shell's: on this port it reaches whatever listens on
    // loopback, or the proxy. The shell runs the script in every document of
    // the main web view: any other document of the shell's own origin there (a
    // frame, a window the page opened, a blank or blob document) shares the
    // client page's storage, and gets the session key's shadow only (section
    // 015); every other document gets nothing at all.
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

    // A document whose origin is the shell's own: the client's page or another
    // document sharing its storage. (An opaque origin, such as a sandboxed
    // frame's, reads as "null" and has no storage of this origin.)
    function isShellOriginDocument() {
      try {
        return window.origin === SHELL_ORIGIN;
      } catch (_) {
        return false;
      }
    }

    const trustedDocument = isTrustedAppDocument();
    if (!trustedDocument && !isShellOriginDocument()) return;

    function warn(...parts) {
      try {
        console.warn(...parts);
      } catch (_) {
        // The console itself is gone; nothing more to do.
      }
    }
