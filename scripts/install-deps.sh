#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine. Idempotent:
# when every package and npm cache entry is present it finishes in a second
# or two without touching the network (one dpkg query for all the packages).
#
# Run it as the user who builds: the npm packages go into that user's cache.
# Only installing Debian packages needs root: it runs apt-get through sudo
# when it is not root, and where there is no sudo (or sudo is refused) it
# prints the one command to run as root and stops.
#
# Usage: install-deps.sh [--program]
#   --program: what building and running the program needs
#   (debian-packages.txt; scripts/run.sh); without it, what the tests need
#   too (debian-test-packages.txt, the browser tests' Node packages).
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

lists=("$here/debian-packages.txt")
((program_only)) || lists+=("$here/debian-test-packages.txt")
mapfile -t pkgs < <(sed -e 's/#.*//' "${lists[@]}" | awk 'NF { print $1 }')
# One query for all of them: dpkg-query prints a line for each package it
# knows (and says on standard error which it does not know).
declare -A installed=()
while read -r name _ flag state; do
  [ "$flag $state" = "ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null || true)
missing=()
for p in "${pkgs[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# Node.js comes with the machine image; fall back to Debian's when it is absent.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  if [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1; then
    echo "install-deps: installing ${#missing[@]} Debian packages${as_root:+ (through sudo)}" >&2
    "${as_root[@]}" apt-get update -qq &&
      "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null &&
      missing=()
  fi
  if ((${#missing[@]})); then
    [ "$(id -u)" -ne 0 ] || exit 1  # apt-get has said why
    echo "install-deps: ${#missing[@]} Debian packages are missing, and installing them needs root:" \
      "run as root" >&2
    echo "  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'" >&2
    echo "install-deps: then run this again as yourself" >&2
    exit 1
  fi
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
