    // ---- __ovOpenExternal ---------------------------------------------------
    // Opens an https address in a new browsing context. The update prompt
    // section fills `governedUpdate` once the service's manifest and the
    // native signed check agree on a package: its artifact address then runs
    // the native installation instead of opening anything.
    const governedUpdate = {
      artifactUrl: null, // text or null: the authorised artifact address
      install: null, // function returning the installation flow's promise
    };

    function isGovernedNativeUpdateUrl(value) {
      try {
        if (typeof value !== 'string' || value === '') return false;
        const authorised = governedUpdate.artifactUrl;
        if (typeof authorised !== 'string' || authorised === '') return false;
        const base = api !== '' ? api : window.location.href;
        const authorisedUrl = new URL(authorised, base);
        const target = new URL(value, base);
        return (
          (authorisedUrl.protocol === 'https:' || authorisedUrl.protocol === 'http:') &&
          apiOrigin !== '' &&
          authorisedUrl.origin === apiOrigin &&
          authorisedUrl.pathname.startsWith('/v1/client/updates/artifact/') &&
          target.href === authorisedUrl.href
        );
      } catch (_) {
        return false;
      }
    }

    window.__ovOpenExternal = function (address) {
      return promised(() => {
        if (isGovernedNativeUpdateUrl(address) && typeof governedUpdate.install === 'function') {
          return governedUpdate.install();
        }
        if (typeof address !== 'string' || address === '') {
          throw new Error('external URL is required');
        }
        if (new URL(address).protocol !== 'https:') {
          throw new Error('external URL must use HTTPS');
        }
        const opened = window.open('about:blank', '_blank');
        if (!opened) throw new Error('external navigation was blocked');
        try {
          opened.opener = null;
          // The address exactly as given: checkout links may carry signatures.
          opened.location.href = address;
        } catch (err) {
          try {
            opened.close();
          } catch (_) {
            // Already gone.
          }
          throw err;
        }
        return undefined;
      });
    };
