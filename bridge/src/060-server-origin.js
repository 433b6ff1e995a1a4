    // ---- Server origin --------------------------------------------------------
    // `api`: the server address, without trailing slashes; empty when the
    // shell has none. `apiOrigin`: its origin, empty when it is no absolute URL
    // (an opaque origin counts as none).
    const api = serverAddress(__OV_SERVER_ORIGIN__);
    const apiOrigin = originOf(api);

    function serverAddress(value) {
      if (typeof value !== 'string') return '';
      let end = value.length;
      while (end > 0 && value[end - 1] === '/') end -= 1;
      return value.slice(0, end);
    }

    function originOf(address) {
      if (address === '') return '';
      try {
        const origin = new URL(address).origin;
        return origin === 'null' ? '' : origin;
      } catch (_) {
        return '';
      }
    }
