    // ---- __OV_NATIVE ----------------------------------------------------------
    // Desktop facts and native operations for the web application. Every
    // operation returns the invoke promise (or the notification section's).
    window.__OV_NATIVE = {
      platform: 'desktop', // the service's telemetry and server contract expect this word
      os: NATIVE_OS,
      architecture: NATIVE_ARCH,
      appVersion: DISPLAY_VERSION,
      nativeVersion: NATIVE_VERSION,
      deviceLabel: DEVICE_HEADER,
      identity() {
        return invoke('desktop_identity');
      },
      // Crash rows are never taken destructively: the page acknowledges a
      // batch only after it has stored it durably itself.
      peekCrashes() {
        return invoke('peek_native_crashes');
      },
      ackCrashes(batchId) {
        return invokeWith('ack_native_crashes', () => ({ batchId: toText(batchId) }));
      },
      desktopSystem: {
        getNotifications() {
          return promised(() => desktopNotifications.getNotifications());
        },
        setNotifications(enabled) {
          return promised(() => desktopNotifications.setNotifications(enabled));
        },
        getAutostart() {
          return invoke('autostart_get').then((answer) => answer === true);
        },
        setAutostart(enabled) {
          return invoke('autostart_set', { enabled: enabled === true });
        },
      },
      gaming: {
        detect() {
          return invoke('gaming_detect_game');
        },
      },
      notifications: {
        markChat(details) {
          return desktopNotifications.markChat(details);
        },
        message(details) {
          return desktopNotifications.message(details);
        },
      },
      calls: {
        showIncoming(details) {
          return desktopNotifications.showIncoming(details);
        },
        dismiss(callId) {
          return desktopNotifications.dismiss(callId);
        },
      },
    };
