"""A start state beyond the robot's velocity or acceleration limits is refused, as a NaN one is:
started there, the trajectory generator would not bring the joints back within them."""
import pytest

from orvalt import (BimanualMotion, Environment, Frame, LinearMotion, LowLevelMotion, Motion, Planner, PlanningError,
                    Trajectory, Waypoint)
from orvalt.robots import ABBYuMiIRB14000, UniversalUR10e

QA = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
QB = [1.2, -1.0, 1.2, -1.6, -1.57, 0.4]
Y = [0.0, -1.3, 0.0, 0.3, 0.0, 0.6, 0.0]


def low_level(robot, start):
    motion = LowLevelMotion(robot)
    motion.start = start
    motion.goal = Waypoint(QB)
    return motion


KINDS = {
    "motion": lambda r, s: Motion(r, s, QB),
    "linear": lambda r, s: LinearMotion(r, s, r.calculate_tcp(QA) * Frame.from_translation(0.0, 0.0, 0.1)),
    "low-level": low_level,
    "sequence": lambda r, s: [Motion(r, s, QB), Motion(r, QB, QA)],
}


def state(robot, velocity_factor, acceleration_factor, joint):
    velocity = [0.0] * 6
    acceleration = [0.0] * 6
    velocity[joint] = velocity_factor * robot.max_velocity[joint]
    acceleration[joint] = acceleration_factor * robot.max_acceleration[joint]
    return Waypoint(QA, velocity, acceleration)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("velocity_factor, acceleration_factor, joint, part", [
    (0.0, 8.0, 0, "acceleration"),
    (0.0, 5.0, 2, "acceleration"),
    (1.5, 0.0, 4, "velocity"),
    (-1.01, 0.0, 1, "velocity"),
])
def test_a_start_beyond_the_limits_is_refused(kind, velocity_factor, acceleration_factor, joint, part):
    robot = UniversalUR10e()
    start = state(robot, velocity_factor, acceleration_factor, joint)
    refused = Planner(Environment(robot)).plan(KINDS[kind](robot, start))
    assert isinstance(refused, PlanningError), refused
    # A sequence refuses a motion it cannot plan with that motion's own error.
    assert refused.code == PlanningError.GoalOutsideLimits.code
    value = (velocity_factor * robot.max_velocity[joint] if part == "velocity"
             else acceleration_factor * robot.max_acceleration[joint])
    assert refused.description.startswith(f"Start {part} [")
    assert f"has the value {value:.4g} at joint {joint}, which is beyond the robot's {part} limit of" in \
        refused.description


def test_a_start_on_the_limits_still_plans_within_them():
    robot = UniversalUR10e()
    start = state(robot, 1.0, 0.0, 0)
    trajectory = Planner(Environment(robot)).plan(low_level(robot, start))
    assert isinstance(trajectory, Trajectory), trajectory
    for velocities, accelerations in zip(trajectory.velocities, trajectory.accelerations):
        for j in range(6):
            assert abs(velocities[j]) <= robot.max_velocity[j] * (1 + 1e-6)
            assert abs(accelerations[j]) <= robot.max_acceleration[j] * (1 + 1e-6)


def test_a_bimanual_start_beyond_the_limits_is_refused():
    y = ABBYuMiIRB14000()
    fast = [0.0] * 7
    fast[3] = 2.0 * y.right.max_velocity[3]
    refused = Planner(Environment(y)).plan(
        BimanualMotion(y, {y.left: Y, y.right: Waypoint(Y, fast, [0.0] * 7)}, {y.left: Y, y.right: Y}))
    assert isinstance(refused, PlanningError) and refused.code == PlanningError.GoalOutsideLimits.code, refused
    assert "at joint 10, which is beyond the robot's velocity limit" in refused.description
