    // ---- Call card buttons ----------------------------------------------------
    // "ov://desktop-call-action" (answer or decline on the call card) reaches
    // the application as the window event "ov:native-call-notification-action".
    {
      const events = shellEvents();
      if (events !== null) {
        promised(() =>
          events.listen('ov://desktop-call-action', (event) =>
            onCallAction(event == null ? undefined : event.payload),
          ),
        ).catch((err) => warn('[ov] call action listener failed:', err));
      }
    }
