#!/usr/bin/env python3
"""Compares two per-pair files of bench_planner (ORVALT_BENCH_CSV), an earlier and a later run.

    python3 benchmarks/compare_planner.py before.csv after.csv

Prints per scene and variant the median and p90 of the ratio of trajectory durations (after over
before, over the pairs planned in both runs), the median plan times of both runs and of the
baseline in the later run, and the plans found in each.
"""

import csv
import math
import statistics
import sys


def read_rows(path):
    with open(path, newline="") as handle:
        return {(row["scene"], row["variant"], int(row["pair"])): row for row in csv.DictReader(handle)}


def p90(values):
    ordered = sorted(values)
    return ordered[max(math.ceil(0.9 * len(ordered)), 1) - 1]


def figure(values, digits=3, quantile=statistics.median):
    return f"{quantile(values):.{digits}f}" if values else "-"


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    before, after = read_rows(argv[1]), read_rows(argv[2])
    groups = []
    for key in list(before) + list(after):
        if key[:2] not in groups:
            groups.append(key[:2])
    print("| scene | variant | pairs in both | duration ratio median | duration ratio p90 | plan ms before "
          "| plan ms after | baseline ms after | after/baseline | ok before | ok after |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for scene, variant in groups:
        pairs = sorted({key[2] for key in list(before) + list(after) if key[:2] == (scene, variant)})
        old = [before[(scene, variant, p)] for p in pairs if (scene, variant, p) in before]
        new = [after[(scene, variant, p)] for p in pairs if (scene, variant, p) in after]
        ratios = []
        for p in pairs:
            a, b = before.get((scene, variant, p)), after.get((scene, variant, p))
            if a and b and a["success"] == "1" and b["success"] == "1" and float(a["trajectory_s"]) > 0:
                ratios.append(float(b["trajectory_s"]) / float(a["trajectory_s"]))
        baseline = [float(row["baseline_ms"]) for row in new if row.get("baseline_ms")]
        new_ms = [float(r["plan_ms"]) for r in new]
        ratio = (f"{statistics.median(new_ms) / statistics.median(baseline):.2f}"
                 if new_ms and baseline and statistics.median(baseline) > 0 else "-")
        print(f"| {scene} | {variant} | {len(ratios)} | {figure(ratios)} | {figure(ratios, quantile=p90)} "
              f"| {figure([float(r['plan_ms']) for r in old], 2)} | {figure(new_ms, 2)} "
              f"| {figure(baseline, 2)} | {ratio} | {sum(r['success'] == '1' for r in old)}/{len(old)} "
              f"| {sum(r['success'] == '1' for r in new)}/{len(new)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
