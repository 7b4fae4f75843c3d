#!/usr/bin/env python3
"""Compares per-pair files of bench_planner (ORVALT_BENCH_CSV) of an earlier and a later build.

    python3 benchmarks/compare_planner.py before.csv after.csv
    python3 benchmarks/compare_planner.py 'before_*.csv' 'after_*.csv'

Each side is a file or a quoted glob of files, one per run of the same build (rounds). Prints per
scene and variant the median and p90 of the ratio of trajectory durations (after over before, over
the pairs planned in both), the median plan times of both sides and of the baseline measured beside
each, the ratio of each side to its own baseline, and the plans found. With several runs per side,
each pair's plan time is its fastest run (the per-pair minimum), which the noise of a shared machine
affects least, and a pair whose duration differs between the runs of one side is counted as not
repeatable (expected only under a time budget).
"""

import csv
import glob
import math
import statistics
import sys


def read_runs(pattern):
    paths = sorted(glob.glob(pattern)) or [pattern]
    runs = {}
    for path in paths:
        with open(path, newline="") as handle:
            for row in csv.DictReader(handle):
                runs.setdefault((row["scene"], row["variant"], int(row["pair"])), []).append(row)
    return runs, len(paths)


def p90(values):
    ordered = sorted(values)
    return ordered[max(math.ceil(0.9 * len(ordered)), 1) - 1]


def figure(values, digits=3, quantile=statistics.median):
    return f"{quantile(values):.{digits}f}" if values else "-"


def fastest(rows, column):
    values = [float(row[column]) for row in rows if row.get(column)]
    return min(values) if values else None


def ratio(ours, baseline):
    if not ours or not baseline or statistics.median(baseline) <= 0:
        return "-"
    return f"{statistics.median(ours) / statistics.median(baseline):.2f}"


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    (before, before_count), (after, after_count) = read_runs(argv[1]), read_runs(argv[2])
    print(f"runs: {before_count} before, {after_count} after")
    groups = []
    for key in list(before) + list(after):
        if key[:2] not in groups:
            groups.append(key[:2])
    print("| scene | variant | pairs in both | duration ratio median | duration ratio p90 | plan ms before "
          "| plan ms after | baseline ms before | baseline ms after | before/baseline | after/baseline "
          "| ok before | ok after | not repeatable before/after |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for scene, variant in groups:
        pairs = sorted({key[2] for key in list(before) + list(after) if key[:2] == (scene, variant)})
        old = [before[(scene, variant, p)] for p in pairs if (scene, variant, p) in before]
        new = [after[(scene, variant, p)] for p in pairs if (scene, variant, p) in after]
        ratios = []
        for p in pairs:
            a, b = before.get((scene, variant, p)), after.get((scene, variant, p))
            if a and b and a[0]["success"] == "1" and b[0]["success"] == "1" and float(a[0]["trajectory_s"]) > 0:
                ratios.append(float(b[0]["trajectory_s"]) / float(a[0]["trajectory_s"]))
        old_ms = [fastest(rows, "plan_ms") for rows in old]
        new_ms = [fastest(rows, "plan_ms") for rows in new]
        old_baseline = [v for v in (fastest(rows, "baseline_ms") for rows in old) if v is not None]
        new_baseline = [v for v in (fastest(rows, "baseline_ms") for rows in new) if v is not None]
        unrepeatable = [sum(len({row["trajectory_s"] for row in rows}) > 1 for rows in side) for side in (old, new)]
        print(f"| {scene} | {variant} | {len(ratios)} | {figure(ratios)} | {figure(ratios, quantile=p90)} "
              f"| {figure(old_ms, 2)} | {figure(new_ms, 2)} | {figure(old_baseline, 2)} | {figure(new_baseline, 2)} "
              f"| {ratio(old_ms, old_baseline)} | {ratio(new_ms, new_baseline)} "
              f"| {sum(rows[0]['success'] == '1' for rows in old)}/{len(old)} "
              f"| {sum(rows[0]['success'] == '1' for rows in new)}/{len(new)} | {unrepeatable[0]}/{unrepeatable[1]} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
