#!/usr/bin/env bash
# Builds the section sweep against a build directory's library and runs it over the catalogue,
# three arms at a time: bash benchmarks/section_sweep.sh BUILD_DIR OUT_FILE [ARM_REGEX]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
out="$2"
src="$(cd "$build/.." && pwd)"
prefix="$(python3 -m cmeel cmake)"
# A copy of the library, so that a rebuild meanwhile leaves the run alone.
lib="$(mktemp -d)"
cp -P "$build"/liborvalt-motion.so* "$lib"/
bin="$lib/section_sweep"
c++ -O2 -std=c++23 -DCOAL_BACKWARD_COMPATIBILITY_WITH_HPP_FCL -I"$src/include" -I"$here/tests/support" \
    -isystem /usr/include/eigen3 -isystem "$prefix/include" "$here/benchmarks/section_sweep.cpp" \
    -L"$lib" -lorvalt-motion -Wl,-rpath,"$lib" -o "$bin"
# One arm per process, three at a time, in the catalogue's order.
"$bin" --ids | grep -e "${3:-.}" | xargs -P 3 -I{} sh -c '"$0" "$1" > "$2.part.$1"' "$bin" {} "$out"
: > "$out"
for id in $("$bin" --ids); do
    if [ -f "$out.part.$id" ]; then cat "$out.part.$id" >> "$out"; rm "$out.part.$id"; fi
done
rm -r "$lib"
