"""A motion keeps a copy of its robot: it plans with the robot's limits and tools as they are when
it is planned, not as they were when it was built."""
import pytest

from orvalt import (BimanualMotion, Box, Environment, Frame, LinearMotion, LinearPath, LowLevelMotion, Motion, Path,
                    PathFollowingMotion, Planner, PlanningError, Trajectory, Waypoint)
from orvalt.robots import ABBYuMiIRB14000, UniversalUR10e

QA = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
QB = [1.2, -1.0, 1.2, -1.6, -1.57, 0.4]
SLOW = 0.1


def peak_velocity(trajectory):
    return max(max(abs(v) for v in velocities) for velocities in trajectory.velocities)


def low_level(robot):
    motion = LowLevelMotion(robot)
    motion.start = Waypoint(QA)
    motion.goal = Waypoint(QB)
    return motion


def path_following(robot):
    tcp = robot.calculate_tcp(QA)
    motion = PathFollowingMotion("line", robot, Path(LinearPath(tcp, tcp * Frame.from_translation(0.0, 0.0, 0.1))),
                                 0.5)
    motion.reference_config = QA
    return motion


@pytest.mark.parametrize("build", [
    lambda r: Motion(r, QA, QB),
    lambda r: LinearMotion(r, QA, r.calculate_tcp(QA) * Frame.from_translation(0.0, 0.0, 0.1)),
    low_level,
    path_following,
    lambda r: [Motion(r, QA, QB), Motion(r, QB, QA)],
], ids=["motion", "linear", "low-level", "path-following", "sequence"])
def test_limits_lowered_after_the_motion_was_built_are_kept(build):
    robot = UniversalUR10e()
    planner = Planner(Environment(robot))
    motion = build(robot)
    robot.max_velocity = [SLOW] * 6
    planned = planner.plan(motion)
    trajectories = planned if isinstance(planned, list) else [planned]
    for trajectory in trajectories:
        assert isinstance(trajectory, Trajectory), trajectory
        assert peak_velocity(trajectory) <= SLOW * (1 + 1e-6)


def test_bimanual_motion_keeps_limits_lowered_afterwards():
    y = ABBYuMiIRB14000()
    planner = Planner(Environment(y))
    qa = [0.0, -1.3, 0.0, 0.3, 0.0, 0.6, 0.0]
    qb = [0.4, -1.2, 0.2, 0.4, 0.1, 0.5, 0.2]
    motion = BimanualMotion(y, {y.left: qa, y.right: qa}, {y.left: qb, y.right: qa})
    y.left.max_velocity = [SLOW] * 7
    trajectory = planner.plan(motion)
    assert isinstance(trajectory, Trajectory), trajectory
    assert max(max(abs(v) for v in vs[:7]) for vs in trajectory.velocities) <= SLOW * (1 + 1e-6)


def test_limits_changed_through_the_motion_still_count():
    robot = UniversalUR10e()
    planner = Planner(Environment(robot))
    motion = Motion(robot, QA, QB)
    motion.robot.max_velocity = [SLOW] * 6
    assert peak_velocity(planner.plan(motion)) <= SLOW * (1 + 1e-6)


def test_a_tool_mounted_afterwards_is_checked_from_the_first_sample():
    robot = UniversalUR10e()
    environment = Environment(robot)
    planner = Planner(environment)
    motion = Motion(robot, QA, QB)
    tcp = robot.calculate_tcp(QA)
    environment.add_obstacle(Box(0.05, 0.05, 0.05), tcp * Frame.from_translation(0, 0, 0.3))
    assert isinstance(planner.plan(Motion(robot, QA, QB)), Trajectory)
    robot.end_effector = Box(0.1, 0.1, 0.7)
    assert environment.check_collision(QA)
    refused = planner.plan(motion)
    assert isinstance(refused, PlanningError) and refused.code == PlanningError.Collision.code, refused
    assert refused.description.startswith("Start state")
