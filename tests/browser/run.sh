#!/usr/bin/env bash
# Runs every browser test of the page bridge (tests/browser/*.test.mjs) with
# node's test runner. Usage: run.sh <joined bridge script, e.g.
# build/debug/generated/bridge.js>. Exits non-zero when any test fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bridge="${1:-${OV_BRIDGE_JS:-}}"
if [ -z "$bridge" ] || [ ! -f "$bridge" ]; then
  echo "run.sh: the joined bridge script '${bridge}' does not exist (build the ov_bridge target)" >&2
  exit 2
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "run.sh: playwright-core is not installed in $here (run scripts/install-deps.sh)" >&2
  exit 2
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "run.sh: /usr/bin/chromium is missing (Debian package chromium)" >&2
  exit 2
fi
OV_BRIDGE_JS="$(cd "$(dirname "$bridge")" && pwd)/$(basename "$bridge")"
export OV_BRIDGE_JS
cd "$here"
shopt -s nullglob
tests=(./*.test.mjs)
if ((${#tests[@]} == 0)); then
  echo "run.sh: no browser tests found in $here" >&2
  exit 2
fi
exec node --test --test-reporter=spec --test-concurrency=4 "${tests[@]}"
