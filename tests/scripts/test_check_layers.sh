#!/usr/bin/env bash
# scripts/check-layers.sh on a small tree of its own (a git repository in a temporary folder): an
# upward include on the allowlist passes although the higher folder includes the lower one, as the
# allowlist's own example does; an upward include in a file not yet added to git fails.
#   bash tests/scripts/test_check_layers.sh <source tree>
set -euo pipefail
source_tree="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tree/scripts" "$tree/robots" "$tree/include/orvalt/robots" "$tree/include/orvalt/vizant"
cp "$source_tree/scripts/check-layers.sh" "$source_tree/scripts/common.sh" "$tree/scripts/"
printf 'add_subdirectory(core)\nadd_subdirectory(robots)\nadd_subdirectory(vizant)\n' > "$tree/CMakeLists.txt"
echo '#include <orvalt/vizant/vizant.hpp>' > "$tree/robots/x.cpp"
echo '#include <orvalt/robots/robot.hpp>' > "$tree/include/orvalt/vizant/vizant.hpp"
echo '#pragma once' > "$tree/include/orvalt/robots/robot.hpp"
echo 'robots/x.cpp include/orvalt/vizant/vizant.hpp the arm mirrors its joint positions' \
  > "$tree/scripts/layers-allowlist.txt"
git -C "$tree" init -q
git -C "$tree" add .

output="$(bash "$tree/scripts/check-layers.sh" 2>&1)" || fail "an allowed upward include was refused: $output"
[[ "$output" == *"(1 allowed upward)"* ]] || fail "the allowed include was not counted: $output"

# Written but not yet added to git.
echo '#include <orvalt/vizant/vizant.hpp>' > "$tree/robots/y.cpp"
if output="$(bash "$tree/scripts/check-layers.sh" 2>&1)"; then
  fail "an upward include in an untracked file passed: $output"
fi
expected="robots/y.cpp:1: includes include/orvalt/vizant/vizant.hpp: robots (layer 3) may not include vizant (layer 5)"
[[ "$output" == *"$expected"* ]] || fail "the untracked file's include was not named: $output"
[[ "$output" == *"== 1 layer problems"* ]] || fail "more than the one problem: $output"
echo "check-layers: allowed upward include passes, untracked upward include fails"
