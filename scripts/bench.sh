#!/usr/bin/env bash
# Builds optimised and runs every benchmark (or those named) with repetitions.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
dir="${ORVALT_BENCH_BUILD_DIR:-$ROOT/build-release}"
mkdir -p "$dir"
configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DORVALT_BUILD_PYTHON=OFF -DORVALT_BUILD_TESTS=OFF > "$dir/build.log" 2>&1 \
  || { cat "$dir/build.log"; exit 1; }
for bench in "$dir"/benchmarks/bench_*; do
  name=$(basename "$bench")
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  echo "== $name"
  "$bench" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
done
