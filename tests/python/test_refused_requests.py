"""Requests that used to pass silently or fail without a reason: each is refused by name, or gives
an answer that keeps the robot within its limits."""

import math

import pytest

from orvalt import CircularPath, Environment, Frame, Motion, Path, Planner, Trainer, Trajectory, Waypoint
from orvalt.exceptions import OrvaltError
from orvalt.robots import UniversalUR5e
from planning_scene import pillar_planner_and_motion

QA = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
QB = [1.2, -1.0, 1.2, -1.6, -1.57, 0.4]


def test_a_minimum_budget_that_is_never_used_up_is_refused():
    planner, motion = pillar_planner_and_motion()
    planner.min_calculation_duration = math.inf
    with pytest.raises(OrvaltError, match="'min_calculation_duration' is inf"):
        planner.plan(motion)
    planner.min_calculation_duration = None
    assert isinstance(planner.plan(motion), Trajectory)


def test_an_arc_about_its_own_radius_is_refused():
    start = Frame.from_translation(0.5, 0.0, 0.3)
    with pytest.raises(OrvaltError, match="lies along its radius"):
        CircularPath(start, math.pi / 2, [0.4, 0.0, 0.3], [1.0, 0.0, 0.0], False)
    assert Path(CircularPath(start, math.pi / 2, [0.4, 0.0, 0.3], [0.0, 0.0, 1.0], False)).length == pytest.approx(
        0.1 * math.pi / 2)


def test_an_empty_trajectory_is_not_transferred():
    arm = UniversalUR5e()
    with pytest.raises(OrvaltError, match="has no samples"):
        Planner(arm).transfer_trajectory(Trajectory(6), arm, arm)


def test_the_trainer_refuses_sizes_and_positions_beyond_its_limits():
    arm = UniversalUR5e()
    environment = Environment(arm)
    motion = Motion(arm, Waypoint(QA), Waypoint(QB))
    with pytest.raises(OrvaltError, match="1000000000 is more than the 1024 supported"):
        Trainer(environment, motion, 10**9)
    trainer = Trainer(environment, motion, 1)
    beyond = list(QA)
    beyond[1] = -10.0
    assert not trainer.calculate_motion_with_waypoints(Waypoint(QA), Waypoint(QB), [beyond]).is_valid


def test_a_nearby_search_from_beyond_the_limits_is_refused():
    arm = UniversalUR5e()
    environment = Environment(arm)
    start = list(QA)
    start[0] = 100.0
    with pytest.raises(OrvaltError, match="has the value 100 at index 0, outside the joint's limits"):
        environment.get_collision_free_joint_position_nearby(start)
