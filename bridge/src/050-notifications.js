    // ---- Notification and incoming-call state -------------------------------
    // `desktopNotifications` holds the six operations that __OV_NATIVE hands
    // out under desktopSystem, notifications and calls. This first form goes
    // straight to the permission commands and paints nothing yet; the full
    // notification section replaces it with the same six members.
    const desktopNotifications = {
      getNotifications() {
        return invoke('notification_permission').then(
          (answer) => String(answer).toLowerCase() === 'granted',
        );
      },
      setNotifications(enabled) {
        if (enabled !== true) return Promise.resolve();
        return invoke('request_notification_permission').then((answer) => {
          if (String(answer).toLowerCase() !== 'granted') {
            throw new Error('desktop notification permission denied');
          }
        });
      },
      markChat() {},
      message() {},
      showIncoming() {},
      dismiss() {},
    };
