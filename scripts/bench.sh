#!/usr/bin/env bash
# Builds optimised and runs every benchmark (or those named) with repetitions.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
# bench_planner measures beside OMPL's RRT-Connect, the sampling planner users compare with: this
# set-up installs it (ORVALT_BENCH_OMPL=0 skips that; the library and the tests never link it).
if [ "${ORVALT_BENCH_OMPL:-1}" = 1 ] && ! dpkg-query -W -f='${Status}' libompl-dev 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libompl-dev
fi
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
