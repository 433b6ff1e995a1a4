    // ---- Window focus and blur for incoming calls ---------------------------
    // Looking at the application withdraws the call card (the call itself
    // stays active); leaving the window shows it again while the call rings.
    try {
      window.addEventListener('focus', () => quietly('focus', onCallWindowFocus));
      window.addEventListener('blur', () => quietly('blur', onCallWindowBlur));
    } catch (err) {
      warn('[ov] call focus listeners unavailable:', err);
    }
