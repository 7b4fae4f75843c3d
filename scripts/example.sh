#!/usr/bin/env bash
# Sets everything up, builds, and runs the main example: a mesh file becomes a convex
# obstacle, printed as JSON.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
mkdir -p "$BUILD_DIR"
configure_and_build "$BUILD_DIR" > "$BUILD_DIR/build.log" 2>&1 || { cat "$BUILD_DIR/build.log"; exit 1; }
"$BUILD_DIR/examples/mesh_obstacle" "${1:-$ROOT/examples/data/bracket.stl}"
