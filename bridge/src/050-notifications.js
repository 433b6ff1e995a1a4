    // ---- Notification and incoming-call state -------------------------------
    // `desktopNotifications` holds the six operations that __OV_NATIVE hands
    // out under desktopSystem, notifications and calls. The server's badge
    // total already leaves out muted and archived chats, so a rise of the
    // total is a new message worth a card. This client draws one message card
    // and one call card of its own; the native calls for each card run one
    // after another on their own chain, and cards are painted only while the
    // main window does not have focus.
    //
    // Shared with the later sections: `onBadge(total)` (the badge, 080),
    // `onCallWindowFocus()` and `onCallWindowBlur()` (058) and
    // `onCallAction(payload)` (095).
    const NOTIFICATIONS_KEY = 'ov.desktop.notifications.enabled';
    const SENDER_LIMIT = 72;
    const PREVIEW_LIMIT = 180;
    const CALL_RETRY_BASE_MS = 250;
    const CALL_RETRY_CAP_MS = 2000;
    const CALL_RETRY_LIMIT = 6;

    // The one place that decides whether this client draws its own cards:
    // the Windows and Linux desktop builds do; any other value of the
    // platform word does not (message paints then go straight to the shell
    // and call cards are left alone).
    function isDesktopOs(os) {
      return os === 'windows' || os === 'linux';
    }
    const OWN_CARDS = isDesktopOs(NATIVE_OS);

    function readNotificationsEnabled() {
      try {
        return window.localStorage.getItem(NOTIFICATIONS_KEY) === '1';
      } catch (_) {
        return false;
      }
    }

    let notificationsEnabled = readNotificationsEnabled();
    let preferenceGeneration = 0;
    let pendingDetails = null;
    let lastCount = 0;
    let coveredCount = 0;
    let notificationChain = Promise.resolve(); // never rejects
    let callChain = Promise.resolve(); // never rejects
    let activeCall = null;
    let callGeneration = 0;
    let callRetryAttempt = 0;
    let callRetryTimer = null;

    function storeNotificationsEnabled(enabled) {
      notificationsEnabled = enabled;
      try {
        window.localStorage.setItem(NOTIFICATIONS_KEY, enabled ? '1' : '0');
      } catch (_) {
        // The opt-in still holds for this document.
      }
    }

    function documentHasFocus() {
      try {
        return document.hasFocus();
      } catch (_) {
        return false;
      }
    }

    // A text trimmed, its white-space runs made one space, at most `limit`
    // code points followed by "…"; null for a non-text or an empty result.
    function compactNotificationField(value, limit) {
      if (typeof value !== 'string') return null;
      const text = value.trim().replace(/\s+/g, ' ');
      if (text === '') return null;
      const points = Array.from(text);
      return points.length > limit ? `${points.slice(0, limit).join('')}…` : text;
    }

    // Details of a marked message, from { chatId, sender, preview } or a bare
    // chat id; null when the chat id is not a safe integer above 0 given as a
    // number or a text.
    function normalizeMessageNotificationDetails(details) {
      const isObject = details !== null && typeof details === 'object';
      const rawChatId = isObject ? details.chatId : details;
      if (typeof rawChatId !== 'number' && typeof rawChatId !== 'string') return null;
      const chatId = Number(rawChatId);
      if (!Number.isSafeInteger(chatId) || chatId <= 0) return null;
      return {
        chatId,
        sender: compactNotificationField(isObject ? details.sender : undefined, SENDER_LIMIT),
        preview: compactNotificationField(isObject ? details.preview : undefined, PREVIEW_LIMIT),
      };
    }

    // Paints the message card for `total`; a promise of the native answer.
    // Queued paints are checked again when their turn comes: the opt-in may
    // have been switched off, or the window focused, in the meantime.
    function notifyUnread(total, details) {
      const args = {
        count: total,
        chatId: details ? details.chatId : null,
        sender: details ? details.sender : null,
        preview: details ? details.preview : null,
      };
      if (!OWN_CARDS) return invoke('notify_unread', args);
      const paint = notificationChain.then(() => {
        if (!notificationsEnabled || documentHasFocus()) return undefined;
        return invoke('notify_unread', args);
      });
      notificationChain = paint.then(
        () => undefined,
        () => undefined,
      );
      return paint;
    }

    // A live message the server flagged as worth a notification.
    function onLiveMessage(details) {
      const normalized = normalizeMessageNotificationDetails(details);
      if (normalized === null) return;
      pendingDetails = normalized;
      if (!notificationsEnabled || documentHasFocus()) return;
      const expected = Math.max(1, lastCount + 1, coveredCount + 1);
      coveredCount = expected;
      notifyUnread(expected, normalized).catch(() => {
        // A failed older paint must not erase what a newer message covered.
        if (coveredCount === expected) coveredCount = 0;
      });
    }

    // A new badge total from the page.
    function onBadge(value) {
      const total = Math.max(0, value | 0);
      const details = pendingDetails;
      pendingDetails = null;
      invoke('set_unread', { count: total }).catch(() => {});
      if (total > lastCount && !documentHasFocus() && notificationsEnabled) {
        const alreadyPainted = coveredCount > lastCount && total <= coveredCount;
        if (!alreadyPainted) notifyUnread(total, details).catch(() => {});
      }
      if (total >= coveredCount || total <= lastCount) coveredCount = 0;
      lastCount = total;
    }

    // Runs `command` on the call chain, after every earlier call command has
    // settled, so an older slow show never lands after a newer show or
    // dismiss.
    function queueCallCommand(command, args) {
      const run = callChain.then(() => invoke(command, args));
      callChain = run.then(
        () => undefined,
        () => undefined,
      );
      return run;
    }

    function queueCallDismiss(callId) {
      queueCallCommand('dismiss_incoming_call', { callId }).catch(() => {});
    }

    function resetCallRetry(advance) {
      if (callRetryTimer !== null) {
        clearTimeout(callRetryTimer);
        callRetryTimer = null;
      }
      callRetryAttempt = 0;
      if (advance) {
        callGeneration = (callGeneration + 1) % Number.MAX_SAFE_INTEGER;
        if (callGeneration === 0) callGeneration = 1;
      }
    }

    function callStillRings(generation, callId) {
      return (
        generation === callGeneration &&
        activeCall !== null &&
        activeCall.callId === callId &&
        !documentHasFocus()
      );
    }

    function scheduleCallRetry(generation, callId) {
      if (generation !== callGeneration || callRetryTimer !== null) return;
      if (!callStillRings(generation, callId)) return;
      if (callRetryAttempt >= CALL_RETRY_LIMIT) return;
      const delay = Math.min(CALL_RETRY_CAP_MS, CALL_RETRY_BASE_MS * 2 ** callRetryAttempt);
      callRetryAttempt += 1;
      callRetryTimer = setTimeout(() => {
        callRetryTimer = null;
        if (callStillRings(generation, callId)) paintDesktopIncomingCall();
      }, delay);
    }

    // Shows the active call's card while the window is not focused; a failed
    // show is retried with a growing delay.
    function paintDesktopIncomingCall() {
      if (!OWN_CARDS || activeCall === null || documentHasFocus()) return;
      const generation = callGeneration;
      const call = activeCall;
      queueCallCommand('show_incoming_call', {
        callId: call.callId,
        peerId: call.peerId,
        name: call.name,
        video: call.video,
      }).then(
        () => {
          if (generation === callGeneration && activeCall !== null && activeCall.callId === call.callId) {
            resetCallRetry(false);
          }
        },
        () => scheduleCallRetry(generation, call.callId),
      );
    }

    function onIncomingCall(details) {
      if (!OWN_CARDS || details === null || typeof details !== 'object') return;
      const callId = details.callId == null ? '' : String(details.callId).trim();
      const peerId = Number(details.peerId);
      if (callId === '' || !Number.isSafeInteger(peerId) || peerId <= 0) return;
      resetCallRetry(true);
      activeCall = {
        callId,
        peerId,
        name: typeof details.name === 'string' ? details.name : '',
        video: details.video === true,
      };
      if (documentHasFocus()) {
        // The user is already looking at the application.
        queueCallDismiss(callId);
        return;
      }
      paintDesktopIncomingCall();
    }

    function onCallDismissed(value) {
      if (!OWN_CARDS) return;
      const callId = value == null ? '' : String(value).trim();
      if (callId === '') return;
      if (activeCall !== null && activeCall.callId === callId) {
        activeCall = null;
        resetCallRetry(true);
      }
      queueCallDismiss(callId);
    }

    function onCallWindowFocus() {
      if (activeCall === null) return;
      resetCallRetry(true);
      queueCallDismiss(activeCall.callId);
    }

    function onCallWindowBlur() {
      paintDesktopIncomingCall();
    }

    // A button of the call card: the call is over for the bridge before the
    // main window takes focus, so a later blur cannot bring it back.
    function onCallAction(payload) {
      activeCall = null;
      resetCallRetry(true);
      try {
        window.dispatchEvent(new CustomEvent('ov:native-call-notification-action', { detail: payload }));
      } catch (_) {
        // The page's own listeners are its business.
      }
    }

    // Page values with throwing getters end here, not in the page.
    function quietly(what, work) {
      try {
        work();
      } catch (err) {
        warn(`[ov] ${what} was not handled:`, err);
      }
    }

    const desktopNotifications = {
      getNotifications() {
        if (!notificationsEnabled) return Promise.resolve(false);
        return invoke('notification_permission').then(
          (answer) => String(answer).toLowerCase() === 'granted',
        );
      },
      setNotifications(enabled) {
        preferenceGeneration += 1;
        if (enabled !== true) {
          storeNotificationsEnabled(false);
          return Promise.resolve();
        }
        const generation = preferenceGeneration;
        return invoke('request_notification_permission').then((answer) => {
          if (generation !== preferenceGeneration) return; // a newer choice wins
          if (String(answer).toLowerCase() !== 'granted') {
            throw new Error('desktop notification permission denied');
          }
          storeNotificationsEnabled(true);
        });
      },
      markChat(details) {
        quietly('marking a chat', () => {
          pendingDetails = normalizeMessageNotificationDetails(details);
        });
      },
      message(details) {
        quietly('a live message', () => onLiveMessage(details));
      },
      showIncoming(details) {
        quietly('an incoming call', () => onIncomingCall(details));
      },
      dismiss(callId) {
        quietly('a withdrawn call', () => onCallDismissed(callId));
      },
    };
