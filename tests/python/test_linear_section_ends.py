"""A trajectory with a linear retraction starts at its given joint start, and one with a linear
approach ends at its given joint goal, even where the section's far end lies in another branch,
and on the seven-axis arms, whose line meets the goal's pose in many configurations."""
import math
import random

import pytest

import orvalt.robots
from orvalt import Box, CartesianWaypoint, Environment, Frame, LinearSection, Motion, Planner, Trajectory
from orvalt.robots import FrankaPanda, UniversalUR10e

QA = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
QB = [1.2, -1.0, 1.2, -1.6, -1.57, 0.4]
HALF_TURN = Frame.from_euler(0, 0, 0, math.pi, 0, 0)


def assert_continuous(robot, trajectory, delta_time):
    for before, after in zip(trajectory.positions, trajectory.positions[1:]):
        for j in range(robot.degrees_of_freedom):
            assert abs(after[j] - before[j]) <= 1.01 * robot.max_velocity[j] * delta_time


def assert_at(position, expected, tolerance=1e-6):
    assert max(abs(a - b) for a, b in zip(position, expected)) < tolerance, (position, expected)


def assert_at_pose(robot, position, pose):
    tcp = robot.calculate_tcp(position)
    assert tcp.translational_distance(pose) < 1e-9 and tcp.angular_distance(pose) < 1e-9, (tcp, pose)


@pytest.mark.parametrize("approximation", [LinearSection.Approximation.Never, LinearSection.Approximation.Always])
@pytest.mark.parametrize("offset", [HALF_TURN, Frame.from_translation(0.0, 0.0, -0.1)], ids=["half-turn", "back"])
def test_sections_keep_the_given_joint_ends(approximation, offset):
    robot = UniversalUR10e()
    planner = Planner(robot)
    retracting = Motion(robot, QA, CartesianWaypoint(robot.calculate_tcp(QB), QB))
    retracting.linear_retraction = LinearSection(offset, approximation=approximation)
    approaching = Motion(robot, CartesianWaypoint(robot.calculate_tcp(QB), QB), QA)
    approaching.linear_approach = LinearSection(offset, approximation=approximation)
    for motion, end in ((retracting, 0), (approaching, -1)):
        trajectory = planner.plan(motion)
        assert isinstance(trajectory, Trajectory), trajectory
        assert_at(trajectory.positions[end], QA)
        assert_continuous(robot, trajectory, planner.delta_time)


def test_the_readme_approach_plans_on_a_panda():
    robot = FrankaPanda()
    environment = Environment(robot, 0.01)
    environment.add_obstacle("table", Box(1.6, 1.2, 0.04), Frame.from_translation(0.4, 0.0, -0.03))
    planner = Planner(environment)
    start = [0.0, -0.5, 0.0, -2.2, 0.0, 1.7, 0.8]
    pose = Frame.from_euler(0.45, 0.2, 0.35, math.pi, 0.0, 0.3)
    motion = Motion("pick", robot, start, CartesianWaypoint(pose))
    motion.linear_approach = LinearSection(Frame.from_translation(0.0, 0.0, -0.1))
    planner.set_seed(42)
    trajectory = planner.plan(motion)
    assert isinstance(trajectory, Trajectory), trajectory
    assert_at_pose(robot, trajectory.positions[-1], pose)
    assert_continuous(robot, trajectory, planner.delta_time)
    # The same goal as joints: the approach ends exactly there.
    goal = list(trajectory.positions[-1])
    motion = Motion("pick", robot, start, goal)
    motion.linear_approach = LinearSection(Frame.from_translation(0.0, 0.0, -0.1))
    trajectory = planner.plan(motion)
    assert isinstance(trajectory, Trajectory), trajectory
    assert_at(trajectory.positions[-1], goal, 1e-9)


def seven_axis_arms():
    arms = []
    for name in sorted(dir(orvalt.robots)):
        model = getattr(orvalt.robots, name)
        if isinstance(model, type) and name not in ("CustomRobot", "DualArm", "ABBYuMiIRB14000"):
            if model().degrees_of_freedom == 7:
                arms.append(model)
    return arms


def free_goal(robot, environment, random_numbers):
    """A free joint position within 80 % of the limits, the tool high enough, whose tool can be walked
    3 cm back along its z axis in 1 mm steps that move no joint by more than 10 mrad."""
    while True:
        q = [random_numbers.uniform(0.8 * max(a, -2.8), 0.8 * min(b, 2.8))
             for a, b in zip(robot.min_position, robot.max_position)]
        if environment.check_collision(robot, q) or robot.calculate_tcp(q).translation[2] < 0.2:
            continue
        previous = q
        for k in range(1, 31):
            walked = robot.inverse_kinematics(robot.calculate_tcp(q) * Frame.from_translation(0, 0, -0.001 * k),
                                              previous)
            if walked is None or max(abs(a - b) for a, b in zip(walked, previous)) > 0.01:
                break
            previous = walked
        else:
            return q


@pytest.mark.parametrize("model", seven_axis_arms(), ids=lambda model: model.__name__)
def test_seven_axis_approaches_end_at_their_goal(model):
    robot = model()
    environment = Environment(robot, 0.0)
    goal = free_goal(robot, environment, random.Random(3))
    start = [g + 0.1 if g + 0.1 < high else g - 0.1 for g, high in zip(goal, robot.max_position)]
    assert not environment.check_collision(robot, start)
    for end in (goal, CartesianWaypoint(robot.calculate_tcp(goal))):
        motion = Motion("approach", robot, start, end)
        motion.linear_approach = LinearSection(Frame.from_translation(0.0, 0.0, -0.03))
        planner = Planner(environment)
        planner.set_seed(1)
        trajectory = planner.plan(motion)
        assert isinstance(trajectory, Trajectory), trajectory
        if end is goal:
            assert_at(trajectory.positions[-1], goal, 1e-9)
        assert_at_pose(robot, trajectory.positions[-1], robot.calculate_tcp(goal))
        assert_continuous(robot, trajectory, planner.delta_time)
