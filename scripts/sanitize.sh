#!/usr/bin/env bash
# Builds the library and the C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the C++ tests.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
dir="${ORVALT_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}"
mkdir -p "$dir"
configure_and_build "$dir" -DORVALT_SANITIZE=ON -DORVALT_BUILD_PYTHON=OFF -DORVALT_BUILD_BENCHMARKS=OFF \
  -DORVALT_BUILD_EXAMPLES=OFF
cd "$dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$JOBS" -L cpp "$@"
