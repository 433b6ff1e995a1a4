    // ---- Session storage: the "ov.session" key --------------------------------
    // In the client's page the shadowed session key (section 015) is a value
    // in memory, seeded from the credential store at start-up and written
    // through to it. Writes run one after another on `sessionWrites`; a failed
    // write stays the last error until a newer write supersedes it or a flush
    // reports it.
    const sessionSeed = __OV_SESSION_SEED__;
    let sessionShadow = typeof sessionSeed === 'string' ? sessionSeed : null;
    let sessionWrites = Promise.resolve(); // never rejects
    let sessionLastError = null; // the failure of the latest write, or null
    let sessionRetryWrite = null; // the latest write that has not succeeded yet

    function queueSessionWrite(write) {
      sessionRetryWrite = write;
      sessionWrites = sessionWrites
        .then(() => promised(write))
        .then(
          () => {
            if (sessionRetryWrite === write) {
              sessionRetryWrite = null;
              sessionLastError = null;
            }
          },
          (err) => {
            if (sessionRetryWrite === write) {
              sessionLastError = err == null ? new Error('desktop session storage write failed') : err;
            }
          },
        );
    }

    function storeSession(value) {
      const text = String(value);
      sessionShadow = text;
      queueSessionWrite(() => invoke('keyring_set', { value: text }));
    }

    function removeSession() {
      sessionShadow = null;
      try {
        gamePresence.clearBearer();
      } catch (err) {
        warn('[ov] game presence reset failed:', err);
      }
      queueSessionWrite(() => invoke('keyring_delete'));
    }

    // Settles once every queued write has reached the credential store; a
    // failed last write is retried once, and its error rejects the flush.
    function flushSessionWrites(mayRetry) {
      const pending = sessionWrites;
      return pending.then(() => {
        if (sessionWrites !== pending) return flushSessionWrites(mayRetry);
        if (sessionLastError === null) return undefined;
        if (!mayRetry || sessionRetryWrite === null) throw sessionLastError;
        queueSessionWrite(sessionRetryWrite);
        return flushSessionWrites(false);
      });
    }

    window.__ovFlushSessionStorage = function () {
      return flushSessionWrites(true);
    };

    shadowSessionKey(() => sessionShadow, storeSession, removeSession);
