#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles the portable core and the
# Windows backends with MinGW-w64 (preset `windows`), then runs the tests
# under Wine in a Wine prefix made for this run alone, inside a private
# network namespace that has only loopback. Called by scripts/test.sh once
# the Linux trees are built; runs on its own too. OV_JOBS: parallel
# compiles; OV_TEST_JOBS: parallel tests (default: OV_JOBS).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${OV_JOBS:-$(nproc)}"

if [ -z "${OV_WINE_INNER:-}" ]; then
  echo "== configure and build: windows"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  export OV_WINE_INNER=1
  # Nothing a test does may leave this machine: only loopback exists in here
  # (OV_TEST_NO_NETNS: the caller has made such a namespace already).
  if [ -z "${OV_TEST_NO_NETNS:-}" ]; then
    exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
  fi
fi

echo "== tests: windows (Wine)"
prefix="$(mktemp -d /tmp/ov-wine.XXXXXX)"
export WINEPREFIX="$prefix" OV_WINE_PRIVATE_PREFIX="$prefix"
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would offer to fetch
# them. Nor a way out to the host's browser (winebrowser hands addresses to
# xdg-open), nor menu entries written into the home folder
# (winemenubuilder). scripts/wine-exec.sh sets the same for every test.
export WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=;winemenubuilder.exe=d"
# Whatever Wine still writes for the desktop goes into the prefix too.
export XDG_DATA_HOME="$prefix/xdg-data" XDG_CONFIG_HOME="$prefix/xdg-config"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# One server for the whole run; the prefix is made once.
wineserver -p
wineboot -i >/dev/null 2>&1
ctest --test-dir build/windows --output-on-failure -j "${OV_TEST_JOBS:-$jobs}" "$@"
