#!/usr/bin/env bash
# Sets everything up, builds, and runs the main example: a UR10e cell with a table, a mesh part
# and a pillar; a Cartesian goal solved by inverse kinematics; a jerk-limited motion to it sampled
# at the robot's control period and checked for collisions; the trajectory written as JSON.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
mkdir -p "$BUILD_DIR"
configure_and_build "$BUILD_DIR" > "$BUILD_DIR/build.log" 2>&1 || { cat "$BUILD_DIR/build.log"; exit 1; }
"$BUILD_DIR/examples/cell_demo" "$@"
