#!/usr/bin/env bash
# Installs the dependencies, builds the client (release) and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "${OV_JOBS:-$(nproc)}"
if [ -x scripts/install-desktop-entry.sh ]; then
  bash scripts/install-desktop-entry.sh "$root/build/release/bin/orvella-desktop"
fi
exec "$root/build/release/bin/orvella-desktop" "$@"
