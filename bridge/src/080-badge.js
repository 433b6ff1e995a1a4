    // ---- Unread badge -----------------------------------------------------------
    // The page's app-badge calls feed the tray count and the message card;
    // the browser's own badge, where there is one, still gets the call.
    try {
      const nav = window.navigator;
      const browserSetAppBadge = typeof nav.setAppBadge === 'function' ? nav.setAppBadge : null;
      const browserClearAppBadge = typeof nav.clearAppBadge === 'function' ? nav.clearAppBadge : null;
      nav.setAppBadge = function setAppBadge(contents) {
        const args = arguments;
        quietly('a badge update', () => onBadge(typeof contents === 'number' ? contents : 1));
        if (browserSetAppBadge === null) return Promise.resolve();
        return promised(() => browserSetAppBadge.apply(nav, args));
      };
      nav.clearAppBadge = function clearAppBadge() {
        quietly('a badge update', () => onBadge(0));
        if (browserClearAppBadge === null) return Promise.resolve();
        return promised(() => browserClearAppBadge.call(nav));
      };
    } catch (err) {
      warn('[ov] unread badge unavailable:', err);
    }
