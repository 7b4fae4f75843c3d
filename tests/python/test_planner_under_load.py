"""A seeded plan is the same alone and beside a busy process on the same core: the clutter rescue
bounds its repeated tree searches by the collision tests they make, not by the clock. An end that
no path can time spares the rescue altogether."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

from orvalt import Box, Environment, Frame, Motion, Planner, PlanningError, Sphere, Waypoint
from orvalt.robots import UniversalUR10e

START = [2.9606860877041967, -0.8212811899498149, 1.5115385660379959, -0.7267264378130593, 1.6051642548633085,
         -2.4500840354905122]
GOAL = [0.7660567935346343, -2.477547311697403, -0.49582095913309976, -2.4261797737364397, -2.9746283477070024,
        -2.1645335659529135]


def seventy_spheres():
    """A UR10e among 70 spheres above a table: the straight move and the first tree search fail, and
    the plan comes from a repeated tree search, whose search with a clearance runs out of work."""
    arm = UniversalUR10e()
    arm.name = "arm"
    environment = Environment(arm)
    environment.add_obstacle("table", Box(2.4, 2.4, 0.05), Frame.from_translation(0.0, 0.0, -0.03))
    rng = np.random.default_rng(1)
    for k in range(70):
        radius = 0.075 + 0.075 * rng.random()
        distance = 0.3 + 0.8 * rng.random()
        angle = 2 * math.pi * rng.random()
        height = 0.1 + 1.1 * rng.random()
        environment.add_obstacle(f"sphere {k}", Sphere(radius),
                                 Frame.from_translation(distance * math.cos(angle), distance * math.sin(angle), height))
    return environment, arm


@pytest.fixture
def one_core():
    """Pins this process to one of its cores for the test, and gives that core."""
    saved = os.sched_getaffinity(0)
    core = min(saved)
    os.sched_setaffinity(0, {core})
    yield core
    os.sched_setaffinity(0, saved)


def test_a_seeded_plan_is_the_same_beside_a_busy_process(one_core):
    environment, arm = seventy_spheres()
    motion = Motion("clutter", arm, Waypoint(START), Waypoint(GOAL))

    def plan():
        planner = Planner(environment)
        planner.set_seed(3)
        trajectory = planner.plan(motion)
        assert hasattr(trajectory, "positions"), trajectory
        return trajectory.positions, planner.last_intermediate_positions

    alone = plan()
    # A process of its own, since this one holds the interpreter's lock while it plans.
    busy = subprocess.Popen([sys.executable, "-c", "while True: pass"])
    try:
        os.sched_setaffinity(busy.pid, {one_core})
        beside_busy = plan()
    finally:
        busy.kill()
        busy.wait()
    assert beside_busy[1] == alone[1]
    assert beside_busy[0] == alone[0]


@pytest.mark.parametrize("end", ["Start", "Goal"])
def test_an_end_that_cannot_be_timed_ends_the_plan_before_any_search(end):
    """The last joint 1e-4 rad below its upper limit, moving outward at its maximum velocity (the
    goal: inward, so that it came from beyond): no profile keeps it within the limits. Every path
    of the plan, the clutter rescue's too, shares that state; the plan is refused at once instead."""
    environment, arm = seventy_spheres()
    position = list(START if end == "Start" else GOAL)
    position[5] = arm.max_position[5] - 1e-4
    velocity = [0.0] * 6
    velocity[5] = arm.max_velocity[5] if end == "Start" else -arm.max_velocity[5]
    state = Waypoint(position, velocity, [0.0] * 6)
    start, goal = (state, Waypoint(GOAL)) if end == "Start" else (Waypoint(START), state)
    planner = Planner(environment)
    planner.set_seed(3)
    refused = planner.plan(Motion("clutter", arm, start, goal))
    assert isinstance(refused, PlanningError), refused
    assert refused.code == PlanningError.GoalOutsideLimits.code, refused
    assert refused.description.startswith(f"{end} state at joint position [")
    assert "joint 5 " in refused.description and "upper position limit of 6.283" in refused.description
    # Every search that ends without a path leaves its last path here: none ran.
    assert planner.last_intermediate_positions == []
