#!/usr/bin/env bash
# Sets everything up, builds, and runs every C++ and Python test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
mkdir -p "$BUILD_DIR"
configure_and_build "$BUILD_DIR"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" "$@"
