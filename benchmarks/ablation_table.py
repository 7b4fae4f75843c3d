# Sums up the runs of benchmarks/ablation.sh: the per-pair ratios of the paired one-core runs, and
# per switched-off mechanism and scene the median plan time of the four-core rounds, with the plans
# that changed.
#   python3 ablation_table.py <paired folder> <rotated folder>
import csv, glob, os, statistics, sys, collections

out = sys.argv[1]
scenes = ["free", "pillar", "shelf", "clutter"]
variants = ["shadow", "hits", "widening", "boxes", "bound", "incremental", "stall", "polishstall"]
def rows(f):
    return {(r["scene"], r["pair"]): r for r in csv.DictReader(open(f)) if r["variant"] == "Default"}
print("One pinned core, parallelization 1, each beside the unchanged tree (before → switched off, median ratio of the pairs, lowest–highest round)\n")
print("| switched off | " + " | ".join(f"{s}" for s in scenes) + " | plans changed |")
print("|---|" + "---|" * (len(scenes) + 1))
for v in variants:
    per_scene = collections.defaultdict(list)  # per round: median of per-pair ratios
    ms = collections.defaultdict(list)
    changed = None
    for f in sorted(glob.glob(f"{out}/{v}.r*.off.csv")):
        off = rows(f); base = rows(f.replace(".off.", ".base."))
        for s in scenes:
            ratios = [float(off[k]["plan_ms"]) / float(base[k]["plan_ms"]) for k in off if k[0] == s]
            per_scene[s].append(statistics.median(ratios))
            ms[s].append((statistics.median(float(base[k]["plan_ms"]) for k in base if k[0] == s),
                          statistics.median(float(off[k]["plan_ms"]) for k in off if k[0] == s)))
        if changed is None:
            changed = sum(1 for k in off if (off[k]["success"], off[k]["trajectory_s"]) != (base[k]["success"], base[k]["trajectory_s"]))
    cells = []
    for s in scenes:
        r = sorted(per_scene[s])
        b = statistics.median(x[0] for x in ms[s]); o = statistics.median(x[1] for x in ms[s])
        cells.append(f"{b:.2f} → {o:.2f} ms, **{statistics.median(r):.2f}×** ({r[0]:.2f}–{r[-1]:.2f})")
    print(f"| {v} | " + " | ".join(cells) + f" | {changed} |")

out = sys.argv[2]
scenes = ["free", "pillar", "shelf", "clutter"]
variants = ["none", "shadow", "pool", "hits", "widening", "boxes", "bound", "incremental", "stall", "polishstall"]
def load(v, cfg, bench_variant):
    """per round: {scene: (median ms, {pair: (success, duration)})}"""
    rounds = []
    for f in sorted(glob.glob(f"{out}/{v}.{cfg}.r*.csv")):
        per = collections.defaultdict(list); dur = {}
        for row in csv.DictReader(open(f)):
            if row["variant"] != bench_variant: continue
            per[row["scene"]].append(float(row["plan_ms"]))
            dur[(row["scene"], row["pair"])] = (row["success"], row["trajectory_s"])
        rounds.append(({s: statistics.median(per[s]) for s in per}, dur))
    return rounds
def fmt(x): return f"{x:.2f}"
def table(cfg, bench_variant, title):
    base = load("none", cfg, bench_variant)
    print(f"\n{title}\n")
    print("| switched off | " + " | ".join(f"{s} ms (×)" for s in scenes) + " | plans changed |")
    print("|---|" + "---|" * (len(scenes) + 1))
    for v in variants:
        if v == "pool" and bench_variant == "Default": continue
        if v == "none" and bench_variant == "Default":
            pass
        r = load(v, cfg, bench_variant)
        if not r: continue
        cells = []
        for s in scenes:
            meds = [x[0][s] for x in r]
            basemeds = [x[0][s] for x in base]
            m = statistics.median(meds); b = statistics.median(basemeds)
            ratios = sorted(a / c for a, c in zip(meds, basemeds))
            cells.append(f"{fmt(m)} ({m/b:.2f}×, {ratios[0]:.2f}–{ratios[-1]:.2f})")
        changed = sum(1 for k, val in r[0][1].items() if base[0][1].get(k) != val)
        name = "nothing" if v == "none" else v
        print(f"| {name} | " + " | ".join(cells) + f" | {changed} |")
table("4core", "Parallel4", "Four pinned cores, parallelization 4, the variants one after the other")
# parallel evaluation: Default vs Parallel4 on 4 cores, variant none
print("\nParallel evaluation: four pinned cores, parallelization 1 against 4\n")
print("| scene | parallelization 1 ms | parallelization 4 ms | speed-up |")
print("|---|---|---|---|")
one = load("none", "4core", "Default"); four = load("none", "4core", "Parallel4")
for s in scenes:
    a = statistics.median(x[0][s] for x in one); b = statistics.median(x[0][s] for x in four)
    print(f"| {s} | {fmt(a)} | {fmt(b)} | {a/b:.2f}× |")
