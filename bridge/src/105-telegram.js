    // ---- TDLib bridge: __ovTelegramTdlibBridge -------------------------------
    // TDLib clients live natively; the page holds their handles and speaks
    // TDLib's JSON as text. TDLib's output comes as "ov://telegram" events
    // ({ clientId, responseJson }) to the web view that owns the client;
    // onMessage picks one client's out of them and hands over the text as it
    // came. Each method returns the command's promise unchanged.
    const TELEGRAM_EVENT = 'ov://telegram';

    // Calls an unlisten function; its failure (thrown or rejected) is dropped.
    function unlistenQuietly(unlisten) {
      try {
        const done = unlisten();
        if (done != null && typeof done.then === 'function') done.then(undefined, () => {});
      } catch (_) {
        // Nothing to undo.
      }
    }

    window.__ovTelegramTdlibBridge = {
      platform: 'desktop',
      info() {
        return invoke('telegram_info');
      },
      create(options) {
        return invoke('telegram_create', { options });
      },
      send(clientId, requestJson) {
        return invokeWith('telegram_send', () => ({
          clientId: toText(clientId),
          requestJson: toText(requestJson),
        }));
      },
      onMessage(clientId, listener) {
        let active = true;
        let unlisten = null;
        const events = shellEvents();
        if (events === null) return () => {};
        const onEvent = (event) => {
          if (!active || event == null) return;
          const payload = event.payload;
          if (payload == null) return;
          let mine = false;
          try {
            mine = toText(payload.clientId) === toText(clientId);
          } catch (_) {
            return;
          }
          if (mine && typeof payload.responseJson === 'string') listener(payload.responseJson);
        };
        // The page API's own promise: its then is the browser's.
        let subscribed = null;
        try {
          subscribed = events.listen(TELEGRAM_EVENT, onEvent);
        } catch (_) {
          // No subscription.
        }
        if (subscribed != null && typeof subscribed.then === 'function') {
          subscribed.then(
            (stop) => {
              if (typeof stop !== 'function') return;
              if (active) unlisten = stop;
              else unlistenQuietly(stop);
            },
            () => {},
          );
        }
        return () => {
          active = false;
          if (unlisten !== null) {
            const stop = unlisten;
            unlisten = null;
            unlistenQuietly(stop);
          }
        };
      },
      close(clientId) {
        return invokeWith('telegram_close', () => ({ clientId: toText(clientId) }));
      },
      wipe(vaultCapability) {
        return invokeWith('telegram_wipe', () => ({
          vaultCapability: vaultCapability == null ? null : toText(vaultCapability),
        }));
      },
    };
