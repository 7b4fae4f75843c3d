#!/usr/bin/env bash
# Sets everything up, builds everything, and runs every C++ and Python test. Arguments go to ctest.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
configure_and_build "$BUILD_DIR"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" "$@"
