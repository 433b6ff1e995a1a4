    // ---- Server requests: fetch and WebSocket ---------------------------------
    // The application is served from the shell's own origin, so its API
    // requests (paths under /v1) are sent to the server origin instead, each
    // with the desktop identity headers. Everything else goes out unchanged,
    // and so does any request whose rewriting fails.
    const browserFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
    const BrowserWebSocket = typeof window.WebSocket === 'function' ? window.WebSocket : null;

    function isApiPath(path) {
      return path === '/v1' || path.startsWith('/v1/');
    }

    function targetText(target) {
      if (typeof target === 'string') return target;
      if (target == null) return '';
      try {
        return String(target);
      } catch (_) {
        return '';
      }
    }

    // The server address for an API request target, or null when the target
    // is not an API request.
    function apiRequest(target) {
      const text = targetText(target);
      if (text === '') return null;
      if (isApiPath(text)) return api + text;
      let url;
      try {
        url = new URL(text, window.location.href);
      } catch (_) {
        return null;
      }
      if (!isApiPath(url.pathname)) return null;
      const pageOrigin = window.location.origin;
      if (url.protocol === SHELL_SCHEME || (url.origin !== 'null' && url.origin === pageOrigin)) {
        return api + url.pathname + url.search + url.hash;
      }
      if (apiOrigin !== '' && url.origin === apiOrigin) return url.href;
      return null;
    }

    function isRequestObject(value) {
      return typeof Request === 'function' && value instanceof Request;
    }

    // The options of a request object, for a request to another address
    // (the caller's headers are set on top).
    // The body is read into memory: a request made from a streaming body
    // cannot go out over HTTP/1.1, and not every web view can stream uploads.
    function requestOptions(request) {
      const options = {
        method: request.method,
        mode: request.mode,
        credentials: request.credentials,
        cache: request.cache,
        redirect: request.redirect,
        referrer: request.referrer,
        referrerPolicy: request.referrerPolicy,
        integrity: request.integrity,
        keepalive: request.keepalive,
        signal: request.signal,
      };
      if (request.method === 'GET' || request.method === 'HEAD') return Promise.resolve(options);
      return request.blob().then((body) => {
        if (body.size > 0) options.body = body;
        return options;
      });
    }

    if (browserFetch !== null) {
      window.fetch = function fetch(input, init) {
        const passThrough = () => browserFetch(input, init);
        try {
          const target =
            typeof input === 'string' || input instanceof URL
              ? input
              : input == null
                ? undefined
                : input.url;
          const address = api === '' ? null : apiRequest(target);
          if (address === null) return passThrough();

          const fromRequest = isRequestObject(input);
          const hasInit = init != null && typeof init === 'object';
          const headers = new Headers(
            hasInit && init.headers !== undefined
              ? init.headers
              : fromRequest
                ? input.headers
                : undefined,
          );
          gamePresence.captureBearer(headers);
          // The shared web bundle sends its own "web/" client header; ours wins.
          headers.set('x-ov-client', CLIENT_HEADER);
          headers.set('x-device', DEVICE_HEADER);
          const options = Object.assign({}, hasInit ? init : null, { headers });

          if (!fromRequest) return browserFetch(address, options);
          return requestOptions(input).then(
            (base) => browserFetch(address, Object.assign(base, options)),
            passThrough,
          );
        } catch (_) {
          return passThrough();
        }
      };
    }

    if (BrowserWebSocket !== null) {
      // Connects API addresses to the server's WebSocket address; no headers
      // are added. Instances are the browser's own WebSocket objects.
      const WebSocket = function WebSocket(address, protocols) {
        let target = address;
        try {
          if (api !== '') {
            const rewritten = apiRequest(address);
            if (rewritten !== null) target = rewritten.replace(/^http/i, 'ws');
          }
        } catch (_) {
          target = address;
        }
        return protocols === undefined
          ? new BrowserWebSocket(target)
          : new BrowserWebSocket(target, protocols);
      };
      WebSocket.prototype = BrowserWebSocket.prototype;
      for (const name of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) {
        Object.defineProperty(WebSocket, name, {
          value: BrowserWebSocket[name],
          enumerable: true,
        });
      }
      window.WebSocket = WebSocket;
    }
