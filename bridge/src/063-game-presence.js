    // ---- Game presence --------------------------------------------------------
    // Publishes which known game the user is playing as presence on the
    // service. The access token comes from the web application's own API
    // requests: the request section hands each one's headers to
    // `captureBearer` before it adds the identity headers. It is kept in
    // memory only, never stored and never logged. Removing the session, or a
    // 401/403 answer to a presence post, clears it (`clearBearer`).
    //
    // A new bearer gets a first probe after 750 ms, then one probe a minute:
    // `gaming_detect_game`, then a post of the game, or one "no game" post
    // after a game was posted. Every bearer change raises a generation, and a
    // probe or post that settles under another generation publishes nothing,
    // so no result ever goes out under another session's token.
    //
    // Only builds that can see running games probe (Windows and Linux); on
    // any other system both entries do nothing.
    const PRESENCE_ACTIVE = NATIVE_OS === 'windows' || NATIVE_OS === 'linux';
    const PRESENCE_FIRST_PROBE_MS = 750;
    // The server lets a presence lapse by itself, so a game still running is
    // posted again every minute.
    const PRESENCE_REFRESH_MS = 60 * 1000;
    const PRESENCE_PATH = '/v1/gaming/presence';
    const BEARER_PATTERN = /^Bearer\s+\S+$/i;

    let presenceBearer = null; // the whole "authorization" value, or null
    let presenceGeneration = 0;
    let presencePosted = false; // a game was last posted under this generation
    let presenceProbing = null; // the generation of the probe in flight, or null
    let presenceTimer = null;

    function raisePresenceGeneration() {
      presenceGeneration = presenceGeneration >= Number.MAX_SAFE_INTEGER ? 0 : presenceGeneration + 1;
    }

    function cancelPresenceTimer() {
      if (presenceTimer === null) return;
      clearTimeout(presenceTimer);
      presenceTimer = null;
    }

    function armPresenceProbe(delayMs) {
      if (!PRESENCE_ACTIVE || presenceBearer === null || api === '' || presenceTimer !== null) return;
      presenceTimer = setTimeout(() => {
        presenceTimer = null;
        probePresence();
      }, delayMs);
    }

    function clearPresenceBearer() {
      presenceBearer = null;
      presencePosted = false;
      raisePresenceGeneration();
      cancelPresenceTimer();
    }

    // A detection answer names a running game when its name is a non-blank text.
    function runningGame(answer) {
      return (
        answer !== null &&
        typeof answer === 'object' &&
        typeof answer.gameName === 'string' &&
        answer.gameName.trim() !== ''
      );
    }

    function postPresence(game, generation) {
      if (presenceBearer === null || generation !== presenceGeneration || api === '' || browserFetch === null) {
        return Promise.resolve();
      }
      const bearer = presenceBearer;
      const body =
        game === null
          ? { active: false }
          : {
              active: true,
              game_id: typeof game.gameId === 'string' ? game.gameId : '',
              game_name: game.gameName,
              detail: '',
            };
      return promised(() =>
        browserFetch(api + PRESENCE_PATH, {
          method: 'POST',
          headers: {
            authorization: bearer,
            'content-type': 'application/json',
            'x-ov-client': CLIENT_HEADER,
            'x-device': DEVICE_HEADER,
          },
          body: JSON.stringify(body),
        }),
      ).then((response) => {
        if (generation !== presenceGeneration || bearer !== presenceBearer) return;
        if (response.status === 401 || response.status === 403) clearPresenceBearer();
        if (!response.ok) throw new Error('gaming presence rejected');
        presencePosted = game !== null;
      });
    }

    function probePresence() {
      if (!PRESENCE_ACTIVE || presenceBearer === null || api === '') return;
      const generation = presenceGeneration;
      if (presenceProbing === generation) return;
      presenceProbing = generation;
      invoke('gaming_detect_game')
        .then((answer) => {
          // A sign-out or a new token while the probe ran: its result
          // belongs to another session.
          if (generation !== presenceGeneration || presenceBearer === null) return undefined;
          const game = runningGame(answer) ? answer : null;
          if (game === null && !presencePosted) return undefined;
          return postPresence(game, generation);
        })
        // A failed probe is no sign that the game stopped; the server's
        // presence lapses by itself.
        .catch(() => undefined)
        .then(() => {
          if (presenceProbing === generation) presenceProbing = null;
          if (presenceBearer === null) return;
          armPresenceProbe(generation === presenceGeneration ? PRESENCE_REFRESH_MS : PRESENCE_FIRST_PROBE_MS);
        });
    }

    const gamePresence = {
      captureBearer(headers) {
        if (!PRESENCE_ACTIVE) return;
        const value = headers.get('authorization');
        if (value === null || !BEARER_PATTERN.test(value)) return;
        if (value === presenceBearer) return;
        presenceBearer = value;
        presencePosted = false;
        raisePresenceGeneration();
        cancelPresenceTimer();
        armPresenceProbe(PRESENCE_FIRST_PROBE_MS);
      },
      clearBearer() {
        clearPresenceBearer();
      },
    };
