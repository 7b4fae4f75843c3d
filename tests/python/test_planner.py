import json
import os
import subprocess

import pytest

from orvalt import (CartesianWaypoint, Environment, Frame, Motion, Planner, PlanningError, Region, Trajectory,
                    Waypoint)
from orvalt.exceptions import OrvaltError
from orvalt.robots import UniversalUR10e
from planning_scene import pillar_planner_and_motion

Q0 = [0.0, -1.5, 1.5, 0.0, 0.0, 0.0]
Q1 = [1.0, -1.5, 1.5, 0.0, 0.0, 0.0]


@pytest.fixture
def arm():
    arm = UniversalUR10e()
    arm.name = "arm"
    return arm


@pytest.fixture
def planner(arm):
    planner = Planner(Environment(arm))
    planner.set_seed(7)
    return planner


def test_construction(arm):
    environment = Environment(arm)
    planner = Planner(environment)
    assert planner.environment is environment
    assert planner.delta_time == pytest.approx(1.0 / arm.control_rate)
    alone = Planner(arm, 0.01)
    assert alone.delta_time == 0.01 and alone.environment.get_robot() is arm
    assert alone.environment.safety_margin == 0.0
    assert Planner(environment, 1000.0).delta_time == 1000.0
    for delta_time in (0.0, 1001.0, float("nan")):
        with pytest.raises(OrvaltError, match="valid 'delta_time'"):
            Planner(environment, delta_time)
    with pytest.raises(AttributeError):
        planner.delta_time = 0.1


@pytest.mark.parametrize("args", [(None,), (None, 0.01)])
def test_none_is_refused(args):
    with pytest.raises(TypeError):
        Planner(*args)


def test_parameters(planner):
    assert (planner.pre_eps_steering, planner.pre_eps_collision, planner.pre_max_steps) == (1000.0, 3.33, 16384.0)
    assert (planner.pre_optimization_steps, planner.perturbation_change_steps) == (512, 256)
    assert (planner.max_optimization_steps, planner.max_break_steps) == (5120, 1024)
    assert (planner.min_calculation_duration, planner.max_calculation_duration) == (None, None)
    assert (planner.last_calculation_duration, planner.last_intermediate_positions) == (0.0, [])
    planner.pre_max_steps = 100
    assert planner.pre_max_steps == 100.0 and isinstance(planner.pre_max_steps, float)
    for value in (10.0, -1):
        with pytest.raises(TypeError):
            planner.max_break_steps = value
    planner.max_calculation_duration = 0.1
    assert planner.max_calculation_duration == 0.10000000149011612
    planner.max_calculation_duration = None
    assert planner.max_calculation_duration is None
    with pytest.raises(TypeError):
        planner.environment = None


def test_set_seed(planner):
    assert planner.set_seed(None) is None and planner.set_seed(7) is None
    for bad in ((-1,), (2**32,), (1.5,), ()):
        with pytest.raises(TypeError):
            planner.set_seed(*bad)


def test_plan_forms(planner, arm):
    first = planner.plan(Q0, Q1)
    assert isinstance(first, Trajectory) and first.front().position == Q0
    assert first.back().position == pytest.approx(Q1, abs=1e-12)
    assert len(first) > 1 and first.times[1] == pytest.approx(planner.delta_time)
    assert planner.plan([0, -1.5, 1.5, 0, 0, 0], [1, -1.5, 1.5, 0, 0, 0]).back().position == pytest.approx(Q1)
    assert planner.plan(Waypoint(Q0), Waypoint(Q1)).back().position == pytest.approx(Q1)
    goal = arm.calculate_tcp(Q1)
    to_frame = planner.plan(Q0, goal)
    assert arm.calculate_tcp(to_frame.back().position).translation == pytest.approx(goal.translation, abs=1e-6)
    motion = Motion("m", arm, Region([-0.1] * 6, [0.1] * 6), Q1)
    motion.start = Region([q - 0.1 for q in Q0], [q + 0.1 for q in Q0])
    within = planner.plan(motion, Q0)
    assert within.front().position == Q0
    assert planner.plan(motion=Motion(arm, Q0, Q1), start=None, goal=Q1).back().position == pytest.approx(Q1)
    kept = first.__getstate__()
    planner.plan(Q1, Q0)
    assert first.__getstate__() == kept  # a result shares nothing with the planner


def test_planning_errors_are_returned(planner, arm):
    outside = planner.plan(Q0, [100.0, -1.5, 1.5, 0.0, 0.0, 0.0])
    assert isinstance(outside, PlanningError) and not outside
    assert outside.code == PlanningError.GoalOutsideLimits.code and "outside" in outside.description
    unreachable = planner.plan(Q0, CartesianWaypoint(Frame.from_translation(5.0, 0.0, 0.0)))
    assert isinstance(unreachable, PlanningError) and unreachable == PlanningError.InverseKinematics
    motion = Motion(arm, Q0, Q1)
    motion.waypoints = [Q0, Q1, Q0, Q1]
    assert planner.plan(motion) == PlanningError.NotSupported
    not_within = planner.plan(Motion(arm, Region(Q1, Q1), Q0), Q0)
    assert isinstance(not_within, PlanningError)
    with pytest.raises(TypeError):
        planner.plan(None)


def test_transfer_trajectory(planner, arm):
    other = UniversalUR10e()
    start = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
    goal = [0.5] + start[1:]
    trajectory = planner.plan(start, goal)
    same = planner.transfer_trajectory(trajectory, arm, other)
    assert isinstance(same, Trajectory) and len(same) == len(trajectory)
    assert same.back().position == pytest.approx(goal, abs=1e-6)
    offset = Frame.from_translation(0.0, 0.0, 0.05)
    shifted = planner.transfer_trajectory(trajectory, arm, other, offset)
    assert other.calculate_tcp(shifted.back().position).translation == pytest.approx(
        (arm.calculate_tcp(goal) * offset).translation, abs=1e-6)
    with pytest.raises(TypeError):
        planner.transfer_trajectory(trajectory, None, other)


def test_plan_around_a_pillar_matches_the_same_plan_in_cpp():
    reference = os.environ.get("ORVALT_PLAN_REFERENCE")
    if not reference:
        pytest.skip("the C++ reference program is passed by ctest")
    planner, motion = pillar_planner_and_motion()
    planner.set_seed(3)
    planner.max_optimization_steps = 256
    trajectory = planner.plan(motion)
    assert isinstance(trajectory, Trajectory), trajectory
    expected = json.loads(subprocess.run([reference, "json", "3", "256"], check=True, capture_output=True,
                                         text=True).stdout)
    got = json.loads(trajectory.to_json())
    assert got == expected
    environment = planner.environment
    arm = environment.get_robot()
    assert not any(environment.check_collision(arm, q) for q in trajectory.positions)
    assert environment.check_collision(arm, [0.0, -1.2, 1.5, -1.9, -1.57, 0.0])  # the direct way collides


def test_refused_planner_starts_no_telemetry(arm, tmp_path, monkeypatch):
    monkeypatch.setenv("ORVALT_HOME_DIRECTORY", str(tmp_path))
    environment = Environment(arm)
    for args in ((environment, 0.0), (environment, float("inf")), (None,)):
        with pytest.raises((OrvaltError, TypeError)):
            Planner(*args)
    assert list(tmp_path.rglob("*")) == []
    Planner(environment)
    assert any(p.name == "telemetry.log" for p in tmp_path.rglob("*"))
