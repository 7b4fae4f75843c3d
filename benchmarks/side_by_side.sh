#!/usr/bin/env bash
# Plan times of two builds of bench_planner measured side by side: both run the Default variant of
# every scene at the same time, each pinned to a core of its own, the two cores swapping every
# round, so that both meet the same noise of a shared machine. Prints per scene the median and p90
# plan time of each, the median over the pairs of the per-pair ratio (after over before; median of
# the rounds, lowest and highest round), plans found and the pairs whose durations are equal.
#   bash benchmarks/side_by_side.sh BEFORE AFTER [OUT] [ROUNDS]
# BEFORE and AFTER are folders holding bench_planner and its liborvalt-motion.so (a copy of an
# earlier build's benchmarks/bench_planner and liborvalt-motion.so, or a build folder).
# Cores: ORVALT_CORE_PAIR (default "13 14").
set -u
before="$1"; after="$2"; out="${3:-/tmp/orvalt-side-by-side}"; rounds="${4:-4}"
read -r CORE_A CORE_B <<< "${ORVALT_CORE_PAIR:-13 14}"
bin() { if [ -x "$1/bench_planner" ]; then echo "$1/bench_planner"; else echo "$1/benchmarks/bench_planner"; fi; }
mkdir -p "$out" && rm -f "$out"/r*.csv
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) = 1 ]; then a=$CORE_A b=$CORE_B; else a=$CORE_B b=$CORE_A; fi
  LD_LIBRARY_PATH="$before" ORVALT_BENCH_CSV="$out/r$r.before.csv" taskset -c "$a" "$(bin "$before")" --benchmark_filter='Planner/.*/Default' --benchmark_report_aggregates_only=true >/dev/null 2>&1 &
  LD_LIBRARY_PATH="$after" ORVALT_BENCH_CSV="$out/r$r.after.csv" taskset -c "$b" "$(bin "$after")" --benchmark_filter='Planner/.*/Default' --benchmark_report_aggregates_only=true >/dev/null 2>&1 &
  wait
done
python3 - "$out" <<'PY'
import csv, glob, statistics, sys
out = sys.argv[1]
def rows(f): return {(r["scene"], r["pair"]): r for r in csv.DictReader(open(f)) if r["variant"] == "Default"}
print("| scene | before ms (median, p90) | after ms (median, p90) | after/before per pair (median, rounds) | success before / after | durations equal |")
print("|---|---|---|---|---|---|")
for s in ["free", "pillar", "shelf", "clutter", "dense", "iiwa7-cell", "iiwa7-spheres", "panda-cell", "panda-spheres"]:
    rb, ra, rat = [], [], []
    for f in sorted(glob.glob(f"{out}/r*.after.csv")):
        A = rows(f); B = rows(f.replace(".after.", ".before."))
        # A scene that one of the builds does not plan in (an earlier build without dense) is left out.
        keys = [k for k in A if k[0] == s and k in B]
        if not keys:
            continue
        ta = sorted(float(A[k]["plan_ms"]) for k in keys); tb = sorted(float(B[k]["plan_ms"]) for k in keys)
        ra.append((statistics.median(ta), ta[int(0.9 * len(ta))])); rb.append((statistics.median(tb), tb[int(0.9 * len(tb))]))
        rat.append(statistics.median(float(A[k]["plan_ms"]) / float(B[k]["plan_ms"]) for k in keys))
        okA = sum(A[k]["success"] == "1" for k in keys); okB = sum(B[k]["success"] == "1" for k in keys)
        eq = sum(A[k]["trajectory_s"] == B[k]["trajectory_s"] for k in keys)
    if not rat:
        continue
    med = lambda xs: statistics.median(xs)
    r = sorted(rat)
    print(f"| {s} | {med([x[0] for x in rb]):.2f}, {med([x[1] for x in rb]):.2f} | {med([x[0] for x in ra]):.2f}, {med([x[1] for x in ra]):.2f} | **{med(r):.3f}×** ({r[0]:.3f}–{r[-1]:.3f}) | {okB}/{len(keys)} / {okA}/{len(keys)} | {eq}/{len(keys)} |")
PY
