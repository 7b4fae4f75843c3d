#!/usr/bin/env python3
"""Reads the debug log of planner runs and tells how soon plans return once their path is free.

    ORVALT_LOG_LEVEL=debug build/benchmarks/bench_planner \
        --benchmark_filter='Planner/(pillar|shelf|clutter)/Budget5ms' 2>&1 | python3 benchmarks/budget_returns.py 5

For each plan, the time at which its search's path first came free ("Path is collision-free after")
and its plan time ("Solution in"). Prints how many plans were free by the budget (ms, the argument)
and the longest plan time among them, and lists those that took more than twice the budget.
"""

import re
import sys

FREE = re.compile(r"Path is collision-free after ([\d.]+) \[ms\]")
SOLVED = re.compile(r"Solution in ([\d.]+) \[ms\]")


def main():
    budget = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    plans = []
    free_after = None
    for line in sys.stdin:
        if (match := FREE.search(line)) and free_after is None:
            free_after = float(match.group(1))
        elif match := SOLVED.search(line):
            plans.append((free_after, float(match.group(1))))
            free_after = None
    early = [plan for plan in plans if plan[0] is not None and plan[0] <= budget]
    print(f"{len(plans)} plans, {len(early)} free within {budget:g} ms", end="")
    if early:
        print(f"; their longest plan time {max(time for _, time in early):.2f} ms")
    else:
        print()
    for free, time in early:
        if time > 2.0 * budget:
            print(f"  free after {free:.2f} ms, returned after {time:.2f} ms")


if __name__ == "__main__":
    main()
