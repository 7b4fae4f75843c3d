import math

import numpy as np
import pytest

import orvalt
from orvalt import Frame
from orvalt.robots import CustomRobot, UniversalUR10e


def rotation(frame):
    return np.array(frame.matrix).reshape(4, 4).T[:3, :3]


def test_joint_axes_are_unit_directions():
    robot = CustomRobot(1)
    robot.min_position, robot.max_position = [-3.0], [3.0]
    # Until it is set, an axis is URDF's default.
    assert robot.joint_axes == [[1.0, 0.0, 0.0]]
    assert np.allclose(rotation(robot.calculate_tcp([0.8])), rotation(Frame.from_euler(0, 0, 0, 0.8, 0, 0)))
    robot.joint_axes = [[0, 0, 2]]
    assert robot.joint_axes == [[0.0, 0.0, 1.0]]
    r = rotation(robot.calculate_tcp([0.8]))
    assert np.allclose(r.T @ r, np.eye(3), atol=1e-12)
    assert np.allclose(r, rotation(Frame.from_euler(0, 0, 0, 0, 0, 0.8)), atol=1e-12)

    for joint_type in (CustomRobot.Revolute, CustomRobot.Continuous, CustomRobot.Prismatic):
        robot.joint_types = [joint_type]
        for axis in ([0, 0, 0], [math.nan, 0, 1], [0, math.inf, 0]):
            with pytest.raises(orvalt.OrvaltError, match=r"joint_axes entry \[.*\] of joint 0 .* is no direction"):
                robot.joint_axes = [axis]
            assert robot.joint_axes == [[0.0, 0.0, 1.0]]
    # A fixed joint does not use its axis.
    robot.joint_types = [CustomRobot.Fixed]
    robot.joint_axes = [[0, 0, 0]]
    assert robot.joint_axes == [[0.0, 0.0, 0.0]]


def test_a_robot_with_a_child_reports_the_joined_chain(data_dir):
    track = CustomRobot.load_from_urdf_file(data_dir / "urdf" / "linear_axis.urdf")
    arm = UniversalUR10e()
    track.child = arm
    assert track.degrees_of_freedom == 7
    for name in ("min_position", "max_position", "max_velocity", "max_acceleration", "max_jerk"):
        joined = getattr(track, name)
        assert len(joined) == 7 and joined[1:] == getattr(arm, name), name

    track.max_velocity = [0.5, 1, 1, 1, 2, 2, 2]
    assert track.max_velocity == [0.5, 1, 1, 1, 2, 2, 2]
    assert arm.max_velocity == [1, 1, 1, 2, 2, 2]
    with pytest.raises(orvalt.OrvaltError, match=r"has 1 values, but the robot has 7 degrees of freedom"):
        track.max_velocity = [0.5]
    assert track.max_velocity == [0.5, 1, 1, 1, 2, 2, 2]
    track.calculate_tcp([0.5, 0.0, -1.2, 1.4, -1.8, -1.57, 0.0])

    track.child = None
    assert track.degrees_of_freedom == 1 and track.max_velocity == [0.5]


def test_sizes_beyond_the_supported_are_refused():
    with pytest.raises(orvalt.OrvaltError, match="1099511627776 degrees of freedom, more than the 64 supported"):
        CustomRobot(2**40)
    with pytest.raises(orvalt.OrvaltError, match="1099511627776 joints, more than the 1024 supported"):
        CustomRobot(1, 2**40)
    wide = CustomRobot(60)
    with pytest.raises(orvalt.OrvaltError, match="would have 66 degrees of freedom, more than the 64 supported"):
        wide.child = UniversalUR10e()
    assert wide.child is None


def test_a_urdf_base_keeps_its_collision(data_dir):
    # base_link: <collision><origin xyz="0 0 0.05"/><geometry><cylinder radius="0.06" length="0.1"/></geometry></collision>
    r = CustomRobot.load_from_urdf_file(data_dir / "urdf" / "base_cylinder.urdf")
    base = r.link_obstacles[0]
    assert type(base.collision).__name__ == "Cylinder"
    assert (base.collision.radius, base.collision.length) == pytest.approx((0.06, 0.1))
    assert np.allclose(np.array(base.origin.translation), [0, 0, 0.05])


def test_what_a_robot_hands_out_can_be_assigned_back(data_dir):
    built = CustomRobot(6)
    read = CustomRobot.load_from_urdf_file(data_dir / "urdf" / "arm6.urdf")
    lists = ("link_translations", "joint_axes", "joint_types", "joint_names", "config_joint_names",
             "map_dofs_to_joints", "map_joints_to_dofs")
    for robot in (built, read):
        joints = len(robot.joint_names)
        assert len(robot.link_translations) == joints + 1
        q = [0.1] * robot.degrees_of_freedom
        before = robot.calculate_tcp(q).matrix
        for name in lists:
            setattr(robot, name, getattr(robot, name))
        assert robot.calculate_tcp(q).matrix == before

        # Any length from the joint count up; fewer would leave a joint without its transform.
        robot.link_translations = robot.link_translations[:joints]
        robot.link_translations = robot.link_translations + [Frame.from_translation(0, 0, 1)] * 3
        assert len(robot.link_translations) == joints + 3
        assert robot.calculate_tcp(q).matrix == before
        kept = str(robot.link_translations)
        with pytest.raises(orvalt.OrvaltError, match=rf"^The link_translations of a custom robot need one entry per "
                                                     rf"joint \({joints}\), but {joints - 1} were given\."):
            robot.link_translations = robot.link_translations[:joints - 1]
        assert str(robot.link_translations) == kept
