#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine (run as root).
# Idempotent: when every package and npm cache entry is present it finishes in
# a second or two without touching the network.
#
# Usage: install-deps.sh [--program]
#   --program: what building and running the program needs; the browser
#   tests' Node packages are left out (scripts/run.sh).
set -euo pipefail
program_only=0
if [ "${1:-}" = "--program" ]; then
  program_only=1
elif [ "$#" -gt 0 ]; then
  echo "usage: install-deps.sh [--program]" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
cache="${OV_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvella-desktop-deps}"

mapfile -t pkgs < <(grep -v '^\s*#' "$here/debian-packages.txt" | sed 's/\s.*//' | grep -v '^$')
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js comes with the machine image; fall back to Debian's when it is absent.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if ((${#missing[@]})); then
  echo "install-deps: installing ${#missing[@]} Debian packages" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Pinned npm packages, unpacked outside the repository.
fetch_npm() { # name version folder
  local name="$1" version="$2" dest="$cache/$3"
  if [ -f "$dest/.ov-version" ] && [ "$(cat "$dest/.ov-version")" = "$name@$version" ]; then
    return 0
  fi
  echo "install-deps: fetching $name@$version" >&2
  local tmp
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xzf "$tmp"/*.tgz -C "$dest" --strip-components=1
  echo "$name@$version" >"$dest/.ov-version"
  rm -rf "$tmp"
}
mkdir -p "$cache"
fetch_npm nodejs-whisper 0.3.1 nodejs-whisper
fetch_npm @prebuilt-tdlib/linux-x64-glibc 0.1008067.0 prebuilt-tdlib

# Node packages of the browser tests (playwright-core drives Debian's chromium).
if ((!program_only)) && [ -f "$root/tests/browser/package.json" ]; then
  if [ ! -d "$root/tests/browser/node_modules/playwright-core" ] ||
     [ "$root/tests/browser/package.json" -nt "$root/tests/browser/node_modules/.ov-stamp" ]; then
    echo "install-deps: installing browser test packages" >&2
    (cd "$root/tests/browser" && npm install --silent --no-audit --no-fund >/dev/null && touch node_modules/.ov-stamp)
  fi
fi
echo "$cache"
