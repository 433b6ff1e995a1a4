#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs the dependencies,
# builds the sanitizer (ASan+UBSan, clang) and the release tree (GCC) and
# the Windows build, and runs each tree's tests as soon as that tree is
# built. Every suite runs inside a network namespace of its own that has
# only loopback, with a private D-Bus session, gnome-keyring and Xvfb of its
# own (scripts/test-env.sh), so two suites never meet. The sanitizer tree
# builds the fuzz targets too and its suite runs each once over its seed
# corpus and regression inputs (OV_TEST_FUZZ=0 leaves them out;
# scripts/fuzz.sh fuzzes for real, in the `fuzz` tree); the Windows build's
# tests run under Wine (scripts/test-windows.sh; OV_TEST_NO_WINDOWS=1 leaves
# it out).
#
# The order follows the number of cores the run may use (nproc, which
# honours taskset and CPU quotas). Every tree is configured at once.
#  - Wide (6 cores or more): the sanitizer and the release tree build side
#    by side at normal priority, each suite starts as soon as its tree is
#    built, and the Windows tree builds after them at nice 19. The release
#    tree's build keeps its share while the sanitizer suite runs (built at
#    nice 19 beside that suite, it got so little that its own suite started
#    last and ended the run).
#  - Narrow (fewer cores): one suite at a time, alone at normal priority,
#    with as many tests at once as there are cores; the next tree builds
#    beside it at the idle priority (SCHED_IDLE), so it gets only what the
#    suite leaves (its tests wait on web views, keyrings and children often
#    enough) and never slows a test. On two cores, two builds and a suite
#    side by side at one priority made tests that wait on one another miss
#    their bounds.
# OV_TEST_OVERLAP=1 or 0 picks wide or narrow whatever the cores.
#
# OV_JOBS: parallel compiles of one tree (default: the number of cores).
# OV_TEST_JOBS: parallel tests of one suite (default: wide, OV_JOBS and at
# least 4, since most tests wait on web views, the keyring and child
# processes; narrow, the number of cores). The
# browser tests of the page bridge run its joined script, which is the same
# bytes in every tree (a CMake script joins it), so they run in the last
# tree of OV_TEST_PRESETS only. A tree's build output and a suite's output
# stay in build/ci-logs/; a suite's is shown when it ends, with its ten
# slowest tests, a build's when it fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cores="$(nproc)"
jobs="${OV_JOBS:-$cores}"
overlap="${OV_TEST_OVERLAP:-$((cores >= 6 ? 1 : 0))}"
if [ "$overlap" = 1 ]; then
  test_jobs="${OV_TEST_JOBS:-$((jobs > 4 ? jobs : 4))}"
else
  test_jobs="${OV_TEST_JOBS:-$cores}"
fi
presets="${OV_TEST_PRESETS:-asan release}"
fuzz="${OV_TEST_FUZZ:-1}"
logs="$root/build/ci-logs"

bash scripts/install-deps.sh >/dev/null
mkdir -p "$logs"
rm -f "$logs"/*.log

export OV_REQUIRE_KEYRING=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
# The sanitizer tree is clang's: its runtime names functions and lines
# through llvm-symbolizer, which it does not look for on PATH.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer
fi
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

trees=($presets)
if [ -z "${OV_TEST_NO_WINDOWS:-}" ]; then trees+=(windows); fi
last_preset="${presets##* }"
status=0

# ---- Suites: each in the background, its output into its log --------------
suites=()
suite_pids=()
start_suite() {
  local tree="$1" only=()
  case "$tree" in
    windows)
      set -- env OV_JOBS="$jobs" OV_TEST_JOBS="$test_jobs" bash scripts/test-windows.sh ;;
    *)
      local leave=()
      if [ "$tree" != "$last_preset" ]; then leave+=(browser); fi
      if [ "$fuzz" = 0 ]; then leave+=(fuzz); fi
      if ((${#leave[@]})); then only=(-LE "$(IFS='|'; echo "${leave[*]}")"); fi
      set -- in_netns scripts/test-env.sh ctest --test-dir "build/$tree" --output-on-failure \
        -j "$test_jobs" "${only[@]}" ;;
  esac
  echo "== tests: $tree (running from ${SECONDS} s; its output follows when it ends)"
  { "$@" && rc=0 || rc=$?; echo "== $tree ended at ${SECONDS} s"; exit "$rc"; } \
    >"$logs/$tree.log" 2>&1 &
  suites+=("$tree")
  suite_pids+=("$!")
}
# The ten slowest tests of a suite's log, from CTest's result lines.
slowest() {
  grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$1" |
    sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec.*$/\2 \1/' |
    sort -rn | head -n 10 | awk '{printf "  %8.1f s  %s\n", $1, $2}'
}
# Waits for every suite started, in the order they started, and shows each
# one's output and its ten slowest tests.
finish_suites() {
  local i rc
  for i in "${!suite_pids[@]}"; do
    rc=0
    wait "${suite_pids[$i]}" || rc=$?
    echo "== tests: ${suites[$i]}"
    cat "$logs/${suites[$i]}.log"
    echo "== tests: ${suites[$i]}, the ten slowest"
    slowest "$logs/${suites[$i]}.log"
    if [ "$rc" != 0 ]; then
      echo "== tests: ${suites[$i]} FAILED (exit status $rc)"
      status=1
    fi
  done
  suites=()
  suite_pids=()
}

# ---- Builds -----------------------------------------------------------------
declare -A build_pids=()
# Configures every tree at once (CMake's configure step is one process).
configure_all() {
  local t pids=() failed=0
  echo "== configure: ${trees[*]} (from ${SECONDS} s)"
  for t in "${trees[@]}"; do
    cmake --preset "$t" >"$logs/configure-$t.log" 2>&1 &
    pids+=("$!")
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "== configure of ${trees[$i]} FAILED"
      cat "$logs/configure-${trees[$i]}.log"
      failed=1
    fi
  done
  [ "$failed" = 0 ] || exit 1
}
# start_build <tree> <priority>: builds a tree in the background; the
# priority is a nice value, or "idle" for SCHED_IDLE.
start_build() {
  local run=(nice -n "$2")
  if [ "$2" = idle ]; then run=(chrt --idle 0); fi
  echo "== build: $1 (from ${SECONDS} s, priority $2)"
  "${run[@]}" cmake --build --preset "$1" -j "$jobs" >"$logs/build-$1.log" 2>&1 &
  build_pids[$1]=$!
}
# wait_build <tree>: false, with the end of its output shown, when it failed.
wait_build() {
  if wait "${build_pids[$1]}"; then
    echo "== built: $1 (at ${SECONDS} s)"
    return 0
  fi
  echo "== build of $1 FAILED"
  tail -n 200 "$logs/build-$1.log"
  status=1
  return 1
}

configure_all
echo "== $cores cores: $([ "$overlap" = 1 ] && echo wide || echo narrow) order, $jobs compiles, $test_jobs tests at once"
if [ "$overlap" = 0 ]; then
  # One suite at a time; the next tree builds beside it at the idle priority.
  start_build "${trees[0]}" 0
  for i in "${!trees[@]}"; do
    wait_build "${trees[$i]}" || break
    start_suite "${trees[$i]}"
    if [ $((i + 1)) -lt "${#trees[@]}" ]; then start_build "${trees[$((i + 1))]}" idle; fi
    finish_suites
  done
else
  # The first two trees side by side; the others once the second is built.
  first="${trees[0]}"
  start_build "$first" 0
  rest=("${trees[@]:1}")
  if [ "${#rest[@]}" -gt 0 ]; then start_build "${rest[0]}" 0; fi
  if wait_build "$first"; then start_suite "$first"; fi
  if [ "${#rest[@]}" -gt 0 ] && wait_build "${rest[0]}"; then
    start_suite "${rest[0]}"
    for t in "${rest[@]:1}"; do start_build "$t" 19; done
    for t in "${rest[@]:1}"; do
      if wait_build "$t"; then start_suite "$t"; fi
    done
  fi
fi
finish_suites
exit "$status"
