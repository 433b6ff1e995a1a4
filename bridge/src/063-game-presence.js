    // ---- Game presence --------------------------------------------------------
    // The request section hands every API request's headers to
    // `captureBearer` (before the identity headers are added), and removing
    // the session calls `clearBearer`. Presence publishing is not wired up
    // yet: both do nothing.
    const gamePresence = {
      captureBearer() {},
      clearBearer() {},
    };
