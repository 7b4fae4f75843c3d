#!/usr/bin/env bash
# Sets everything up, builds what the examples need (the library, the Python module and the C++
# examples; scripts/test.sh builds the rest), and runs the main example, examples/plan_cell.py:
# from Python, a UR10e cell with a table, a mesh part and a pillar; a pick motion to a Cartesian
# goal with a straight approach, planned around the pillar by the seeded planner, sampled at the
# robot's control period and checked for collisions; the trajectory written as JSON. Arguments go
# to it. The C++ example of the same cell, examples/cell_demo.cpp, runs after it. Both write their
# trajectory into the build folder (an --output among the arguments chooses another file). Last,
# examples/check_trajectory.cpp checks a planned pick for collisions and joint limits with the
# library's trajectory check, as a cell program would before it sends a trajectory to a robot.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$ROOT/scripts/setup.sh"
configure_and_build "$BUILD_DIR" --target orvalt-examples
python="$(select_python)"
echo "== examples/plan_cell.py"
PYTHONPATH="$BUILD_DIR/python${PYTHONPATH:+:$PYTHONPATH}" "$python" "$ROOT/examples/plan_cell.py" --output "$BUILD_DIR/plan_cell.json" "$@"
echo "== examples/cell_demo"
"$BUILD_DIR/examples/cell_demo" "$ROOT/examples/data/bracket.stl" "$BUILD_DIR/cell_demo.json"
echo "== examples/check_trajectory"
"$BUILD_DIR/examples/check_trajectory"
