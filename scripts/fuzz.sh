#!/usr/bin/env bash
# Fuzzes the project's parsers: builds the fuzz targets (preset `fuzz`:
# clang, libFuzzer, ASan and UBSan) and runs each chosen target for the given
# number of seconds, on a working copy of its seed corpus and regression
# inputs (fuzz/corpus/<name>/, fuzz/regressions/<name>/), inside a private
# network namespace with only loopback.
#
#   scripts/fuzz.sh <target|all> <seconds> [libFuzzer options...]
#
# What a run finds stays in build/fuzz/work/<name>/: the grown corpus
# (corpus/) and any crashing input (crash-*, leak-*, timeout-*); a failing
# input belongs in fuzz/regressions/<name>/ once its fault is fixed. Besides
# libFuzzer's counts, a target may print how many inputs reached each of its
# paths ("reached <path>: ..."; fuzz/support.h): those lines are shown too.
# The targets are the fuzz/<name>_fuzz.cpp files. OV_JOBS sets the build's
# parallelism (default 4); OV_FUZZ_NO_NETNS=1 skips the namespace.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

usage() { echo "usage: scripts/fuzz.sh <target|all> <seconds> [libFuzzer options...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
target="$1"
seconds="$2"
shift 2
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

if [ -z "${OV_FUZZ_NO_NETNS:-}" ] && [ -z "${OV_FUZZ_IN_NETNS:-}" ]; then
  export OV_FUZZ_IN_NETNS=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$target" "$seconds" "$@"
fi

names=()
if [ "$target" = all ]; then
  for f in fuzz/*_fuzz.cpp; do names+=("$(basename "$f" _fuzz.cpp)"); done
else
  [ -f "fuzz/${target}_fuzz.cpp" ] || { echo "fuzz.sh: no target fuzz/${target}_fuzz.cpp" >&2; exit 2; }
  names=("$target")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${OV_JOBS:-4}" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for name in "${names[@]}"; do
  work="build/fuzz/work/$name"
  mkdir -p "$work/corpus"
  for kind in corpus regressions; do
    if [ -d "fuzz/$kind/$name" ]; then cp -n "fuzz/$kind/$name"/* "$work/corpus/" 2>/dev/null || true; fi
  done
  echo "== $name: $seconds s"
  if ! "build/fuzz/fuzz/ov_fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/" "$@" "$work/corpus" >"$work/log" 2>&1; then
    status=1
    echo "   FAILED: see $work/log and the input in $work/" >&2
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added|^reached ' "$work/log" |
    sed 's/^/   /' || true
done
exit $status
