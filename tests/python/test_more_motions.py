import math

import pytest

from orvalt import (CartesianWaypoint, DynamicRobotTrajectory, Environment, Frame, LinearMotion, LowLevelMotion,
                    Motion, OrvaltError, Planner, PlanningError, Region, Trajectory, Waypoint)
from orvalt.robots import UniversalUR10e

Q0 = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
Q1 = [0.5, -1.2, 1.4, -1.8, -1.57, 0.0]


@pytest.fixture
def arm():
    return UniversalUR10e()


def test_linear_motion_forms_and_attributes(arm):
    m = LinearMotion(Q0, Q1)
    assert (m.name, m.robot, m.ignore_collisions, m.start, m.goal) == ("", None, True, Q0, Q1)
    named = LinearMotion("line", arm, Q0, Frame())
    assert named.robot is not arm and type(named.robot) is type(arm) and isinstance(named.goal, CartesianWaypoint)
    assert LinearMotion(None, Q0, Q1).robot is None and LinearMotion("n", Q0, Q1).name == "n"
    with pytest.raises(TypeError):
        LinearMotion(Region(Q0, Q1), Q1)
    for value in (None, Region(Q0, Q1)):
        with pytest.raises(TypeError):
            m.start = value
    with pytest.raises(AttributeError):
        m.robot = arm
    m.ignore_collisions = False
    assert m.ignore_collisions is False


def test_low_level_motion_forms_and_settings(arm):
    m = LowLevelMotion()
    assert (m.name, m.robot, m.start.position, m.goal.position, m.intermediate_positions) == ("", None, [], [], [])
    assert (m.minimum_duration, m.control_interface, m.synchronization, m.duration_discretization) == (
        None, LowLevelMotion.Position, LowLevelMotion.Phase, LowLevelMotion.Continuous)
    assert LowLevelMotion("n").name == "n" and LowLevelMotion(arm).robot is not None
    assert LowLevelMotion(None).robot is None and LowLevelMotion("n", arm).name == "n"
    m.start = [0.1, 0.2]
    assert (m.start.position, m.start.velocity) == ([0.1, 0.2], [0.0, 0.0])
    m.start.position = [0.3]
    assert m.start.position == [0.3]  # in place
    assert LowLevelMotion.Synchronization(3) == getattr(LowLevelMotion, "None") and LowLevelMotion.Time == 1
    assert 1 == LowLevelMotion.Synchronization.Time and LowLevelMotion.Velocity is LowLevelMotion.ControlInterface.Velocity
    assert {LowLevelMotion.Time: "t"}[LowLevelMotion.Synchronization.Time] == "t"
    with pytest.raises(TypeError):
        m.synchronization = 1
    m.synchronization = LowLevelMotion.TimeIfNecessary
    assert m.synchronization == LowLevelMotion.TimeIfNecessary


def test_planning_linear_and_low_level_motions(arm):
    planner = Planner(Environment(arm))
    line = planner.plan(LinearMotion(arm, Q0, CartesianWaypoint(arm.calculate_tcp(Q0) * Frame.from_translation(0.0, 0.0, 0.05))))
    assert isinstance(line, Trajectory) and line.front().position == pytest.approx(Q0)
    low = LowLevelMotion(arm)
    low.start, low.goal = Q0, Q1
    low.minimum_duration = 2.0
    planned = planner.plan(low)
    assert isinstance(planned, Trajectory) and planned.duration >= 2.0
    assert planned.back().position == pytest.approx(Q1)
    far = planner.plan(LinearMotion(arm, Q0, CartesianWaypoint(Frame.from_translation(5.0, 0.0, 0.0))))
    assert isinstance(far, PlanningError)


def test_dynamic_robot_trajectories(arm):
    trajectory = Trajectory(6)
    entry = DynamicRobotTrajectory(trajectory, arm)
    assert entry.time_offset == 0.0 and entry.robot is arm
    trajectory.id = "later"
    assert entry.trajectory.id == ""  # copied in
    entry.trajectory.id = "mine"
    assert entry.trajectory.id == "mine"  # in place
    with pytest.raises(TypeError):
        DynamicRobotTrajectory(trajectory, None)
    with pytest.raises(TypeError):
        DynamicRobotTrajectory(None, arm)
    planner = Planner(Environment(arm))
    assert planner.dynamic_robot_trajectories == []
    planner.dynamic_robot_trajectories = [entry]
    read = planner.dynamic_robot_trajectories
    read.append(entry)
    assert len(planner.dynamic_robot_trajectories) == 1
    assert planner.dynamic_robot_trajectories[0].trajectory.id == "mine"
    planner.dynamic_robot_trajectories = []
    assert read[0].trajectory.id == "mine"  # an element read earlier stays valid


def test_non_finite_starts_are_an_invalid_state_for_every_motion_kind(arm):
    # A NaN start was a collision naming obstacles for Motion and an exception for LinearMotion.
    planner = Planner(Environment(arm))
    for value, joint in ((math.nan, 2), (math.inf, 4), (-math.inf, 0)):
        start = list(Q0)
        start[joint] = value
        for motion in (Motion(arm, start, Q1), LinearMotion(arm, start, Q1)):
            error = planner.plan(motion)
            assert isinstance(error, PlanningError) and error.code == -203
            assert f"has the value {value} at joint {joint}" in error.description


def test_low_level_goals_and_intermediate_positions_stay_within_the_limits(arm):
    planner = Planner(Environment(arm))
    beyond = list(Q1)
    beyond[0] = arm.max_position[0] + 0.1
    low = LowLevelMotion(arm)
    low.start, low.goal = Q0, beyond
    error = planner.plan(low)
    assert isinstance(error, PlanningError) and error.code == -203 and error.description.startswith("Goal position")
    low.goal = Q1
    low.intermediate_positions = [Q0, beyond]
    error = planner.plan(low)
    assert error.code == -203 and error.description.startswith("Intermediate position 1")
    low.intermediate_positions = [Q0]
    assert isinstance(planner.plan(low), Trajectory)


def test_moving_robots_the_checks_cannot_pose_are_refused(arm):
    arm.name = "arm"
    other = UniversalUR10e()
    other.name = "other"
    other.base = Frame.from_translation(0.0, 2.0, 0.0)
    planner = Planner(Environment({arm, other}))
    empty = Trajectory.from_json('{"id":"","motion":"","duration":1.0,"degrees_of_freedom":0,"times":[0.0,1.0],'
                                 '"positions":[[],[]],"velocities":[[],[]],"accelerations":[[],[]]}')
    moving = planner.plan(Motion(other, Q0, Q1))
    assert isinstance(moving, Trajectory)
    stray = UniversalUR10e()
    stray.name = "stray"
    for entry, message in ((DynamicRobotTrajectory(empty, other), "has 0 degrees of freedom, but its robot 'other'"),
                           (DynamicRobotTrajectory(Trajectory(0), other), "has 0 degrees of freedom"),
                           (DynamicRobotTrajectory(moving, stray), "moves the robot 'stray', which is not in")):
        planner.dynamic_robot_trajectories = [entry]
        with pytest.raises(OrvaltError, match=message):
            planner.plan(Motion(arm, Q0, Q1))
    planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(moving, other)]
    assert isinstance(planner.plan(Motion(arm, Q0, Q1)), Trajectory)
