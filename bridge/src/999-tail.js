  } catch (err) {
    try {
      console.warn('[ov] page bridge stopped:', err);
    } catch (_) {
      // Nothing left to report to.
    }
  }
})();
