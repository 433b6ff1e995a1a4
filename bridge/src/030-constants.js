    // ---- Desktop facts and __ovUpdateInfo ----------------------------------
    // The shell fills in these start-up values as JSON literals.
    const NATIVE_VERSION = startupText(__OV_DESKTOP_VERSION__, '0.0.0');
    const NATIVE_ARCH = startupText(__OV_DESKTOP_ARCH__, 'unknown');
    const NATIVE_OS = startupText(__OV_DESKTOP_OS__, 'desktop');

    function startupText(value, fallback) {
      return typeof value === 'string' ? value : fallback;
    }

    // The version as the product shows it: build counters and the internal
    // desktop pre-release are cut off ("1.0.0-beta.10.0.13547" shows as
    // "1.0.0-beta.10").
    function canonicalDisplayVersion(version) {
      const text = String(version).trim();
      const match = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?$/.exec(text);
      if (match === null || match[4] === undefined) return text;
      const [, major, minor, patch, prerelease] = match;
      const pieces = prerelease.split('.');
      const digits = (piece) => /^\d+$/.test(piece);
      if (
        pieces.length === 4 &&
        pieces[0] === '0' &&
        pieces[1] === 'desktop' &&
        digits(pieces[2]) &&
        digits(pieces[3])
      ) {
        const patchNumber = BigInt(patch);
        return patchNumber > 0n ? `${major}.${minor}.${patchNumber - 1n}` : text;
      }
      if (pieces.length >= 3 && digits(pieces[pieces.length - 1]) && digits(pieces[pieces.length - 2])) {
        return `${major}.${minor}.${patch}-${pieces.slice(0, -2).join('.')}`;
      }
      return text;
    }

    function osLabel(os) {
      switch (os) {
        case 'linux':
          return 'Linux';
        case 'windows':
          return 'Windows';
        case 'macos':
          return 'macOS';
        default:
          return 'Desktop';
      }
    }

    // The trailing build counter of the version ("….13547"), else 0.
    function buildNumber(version) {
      const match = /\.(\d+)$/.exec(version);
      if (match === null) return 0;
      const number = Number(match[1]);
      return Number.isSafeInteger(number) && number >= 0 ? number : 0;
    }

    const DISPLAY_VERSION = canonicalDisplayVersion(NATIVE_VERSION);
    const CLIENT_HEADER = `desktop/${NATIVE_VERSION}`;
    const DEVICE_HEADER = `Orvella Desktop ${osLabel(NATIVE_OS)} ${NATIVE_ARCH} ${NATIVE_VERSION}`;
    const BUILD_NUMBER = buildNumber(NATIVE_VERSION);

    window.__ovUpdateInfo = {
      platform: NATIVE_OS,
      arch: NATIVE_ARCH,
      version: NATIVE_VERSION,
      build: BUILD_NUMBER,
    };
