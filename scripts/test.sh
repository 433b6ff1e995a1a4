#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs the dependencies,
# builds the sanitizer (ASan+UBSan) and the release tree, then the fuzz
# targets (preset `fuzz`) and the Windows build, one tree after the other, and
# runs each tree's tests as soon as that tree is built, while the next one
# builds. Every suite runs inside a network namespace of its own that has
# only loopback, with a private D-Bus session, gnome-keyring and Xvfb of its
# own (scripts/test-env.sh), so two suites never meet. The fuzz targets run
# once over their seed corpora and regression inputs (OV_TEST_FUZZ=0 leaves
# them out; scripts/fuzz.sh fuzzes for real); the Windows build's tests run
# under Wine (scripts/test-windows.sh; OV_TEST_NO_WINDOWS=1 leaves it out).
#
# OV_JOBS: parallel compiles (default: the number of cores). OV_TEST_JOBS:
# parallel tests of one suite (default: OV_JOBS, at least 4; most tests wait
# on web views, the keyring and child processes). Each suite runs alone,
# right after its build: the web-view, media and TDLib tests keep deadlines
# of seconds that a machine also compiling the next tree can miss, even with
# the compiler at the lowest priority (nice 19, as every build here runs:
# the disk and memory stay shared). OV_TEST_OVERLAP=1 runs each suite while
# the next tree builds instead (on 8 cores 16 min in place of 18, but seen
# to fail). A suite's output is shown when it ends and stays in
# build/ci-logs/<suite>.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${OV_JOBS:-$(nproc)}"
test_jobs="${OV_TEST_JOBS:-$((jobs > 4 ? jobs : 4))}"
# The sanitizer tree first: its suite takes longest, so it starts first.
presets="${OV_TEST_PRESETS:-asan release}"
fuzz="${OV_TEST_FUZZ:-1}"
logs="$root/build/ci-logs"

bash scripts/install-deps.sh >/dev/null
mkdir -p "$logs"
rm -f "$logs"/*.log

export OV_REQUIRE_KEYRING=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Nothing a test does may leave this machine: each suite runs where only
# loopback exists (OV_TEST_NO_NETNS: the caller has made such a namespace
# already).
in_netns() {
  if [ -n "${OV_TEST_NO_NETNS:-}" ]; then
    "$@"
  else
    unshare -n bash -c 'ip link set lo up && exec "$@"' bash "$@"
  fi
}

suites=()
pids=()
status=0
# start <suite> <command...>: runs a suite in the background, its output into
# its log.
start() {
  local suite="$1"
  shift
  echo "== tests: $suite (running; its output follows when it ends)"
  "$@" >"$logs/$suite.log" 2>&1 &
  suites+=("$suite")
  pids+=("$!")
  if [ "${OV_TEST_OVERLAP:-0}" = 0 ]; then finish; fi
}
# finish: waits for every suite started, in the order they started, and shows
# each one's output.
finish() {
  local i rc
  for i in "${!pids[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    echo "== tests: ${suites[$i]}"
    cat "$logs/${suites[$i]}.log"
    if [ "$rc" != 0 ]; then
      echo "== tests: ${suites[$i]} FAILED (exit status $rc)"
      status=1
    fi
  done
  suites=()
  pids=()
}
# build <preset>: configures and builds a tree; on failure the suites
# already running finish and the run stops.
build() {
  echo "== configure and build: $1"
  if ! { cmake --preset "$1" >/dev/null && nice -n 19 cmake --build --preset "$1" -j "$jobs"; }; then
    echo "== build of $1 FAILED"
    finish
    exit 1
  fi
}

for p in $presets; do
  build "$p"
  start "$p" in_netns scripts/test-env.sh ctest --test-dir "build/$p" --output-on-failure -j "$test_jobs"
done
if [ "$fuzz" != 0 ]; then
  build fuzz
  start fuzz in_netns scripts/test-env.sh ctest --test-dir build/fuzz --output-on-failure -j "$test_jobs"
fi
# The Windows build and its tests under Wine, in a namespace of their own
# (test-windows.sh finds its tree built and goes on to the tests).
if [ -z "${OV_TEST_NO_WINDOWS:-}" ]; then
  build windows
  start windows env OV_JOBS="$jobs" OV_TEST_JOBS="$test_jobs" bash scripts/test-windows.sh
fi
finish
exit "$status"
