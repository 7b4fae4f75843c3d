"""Python overhead of the module: collision checks of the fixed scene and frame products.

Not run by ctest. Build the module optimised and compare with bench_python_scene in one run:

    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALT_BUILD_TESTS=OFF
    cmake --build build-release --target orvalt bench_python_scene
    build-release/benchmarks/bench_python_scene --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
    PYTHONPATH=build-release/python python3 benchmarks/bench_python.py

Each figure is the time of one call, over `--repetitions` runs of `--number` calls each.
"""

import argparse
import statistics
import sys
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))

from orvalt import Frame  # noqa: E402
from scene import build_scene, states  # noqa: E402


def measure(name, statement, number, repetitions):
    times = [t / number for t in timeit.repeat(statement, number=number, repeat=repetitions)]
    median = statistics.median(times) * 1e9
    spread = statistics.stdev(times) * 1e9
    print(f"{name:<40} median {median:12.1f} ns   stddev {spread:10.1f} ns   ({repetitions} x {number} calls)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--number", type=int, default=20000)
    args = parser.parse_args()

    environment, arm = build_scene()
    joint_states = states(200)
    position = [0]

    def check_collision():
        i = position[0]
        environment.check_collision(arm, joint_states[i])
        position[0] = (i + 1) % len(joint_states)

    a = Frame.from_euler(0.1, 0.2, 0.3, 0.4, 0.5, 0.6)
    b = Frame.from_euler(-0.3, 0.1, 0.2, -0.2, 0.3, 0.1)

    measure("Environment.check_collision(robot, q)", check_collision, args.number, args.repetitions)
    measure("Frame * Frame", lambda: a * b, args.number * 10, args.repetitions)
    measure("empty Python call (baseline)", lambda: None, args.number * 10, args.repetitions)


if __name__ == "__main__":
    main()
