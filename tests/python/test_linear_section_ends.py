"""A trajectory with a linear retraction starts at its given joint start, and one with a linear
approach ends at its given joint goal, even where the section's far end lies in another branch."""
import math

import pytest

from orvalt import CartesianWaypoint, Frame, LinearSection, Motion, Planner, Trajectory
from orvalt.robots import UniversalUR10e

QA = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
QB = [1.2, -1.0, 1.2, -1.6, -1.57, 0.4]
HALF_TURN = Frame.from_euler(0, 0, 0, math.pi, 0, 0)


def assert_continuous(robot, trajectory, delta_time):
    for before, after in zip(trajectory.positions, trajectory.positions[1:]):
        for j in range(6):
            assert abs(after[j] - before[j]) <= 1.01 * robot.max_velocity[j] * delta_time


def assert_at(position, expected):
    assert max(abs(a - b) for a, b in zip(position, expected)) < 1e-6, (position, expected)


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
