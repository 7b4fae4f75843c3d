#!/usr/bin/env bash
# Runs the Python tests against the module installed the way the wheel lays it out: the module
# and the library side by side in one site directory, beside the collision library's prefix,
# found through the installed relative run paths rather than the build tree's.
# Usage: run_installed.sh <cmake> <build dir> <python> <collision library prefix> <tests dir>
set -euo pipefail
cmake="$1" build="$2" python="$3" cmeel_prefix="$4" tests="$5"
site="$(mktemp -d)"
trap 'rm -rf "$site"' EXIT
"$cmake" --install "$build" --component python_module --prefix "$site" > /dev/null
ln -s "$cmeel_prefix" "$site/cmeel.prefix"
cd "$site"
ORVALT_INSTALLED="$site" PYTHONPATH="$site" "$python" -m pytest -q -p no:cacheprovider "$tests"
