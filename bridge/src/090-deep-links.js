    // ---- Deep links --------------------------------------------------------------
    // The shell keeps every deep-link route in a queue until this page
    // acknowledges it, and also announces each new one with "ov://navigate".
    // Both roads lead here: the live listener and the retained queue (read at
    // start, and again on every retry). Each entry navigates once, by setting
    // the location fragment to its route, and is acknowledged every time it
    // arrives; ids seen before are suppressed. The live listener is
    // registered before the queue is read, so a route that arrives in between
    // comes by one road and is suppressed on the other.
    const DEEP_LINK_EVENT = 'ov://navigate';
    // The native queue holds at most 32 entries: two generations fit.
    const DEEP_LINK_RECENT_SLOTS = 64;
    const DEEP_LINK_RETRY_MIN_MS = 1000;
    const DEEP_LINK_RETRY_MAX_MS = 30000;

    const handledDeepLinkIds = new Set();
    const recentDeepLinkIds = new Array(DEEP_LINK_RECENT_SLOTS).fill(null);
    let recentDeepLinkCursor = 0;
    let deepLinkListenerInstalled = false;
    let deepLinkRetryDelay = DEEP_LINK_RETRY_MIN_MS;
    let deepLinkRetryTimer = null;

    // Remembers `id`; the id it pushes out of the ring is forgotten.
    function rememberDeepLinkId(id) {
      const evicted = recentDeepLinkIds[recentDeepLinkCursor];
      if (evicted !== null) handledDeepLinkIds.delete(evicted);
      recentDeepLinkIds[recentDeepLinkCursor] = id;
      handledDeepLinkIds.add(id);
      recentDeepLinkCursor = (recentDeepLinkCursor + 1) % DEEP_LINK_RECENT_SLOTS;
    }

    // One entry: { id, hash } from the shell, or a bare route text.
    function applyPendingDeepLink(entry) {
      let route;
      let id = null;
      try {
        if (typeof entry === 'string') {
          route = entry;
        } else if (entry !== null && typeof entry === 'object') {
          route = entry.hash;
          if (typeof entry.id === 'string' && entry.id !== '') id = entry.id;
        }
      } catch (_) {
        return;
      }
      if (typeof route !== 'string' || !route.startsWith('#')) return;
      if (id === null || !handledDeepLinkIds.has(id)) {
        if (id !== null) rememberDeepLinkId(id);
        try {
          window.location.hash = route;
        } catch (err) {
          warn('[ov] deep link navigation failed:', err);
        }
      }
      if (id !== null) invoke('ack_pending_deep_link', { id }).catch(() => {});
    }

    // Applies the retained queue; resolves with whether it could be read.
    function pullPendingDeepLinks() {
      return invoke('pending_deep_links').then(
        (entries) => {
          if (Array.isArray(entries)) {
            for (const entry of entries) applyPendingDeepLink(entry);
          }
          return true;
        },
        () => false,
      );
    }

    function scheduleDeepLinkRetry() {
      if (deepLinkRetryTimer !== null) return;
      const delay = deepLinkRetryDelay;
      deepLinkRetryDelay = Math.min(
        DEEP_LINK_RETRY_MAX_MS,
        Math.max(DEEP_LINK_RETRY_MIN_MS, delay * 2),
      );
      try {
        deepLinkRetryTimer = window.setTimeout(() => {
          deepLinkRetryTimer = null;
          installDeepLinkListener();
        }, delay);
      } catch (err) {
        warn('[ov] deep link retry unavailable:', err);
      }
    }

    function retryUnlessRead(read) {
      if (!read) scheduleDeepLinkRetry();
    }

    function installDeepLinkListener() {
      const events = shellEvents();
      if (events === null) {
        // Some web views attach the event interface after this script has
        // started; the backlog is delivered meanwhile.
        pullPendingDeepLinks().then(() => scheduleDeepLinkRetry());
        return;
      }
      if (deepLinkListenerInstalled) {
        pullPendingDeepLinks().then(retryUnlessRead);
        return;
      }
      promised(() =>
        events.listen(DEEP_LINK_EVENT, (event) => {
          applyPendingDeepLink(event == null ? undefined : event.payload);
        }),
      ).then(
        () => {
          deepLinkListenerInstalled = true;
          deepLinkRetryDelay = DEEP_LINK_RETRY_MIN_MS;
          return pullPendingDeepLinks().then(retryUnlessRead);
        },
        () => pullPendingDeepLinks().then(() => scheduleDeepLinkRetry()),
      );
    }

    installDeepLinkListener();
