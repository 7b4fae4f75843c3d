#!/usr/bin/env bash
# Builds one of our measuring programs (benchmarks/bench_scene_changes.cpp, benchmarks/scene_answers.cpp)
# against another checkout's headers and library, to run it beside this one's:
#   scripts/side-by-side.sh <checkout> <build dir of it> <source> <output>
set -euo pipefail
checkout=$1 build=$2 source=$3 output=$4
prefix=$(python3 -m cmeel cmake 2>/dev/null | tail -1)
prefix=${prefix%%;*}
c++ -O2 -std=c++23 -DCOAL_BACKWARD_COMPATIBILITY_WITH_HPP_FCL -DCOAL_HAS_OCTOMAP -I"$checkout/include" \
  -isystem /usr/include/eigen3 -isystem "$prefix/include" "$source" -o "$output" \
  -Wl,-rpath,"$build:$prefix/lib" -L"$build" -lorvalt-motion -L"$prefix/lib" -lcoal -lbenchmark -lpthread
