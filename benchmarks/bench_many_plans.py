"""Wall time of one workload of plans: serial, on N threads, N worker processes and N Dask workers.

Not run by ctest. Build the module, then run it pinned to N free cores:

    cmake --build build --target orvalt
    PYTHONPATH=build/python taskset -c 8-11 python3 benchmarks/bench_many_plans.py --workers 4

The workload is examples/many_plans.py's: --tasks tasks over its two scenes (a UR10e among a table
and boxes, a Panda among spheres), each plan seeded, all with the default settings. Each run plans
the whole workload from scratch: the serial run builds its scenes anew, the process pool (spawn)
and the Dask LocalCluster (processes of one thread, no dashboard) are started inside the timed
call, so a figure is what a user waits for; "threads" plans on N threads of the benchmark's process,
each with planners of its own; "dask, running" times the same plans on a LocalCluster
started before the timer, as on a cluster that runs already. Tasks go to the workers in batches of
--batch-size. Every run must give the serial run's answers. A speedup
is the serial time of a repetition over the parallel time of the same repetition; the median and the
spread (lowest, highest) are over the repetitions.
"""

import argparse
import statistics
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

import many_plans  # noqa: E402


def timed(run):
    begin = time.perf_counter()
    results = run()
    return time.perf_counter() - begin, sorted(results, key=lambda r: r["index"])


def same_answers(results, serial):
    return all(a["code"] == b["code"] and (a["positions"] is None) == (b["positions"] is None)
               and (a["positions"] is None or np.array_equal(a["positions"], b["positions"]))
               for a, b in zip(results, serial, strict=True))


def on_running_cluster(tasks, workers, batch_size):
    """The plans alone on a LocalCluster started before the timer, as on a cluster that runs already."""
    import logging

    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        client.wait_for_workers(workers)
        return timed(lambda: [result for batch in client.gather(
            client.map(many_plans.plan_tasks, many_plans.batches(tasks, batch_size), pure=False))
            for result in batch])


def on_threads(tasks, workers, batch_size):
    """Threads of this process, each with planners of its own: every call holds the interpreter lock."""
    local = threading.local()

    def plan_batch(batch):
        if not hasattr(local, "planners"):
            local.planners = {}
        results = []
        for task in batch:
            if task["scene"] not in local.planners:
                local.planners[task["scene"]] = many_plans.build_planner(task["scene"])
            results.append(many_plans.plan_with(local.planners[task["scene"]], task))
        return results

    with ThreadPoolExecutor(max_workers=workers) as pool:
        return [result for batch in pool.map(plan_batch, many_plans.batches(tasks, batch_size)) for result in batch]


def describe(values):
    return f"median {statistics.median(values):7.2f}  spread {min(values):.2f} .. {max(values):.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tasks", type=int, default=400)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--start-method", default="spawn")
    parser.add_argument("--batch-size", type=int, default=16)
    args = parser.parse_args()

    tasks = many_plans.make_tasks(args.tasks)
    times = {"serial": [], "threads": [], "processes": [], "dask": [], "dask, running": []}
    speedups = {"threads": [], "processes": [], "dask": [], "dask, running": []}
    for repetition in range(args.repetitions):
        many_plans._scenes.clear()
        serial_time, serial = timed(lambda: many_plans.run_serial(tasks))
        thread_time, threads = timed(lambda: on_threads(tasks, args.workers, args.batch_size))
        process_time, processes = timed(lambda: many_plans.run_processes(tasks, args.workers, args.start_method,
                                                                            args.batch_size))
        dask_time, dask = timed(lambda: many_plans.run_dask(tasks, args.workers, batch_size=args.batch_size))
        running_time, running = on_running_cluster(tasks, args.workers, args.batch_size)
        for name, results in (("threads", threads), ("processes", processes), ("dask", dask),
                              ("dask, running", running)):
            if not same_answers(results, serial):
                sys.exit(f"repetition {repetition}: {name} did not give the serial answers")
        times["serial"].append(serial_time)
        times["threads"].append(thread_time)
        times["processes"].append(process_time)
        times["dask"].append(dask_time)
        times["dask, running"].append(running_time)
        speedups["threads"].append(serial_time / thread_time)
        speedups["processes"].append(serial_time / process_time)
        speedups["dask"].append(serial_time / dask_time)
        speedups["dask, running"].append(serial_time / running_time)
        planned = sum(r["code"] == many_plans.PlanningError.Success.code for r in serial)
        print(f"repetition {repetition}: {len(tasks)} tasks ({planned} planned), serial {serial_time:.2f} s, "
              f"{args.workers} threads {thread_time:.2f} s, {args.workers} processes {process_time:.2f} s, {args.workers} Dask workers {dask_time:.2f} s "
              f"({running_time:.2f} s on a running cluster)",
              flush=True)

    print(f"\n{len(tasks)} tasks, {args.workers} workers, {args.repetitions} repetitions; wall time [s]:")
    for name, values in times.items():
        print(f"  {name:14s} {describe(values)}")
    print("speedup over serial:")
    for name, values in speedups.items():
        print(f"  {name:14s} {describe(values)}")


if __name__ == "__main__":
    main()
