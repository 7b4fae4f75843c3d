"""Plan time from Python against the same plan in C++, on the planner benchmark's pillar scene.

Not run by ctest. Build the module and the C++ reference program optimised, then run:

    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build-release --target orvalt python_plan_reference
    PYTHONPATH=build-release/python python3 benchmarks/bench_python_planner.py \
        --reference build-release/tests/python_plan_reference

Both sides plan the scene's nominal start and goal with the default parameters, once per seed
0 .. --seeds - 1, in --repetitions runs. A figure is the mean time of one plan in a run; the
median and standard deviation are over the runs, and the ratio is Python over C++ per run.
"""

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))

from orvalt import Trajectory  # noqa: E402
from planning_scene import pillar_planner_and_motion  # noqa: E402


def python_run(seeds):
    planner, motion = pillar_planner_and_motion()
    times, planned = [], 0
    for seed in range(seeds):
        planner.set_seed(seed)
        begin = time.perf_counter()
        result = planner.plan(motion)
        times.append((time.perf_counter() - begin) * 1e3)
        planned += isinstance(result, Trajectory)
    return statistics.mean(times), planned


def cpp_run(reference, seeds):
    out = subprocess.run([reference, "time", str(seeds)], check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines()]
    return statistics.mean(float(ms) for ms, _ in rows), sum(int(ok) for _, ok in rows)


def report(name, values, unit):
    print(f"{name:<34} median {statistics.median(values):10.3f} {unit}   stddev {statistics.stdev(values):8.3f} {unit}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reference", required=True, help="the python_plan_reference program")
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--repetitions", type=int, default=10)
    args = parser.parse_args()

    py, cpp, ratios = [], [], []
    for _ in range(args.repetitions):
        p, p_planned = python_run(args.seeds)
        c, c_planned = cpp_run(args.reference, args.seeds)
        py.append(p)
        cpp.append(c)
        ratios.append(p / c)
    print(f"pillar scene, {args.seeds} seeds x {args.repetitions} runs; planned {p_planned} (Python) and "
          f"{c_planned} (C++) of {args.seeds} in the last run")
    report("plan from Python", py, "ms")
    report("plan in C++", cpp, "ms")
    report("ratio Python / C++", ratios, "")


if __name__ == "__main__":
    main()
