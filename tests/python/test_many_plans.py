"""Many plans at once: forked children that live and end like their parent, and the example's worker
in a process pool and on a Dask cluster giving the serial answers."""

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

from orvalt import PlanningError

EXAMPLES = Path(__file__).resolve().parent.parent.parent / "examples"
sys.path.insert(0, str(EXAMPLES))

import many_plans  # noqa: E402

# Waits for a forked child for at most ten seconds, then kills it; on Python 3.12 and later a fork
# of this process, whose log worker runs from import on, warns that the process has threads.
FORK_HELPERS = """
import os, sys, time, warnings

def fork():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pid = os.fork()
    if pid != 0 and sys.version_info >= (3, 12):
        assert any(issubclass(w.category, DeprecationWarning) for w in caught), caught
    return pid

def wait(pid):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.005)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"
"""

# A line of the library's logger, whole: colour, "[orvalt.<topic>] ", text, reset.
LOG_LINE = re.compile(r"^(\x1b\[[0-9;]*m)?\[orvalt\.[a-z]+\] [^\x1b]*(\x1b\[0m)?$")


def run_script(body, level):
    script = FORK_HELPERS + textwrap.dedent(body)
    env = dict(os.environ, ORVALT_LOG_LEVEL=level)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    lines = run.stdout.splitlines()
    library_lines = [line for line in lines if "[orvalt." in line]
    assert all(LOG_LINE.match(line) for line in library_lines), [l for l in library_lines if not LOG_LINE.match(l)]
    return lines


def test_a_forked_child_plans_logs_and_ends_like_its_parent():
    lines = run_script("""
        from orvalt import Environment, Planner
        from orvalt.robots import UniversalUR10e
        start, goal = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0], [0.8, -1.2, 1.4, -1.8, -1.57, 0.0]
        robot = UniversalUR10e(); environment = Environment(robot); planner = Planner(environment)
        planner.set_seed(5)
        parent = planner.plan(start, goal).positions
        read, write = os.pipe()
        pid = fork()
        if pid == 0:
            os.close(read)
            planner.set_seed(5)
            same = planner.plan(start, goal).positions == parent
            os.write(write, b"same" if same else b"different")
            # Dropping the inherited planner destroys its telemetry writer: where a child used to hang.
            del planner, environment
            sys.exit(0)
        os.close(write)
        print("child:", wait(pid), os.read(read, 100).decode())
    """, "info")
    assert "child: 0 same" in lines
    # One line of the parent's plan before the fork, one of the child's after it.
    assert sum("[orvalt.planner] Time-optimized solution in" in line or "[orvalt.planner] direct solution in" in line
               for line in lines) == 2, lines


def test_forks_beside_a_thread_that_plans_and_logs_all_end():
    lines = run_script("""
        import threading
        from orvalt import Environment, Planner
        from orvalt.robots import UniversalUR10e
        start, goal = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0], [0.8, -1.2, 1.4, -1.8, -1.57, 0.0]
        stop = threading.Event()

        def plan_without_pause():
            planner = Planner(Environment(UniversalUR10e()))
            while not stop.is_set():
                planner.plan(start, goal)

        thread = threading.Thread(target=plan_without_pause)
        thread.start()
        ends = []
        for _ in range(100):
            pid = fork()
            if pid == 0:
                # A planner of its own logs one line through the child's logger; the inherited ones
                # are destroyed at the exit.
                Planner(Environment(UniversalUR10e()))
                sys.exit(0)
            ends.append(wait(pid))
        stop.set()
        thread.join()
        print("ends:", sorted(set(map(str, ends))))
    """, "debug")
    assert "ends: ['0']" in lines
    # One telemetry line of the planning thread's planner, and one of each child's.
    assert sum("[orvalt.telemetry] Save logs to file at" in line for line in lines) == 101


def result_by_index(results):
    return {r["index"]: r for r in results}


def assert_same_answers(results, serial, tasks):
    """The same samples for every task planned with the default settings, and the same failures."""
    assert sorted(r["index"] for r in results) == [t["index"] for t in tasks]
    results = result_by_index(results)
    for task in tasks:
        got, want = results[task["index"]], serial[task["index"]]
        if "max_calculation_duration" in task:
            # A time budget makes the plan depend on timing.
            assert isinstance(got["code"], int)
            continue
        assert (got["code"], got["description"]) == (want["code"], want["description"]), task
        if want["positions"] is not None:
            assert np.array_equal(got["positions"], want["positions"]), task


@pytest.fixture(scope="module")
def workload():
    tasks = many_plans.make_tasks(10, budget_every=5)
    serial = result_by_index(many_plans.run_serial(tasks))
    codes = [r["code"] for r in serial.values()]
    # The workload has plans and failures both.
    assert PlanningError.Success.code in codes and any(code != PlanningError.Success.code for code in codes), codes
    return tasks, serial


def test_the_example_worker_in_two_spawned_processes(workload):
    tasks, serial = workload
    assert_same_answers(many_plans.run_processes(tasks, 2, "spawn"), serial, tasks)


def test_the_example_worker_on_a_two_worker_dask_cluster(workload):
    tasks, serial = workload
    assert_same_answers(many_plans.run_dask(tasks, 2), serial, tasks)


def test_what_a_task_may_carry_to_a_worker():
    import pickle

    from orvalt import (BimanualMotion, Box, Convex, Environment, LinearMotion, LowLevelMotion, Motion, Obstacle,
                        OrvaltError, PathFollowingMotion, Planner, Region, Waypoint)
    from orvalt.robots import UniversalUR10e

    arm = UniversalUR10e()
    start, goal = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0], [0.8, -1.2, 1.4, -1.8, -1.57, 0.0]
    tetrahedron = Convex([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], [[1, 2, 3], [1, 2, 4], [1, 3, 4], [2, 3, 4]])
    planner = Planner(Environment(arm))
    kinds = {
        "pickles": [Waypoint(start), Region(start, goal), Obstacle(Box(1, 1, 1)), Obstacle(tetrahedron),
                    planner.plan(start, goal), Motion("pick", arm, start, goal)],
        # A bare instance is enough for a class that refuses: its state is never read.
        "refuses": [PlanningError.Collision, LinearMotion(start, goal), LowLevelMotion(arm),
                    PathFollowingMotion.__new__(PathFollowingMotion), BimanualMotion.__new__(BimanualMotion), planner,
                    planner.environment, arm],
    }
    for expected, objects in kinds.items():
        for value in objects:
            try:
                pickle.loads(pickle.dumps(value))
                outcome = "pickles"
            except TypeError:
                outcome = "refuses"
            assert outcome == expected, type(value).__name__

    # A motion arrives without its robot: it plans the worker's only robot, and is refused in a
    # scene of two.
    motion = pickle.loads(pickle.dumps(Motion("pick", arm, start, goal)))
    assert motion.robot is None
    planner.set_seed(1)
    here = planner.plan(Motion("pick", arm, start, goal)).positions
    planner.set_seed(1)
    assert planner.plan(motion).positions == here
    left, right = UniversalUR10e(), UniversalUR10e()
    left.name, right.name = "left", "right"
    with pytest.raises(OrvaltError, match="Please specify the robot, as there are '2' in the environment"):
        Planner(Environment({left, right})).plan(motion)
