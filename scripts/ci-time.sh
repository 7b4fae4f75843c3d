#!/usr/bin/env bash
# Measures .ci/run the way CI's slowest machine runs it: a fresh clone, two cores, a cold compiler
# cache. Prints the whole time and its phases (the regular build and its tests, the sanitizer
# build and its tests).
# Usage: scripts/ci-time.sh [revision] (default HEAD). ORVALT_CI_CORES picks the cores (default 0,1).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
rev="${1:-HEAD}"
cores="${ORVALT_CI_CORES:-0,1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git -C "$ROOT" worktree prune
git clone -q --no-local "$ROOT" "$work/orvalt"
git -C "$work/orvalt" checkout -q "$rev"
log="$work/ci.log"

start=$(date +%s)
status=0
(cd "$work/orvalt" && taskset -c "$cores" env CI=true CCACHE_DISABLE=1 ORVALT_JOBS=2 bash .ci/run) \
  > "$log" 2>&1 < /dev/null || status=$?
total=$(( $(date +%s) - start ))

# The span of a build from ninja's own log (start and end in ms of every step).
build_span() {
  [ -f "$1/.ninja_log" ] || { echo "-"; return; }
  awk -F'\t' 'NR > 1 { if (min == "" || $1 < min) min = $1; if ($2 > max) max = $2 }
              END { printf "%d", (max - min) / 1000 }' "$1/.ninja_log"
}
# ctest prints one "Total Test time (real)" line per run, in the order the runs came.
test_times=($(grep -o 'Total Test time (real) = *[0-9.]*' "$log" | awk '{ printf "%d ", $NF }'))
summaries=$(grep -E '^[0-9]+% tests passed|tests failed out of' "$log" || true)

echo "revision:          $(git -C "$work/orvalt" rev-parse --short HEAD)"
echo "cores:             $cores (CCACHE_DISABLE=1, ORVALT_JOBS=2)"
echo "exit status:       $status"
echo "whole .ci/run:     ${total} s"
echo "build:             $(build_span "$work/orvalt/build") s"
echo "tests:             ${test_times[0]:--} s"
echo "sanitizer build:   $(build_span "$work/orvalt/build-sanitize") s"
echo "sanitizer tests:   ${test_times[1]:--} s"
echo "$summaries"
if [ "$status" -ne 0 ]; then
  tail -50 "$log"
fi
cp "$log" "${ORVALT_CI_LOG:-/tmp/orvalt-ci-time.log}"
exit "$status"
