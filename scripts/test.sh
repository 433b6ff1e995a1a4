#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs the dependencies,
# builds the release and the sanitizer (ASan+UBSan) trees, then runs every test
# of both inside a private network namespace that has only loopback, with a
# private D-Bus session, gnome-keyring and Xvfb. Then the fuzz targets (preset
# `fuzz`) run once over their seed corpora and regression inputs
# (OV_TEST_FUZZ=0 leaves them out; scripts/fuzz.sh fuzzes for real).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${OV_JOBS:-$(nproc)}"
presets="${OV_TEST_PRESETS:-release asan}"

bash scripts/install-deps.sh >/dev/null

for p in $presets; do
  echo "== configure and build: $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done
fuzz="${OV_TEST_FUZZ:-1}"
if [ "$fuzz" != 0 ]; then
  echo "== configure and build: fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
fi

export OV_REQUIRE_KEYRING=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_suite() {
  local status=0
  for p in $presets; do
    echo "== tests: $p"
    ctest --test-dir "build/$p" --output-on-failure -j "$jobs" || status=1
  done
  if [ "$fuzz" != 0 ]; then
    echo "== fuzz targets over their corpora"
    ctest --test-dir build/fuzz --output-on-failure -j "$jobs" || status=1
  fi
  return $status
}
export -f run_suite
export presets jobs fuzz

if [ -n "${OV_TEST_NO_NETNS:-}" ]; then
  scripts/test-env.sh bash -c run_suite
else
  # Nothing a test does may leave this machine: only loopback exists in here.
  unshare -n bash -c 'ip link set lo up && exec scripts/test-env.sh bash -c run_suite'
fi

# The Windows build and its tests under Wine, in a namespace of their own.
[ -n "${OV_TEST_NO_WINDOWS:-}" ] || bash scripts/test-windows.sh
