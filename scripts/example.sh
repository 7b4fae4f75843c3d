#!/usr/bin/env bash
# Sets everything up, builds, and runs the main example, examples/plan_cell.py: from Python, a
# UR10e cell with a table, a mesh part and a pillar; a pick motion to a Cartesian goal with a
# straight approach, planned around the pillar by the seeded planner, sampled at the robot's
# control period and checked for collisions; the trajectory written as JSON. Arguments go to it.
# The C++ example of the same cell, examples/cell_demo.cpp, runs after it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
mkdir -p "$BUILD_DIR"
configure_and_build "$BUILD_DIR" > "$BUILD_DIR/build.log" 2>&1 || { cat "$BUILD_DIR/build.log"; exit 1; }
python="$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" | head -n 1)"
echo "== examples/plan_cell.py"
PYTHONPATH="$BUILD_DIR/python${PYTHONPATH:+:$PYTHONPATH}" "${python:-python3}" "$ROOT/examples/plan_cell.py" "$@"
echo "== examples/cell_demo"
"$BUILD_DIR/examples/cell_demo"
