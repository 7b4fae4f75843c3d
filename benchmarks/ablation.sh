#!/usr/bin/env bash
# What each speed mechanism of the point-to-point search buys: bench_planner on every scene with one
# mechanism switched off at a time, the rest as it is, then the tables of benchmarks/RESULTS.md
# (benchmarks/ablation_table.py).
#   - One core: each switched-off run goes at the same time as a run of the unchanged tree, both
#     pinned to a core of their own (the two swap every round), so both meet the same noise of
#     this shared machine; a cell is the median over the pairs of the per-pair time ratio.
#   - Four cores: the variants one after the other, in rounds whose order rotates, parallelization 4.
# The mechanisms were measured on the tree that still had all of them (commit 8584659): the script
# checks that commit out beside this one, applies benchmarks/ablation.patch (which adds the
# ORVALT_ABLATE switches), and builds bench_planner there.
#   bash benchmarks/ablation.sh [work folder] [rounds]
# Cores: ORVALT_CORE_PAIR (default "13 14") and ORVALT_FOUR_CORES (default 10-13).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
WORK="${1:-/tmp/orvalt-ablation}"
ROUNDS="${2:-3}"
read -r CORE_A CORE_B <<< "${ORVALT_CORE_PAIR:-13 14}"
FOUR="${ORVALT_FOUR_CORES:-10-13}"
COMMIT=8584659
if [ ! -d "$WORK/tree" ]; then
  git -C "$ROOT" worktree add --detach "$WORK/tree" "$COMMIT"
  git -C "$WORK/tree" apply "$ROOT/benchmarks/ablation.patch"
fi
(cd "$WORK/tree" && bash -c 'source scripts/common.sh && configure_and_build build --target bench_planner')
bench="$WORK/tree/build/benchmarks/bench_planner"
run() {  # run <cores> <switched off> <csv> <bench variants>
  ORVALT_ABLATE="$2" ORVALT_BENCH_CSV="$3" taskset -c "$1" "$bench" --benchmark_filter="Planner/.*/($4)" \
    --benchmark_report_aggregates_only=true > /dev/null 2>&1
}
paired="$WORK/paired" rotated="$WORK/rotated"
mkdir -p "$paired" "$rotated"
for r in $(seq 1 "$ROUNDS"); do
  if [ $((r % 2)) = 1 ]; then a=$CORE_A b=$CORE_B; else a=$CORE_B b=$CORE_A; fi
  for v in shadow hits widening boxes bound incremental stall polishstall; do
    run "$a" "" "$paired/$v.r$r.base.csv" Default & run "$b" "$v" "$paired/$v.r$r.off.csv" Default &
    wait
    echo "one core, round $r: $v"
  done
done
variants=(none shadow pool hits widening boxes bound incremental stall polishstall)
for r in $(seq 1 "$ROUNDS"); do
  for i in $(seq 0 $((${#variants[@]} - 1))); do
    v=${variants[$(( (i + r) % ${#variants[@]} ))]}
    off="$v"; [ "$v" = none ] && off=""
    run "$FOUR" "$off" "$rotated/$v.4core.r$r.csv" "Default|Parallel4"
    echo "four cores, round $r: $v"
  done
done
python3 "$ROOT/benchmarks/ablation_table.py" "$paired" "$rotated"
