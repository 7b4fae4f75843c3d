#!/usr/bin/env bash
# Times the cell program (cell.cpp) built against one installed library twice, without a build
# type (unoptimised, as a user's first program is) and as Release, on one core, the two builds
# taking turns; prints per case the median over the runs of each build's median planning time,
# the lowest and highest of them, the ratio of the two builds and the planned motion's duration.
#
#   bash benchmarks/consumer/run.sh PREFIX [RUNS] [ROUNDS] [CORE]
#
# PREFIX holds the installed library (cmake --install <a Release build> --prefix PREFIX); RUNS of
# each build (default 5), ROUNDS of every case a run (default 15), on CORE (default 0).
set -euo pipefail
prefix="$(cd "$1" && pwd)"
runs="${2:-5}"
rounds="${3:-15}"
core="${4:-0}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

for build in plain Release; do
  type=""
  [ "$build" = Release ] && type=Release
  cmake -S "$here" -B "$work/$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$type" \
    > "$work/$build.log" 2>&1 || { cat "$work/$build.log"; exit 1; }
  cmake --build "$work/$build" >> "$work/$build.log" 2>&1 || { cat "$work/$build.log"; exit 1; }
done

for run in $(seq "$runs"); do
  for build in plain Release; do
    ORVALT_HOME_DIRECTORY="$work/home" taskset -c "$core" "$work/$build/consumer_bench" "$rounds" \
      > "$work/$build.$run.txt"
  done
done

python3 - "$work" "$runs" "$prefix" <<'PY'
import statistics, sys
work, runs, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def read(build, run):
    rows = {}
    for line in open(f"{work}/{build}.{run}.txt").read().splitlines()[1:]:
        name, values = line[:30].strip(), line[30:].split()
        rows[name] = [float(v) for v in values]
    return rows

results = {b: [read(b, r) for r in range(1, runs + 1)] for b in ("plain", "Release")}
print(f"library: {prefix}; {runs} runs of each build, medians of the runs' medians in ms [lowest, highest]")
print(f"{'case':26} {'no build type':>30} {'Release':>30} {'ratio':>6} {'motion s (both)':>16}")
for name in results["Release"][0]:
    cells, medians = [], {}
    for b in ("plain", "Release"):
        values = [run[name][0] for run in results[b]]
        medians[b] = statistics.median(values)
        cells.append(f"{medians[b]:9.3f} [{min(values):.3f}, {max(values):.3f}]")
    motions = {run[name][3] for b in results for run in results[b] if len(run[name]) > 3}
    motion = " ".join(f"{m:g}" for m in sorted(motions)) if motions else ""
    print(f"{name:26} {cells[0]:>30} {cells[1]:>30} {medians['plain'] / medians['Release']:6.2f} {motion:>16}")
PY
