"""Many plans at once: a list of tasks planned on every core, or on a Dask cluster.

Each task is a small record (a scene's name, a start, a goal, a seed). A worker process builds each
scene it meets once, keeps it for the tasks that follow, and sends back a small record: the result's
code and description, and the samples as a numpy array. The same function `plan_task` runs in the
process pool and on the cluster.

    python3 examples/many_plans.py [--tasks N] [--workers N] [--start-method spawn|forkserver|fork]
    python3 examples/many_plans.py --dask                  # a LocalCluster on this machine
    python3 examples/many_plans.py --dask tcp://host:8786  # the scheduler of a running cluster

Without --workers, every core this process may use gets a worker. The cluster path needs the
packages dask and distributed.
"""

import argparse
import collections
import multiprocessing
import os
import random
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from orvalt import Box, Environment, Frame, Planner, PlanningError, Sphere, Trajectory
from orvalt.robots import FrankaPanda, UniversalUR10e

# Obstacles of primitive shapes, described as data: (name, shape, position of its centre [m]).
SCENES = {
    "ur10e-boxes": (UniversalUR10e, [
        ("table", Box(1.6, 1.2, 0.04), (0.4, 0.0, -0.03)),
        ("pillar", Box(0.2, 0.2, 1.2), (0.75, 0.0, 0.6)),
        ("box left", Box(0.2, 0.2, 0.3), (0.5, -0.6, 0.15)),
        ("box right", Box(0.25, 0.2, 0.4), (0.5, 0.6, 0.2)),
    ]),
    "panda-spheres": (FrankaPanda, [
        ("sphere front", Sphere(0.15), (0.45, 0.0, 0.35)),
        ("sphere left", Sphere(0.1), (0.3, 0.4, 0.3)),
        ("sphere right", Sphere(0.08), (0.35, -0.35, 0.6)),
    ]),
}

# Each task swings the arm about its base from one side of the scene to the other.
HOMES = {
    "ur10e-boxes": [0.0, -1.2, 1.4, -1.8, -1.57, 0.0],
    "panda-spheres": [0.0, -0.6, 0.0, -2.2, 0.0, 1.6, 0.8],
}

# The scenes this process has built, by name: robots, environments and planners do not pickle, so
# each worker builds its own, once.
_scenes = {}


def build_planner(name):
    robot_class, obstacles = SCENES[name]
    robot = robot_class()
    environment = Environment(robot, 0.01)
    for obstacle_name, shape, (x, y, z) in obstacles:
        environment.add_obstacle(obstacle_name, shape, Frame.from_translation(x, y, z))
    return Planner(environment)


def scene(name):
    if name not in _scenes:
        _scenes[name] = build_planner(name)
    return _scenes[name]


def make_tasks(count, seed=0, budget_every=0):
    """`count` tasks over both scenes, from one side of the robot to the other, some of them from or
    to a position in collision. With budget_every > 0, every budget_every-th task plans with a time
    budget."""
    draw = random.Random(seed)
    names = sorted(SCENES)
    tasks = []
    for index in range(count):
        name = names[index % len(names)]
        home = HOMES[name]
        side = 1.0 if (index // len(names)) % 2 == 0 else -1.0
        start = [home[0] - side] + [q + draw.uniform(-0.4, 0.4) for q in home[1:]]
        goal = [home[0] + side] + [q + draw.uniform(-0.4, 0.4) for q in home[1:]]
        task = {"index": index, "scene": name, "start": start, "goal": goal, "seed": index}
        if budget_every > 0 and index % budget_every == budget_every - 1:
            task["max_calculation_duration"] = 20.0  # [ms]
        tasks.append(task)
    return tasks


def plan_task(task):
    """Plans one task in this process's copy of its scene; returns a small record that pickles."""
    return plan_with(scene(task["scene"]), task)


def plan_with(planner, task):
    planner.set_seed(task["seed"])
    # The planner is kept between tasks: every setting a task may change is set for each task.
    planner.max_calculation_duration = task.get("max_calculation_duration")
    planner.min_calculation_duration = task.get("min_calculation_duration")
    result = planner.plan(task["start"], task["goal"])
    if isinstance(result, PlanningError):
        # A PlanningError does not pickle: its code and description do.
        return {"index": task["index"], "code": result.code, "description": result.description,
                "duration": None, "positions": None}
    assert isinstance(result, Trajectory)
    return {"index": task["index"], "code": PlanningError.Success.code, "description": "",
            "duration": result.duration, "positions": np.asarray(result.positions)}


def plan_tasks(batch):
    """The function the workers run: a plan takes a few milliseconds, and a batch of them pays the
    cost of sending a call to a worker and its answer back once."""
    return [plan_task(task) for task in batch]


def batches(tasks, size):
    return [tasks[begin:begin + size] for begin in range(0, len(tasks), size)]


def run_serial(tasks):
    return plan_tasks(tasks)


def run_processes(tasks, workers, start_method="spawn", batch_size=16):
    context = multiprocessing.get_context(start_method)
    with ProcessPoolExecutor(max_workers=workers, mp_context=context) as pool:
        return [result for batch in pool.map(plan_tasks, batches(tasks, batch_size)) for result in batch]


def run_dask(tasks, workers, address=None, batch_size=16):
    """On the cluster at `address`, or on a LocalCluster of `workers` processes of one thread each."""
    import logging

    from dask.distributed import Client, LocalCluster

    cluster = None
    if address is None:
        # No dashboard: nothing binds a port beyond the scheduler's own on this machine.
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                               silence_logs=logging.ERROR)
        client = Client(cluster)
    else:
        client = Client(address)
        # The workers of a real cluster find plan_task in this file, which they may not have.
        client.upload_file(__file__)
    try:
        answers = client.gather(client.map(plan_tasks, batches(tasks, batch_size), pure=False))
        return [result for batch in answers for result in batch]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def default_workers():
    return len(os.sched_getaffinity(0))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tasks", type=int, default=200, help="how many tasks to plan (default 200)")
    parser.add_argument("--workers", type=int, default=default_workers(),
                        help="worker processes (default: one per core this process may use)")
    parser.add_argument("--start-method", choices=["spawn", "forkserver", "fork"], default="spawn",
                        help="how the process pool starts its workers (default spawn)")
    parser.add_argument("--dask", nargs="?", const="local", metavar="ADDRESS",
                        help="plan on Dask: a LocalCluster, or the scheduler at ADDRESS")
    args = parser.parse_args(argv)
    if args.tasks < 0 or args.workers < 1:
        parser.error("--tasks must be at least 0 and --workers at least 1")

    # The workers look plan_task up by its module's name, so that the scenes a worker builds stay
    # in that module for the tasks that follow; a function of __main__ would travel by value, and
    # its scenes with it, with every task.
    import many_plans

    tasks = make_tasks(args.tasks)
    begin = time.perf_counter()
    if args.dask is None:
        results = many_plans.run_processes(tasks, args.workers, args.start_method)
        how = f"{args.workers} processes ({args.start_method})"
    else:
        address = None if args.dask == "local" else args.dask
        results = many_plans.run_dask(tasks, args.workers, address)
        how = f"Dask ({args.dask})"
    seconds = time.perf_counter() - begin

    failed = [r for r in results if r["code"] != PlanningError.Success.code]
    print(f"{len(tasks)} tasks on {how} in {seconds:.2f} s: {len(results) - len(failed)} planned")
    for code, count in sorted(collections.Counter(r["code"] for r in failed).items()):
        example = next(r for r in failed if r["code"] == code)
        print(f"  {count} failed with code {code}, e.g. task {example['index']}: {example['description']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
