import gc
import math

import pytest

import orvalt
from orvalt import Box, CartesianWaypoint, Frame, Obstacle, Robot, RobotArm, Sphere, Twist
from orvalt.robots import DualArm, UniversalUR10e, UniversalUR5e, YaskawaHC10

Q = [0.3, -1.2, 1.4, -0.5, 1.1, 0.2]


@pytest.fixture
def arm():
    return UniversalUR10e()


def test_identity_and_repr(arm):
    assert isinstance(arm, RobotArm) and isinstance(arm, Robot)
    assert arm.model == "universal_ur10e" and arm.id == 1024
    assert repr(arm) == str(arm) == f"<orvalt.Robot model=universal_ur10e with name={arm.name}>"
    assert arm.degrees_of_freedom == arm.number_joints == 6
    for cls in (Robot, RobotArm):
        with pytest.raises(TypeError):
            cls()


def test_from_model():
    robot = Robot.from_model("universal_ur10e")
    assert type(robot) is UniversalUR10e
    with pytest.raises(orvalt.exceptions.OrvaltLoadProjectError,
                       match=r"Unknown robot model 'nobody'\. Valid models: .*\buniversal_ur10e\b"):
        Robot.from_model("nobody")


def test_limits_speed_and_copies(arm):
    full = arm.max_velocity, arm.max_acceleration, arm.max_jerk
    arm.set_speed(0.5)
    assert [arm.max_velocity, arm.max_acceleration, arm.max_jerk] == [[v / 2 for v in f] for f in full]
    arm.max_velocity = [1.0] * 6
    assert arm.max_velocity == [1.0] * 6
    arm.set_speed(1.0)
    assert arm.max_velocity == full[0]
    arm.max_position[0] = 100.0
    assert arm.max_position[0] != 100.0
    with pytest.raises(AttributeError):
        arm.default_position = [0.0] * 6


@pytest.mark.parametrize("name", ["min_position", "max_position", "max_velocity", "max_acceleration", "max_jerk"])
def test_limit_of_wrong_length_is_refused(arm, name):
    before = getattr(arm, name)
    with pytest.raises(orvalt.OrvaltError, match=f"The {name} .* has 5 values, but the robot has 6 degrees"):
        setattr(arm, name, [0.0] * 5)
    assert getattr(arm, name) == before
    arm.set_speed(0.7)  # reads the limits by the degrees of freedom


@pytest.mark.parametrize("call, message", [
    (lambda arm: arm.calculate_tcp([0.3, math.nan, 1.4, -0.5, 1.1, 0.2]),
     r"^The joint position \[0.3, nan, 1.4, -0.5, 1.1, 0.2\] holds nan at joint 1: joint values must be finite\. "),
    (lambda arm: arm.calculate_tcp([0.3, -1.2, 1.4, -0.5, 1.1, math.inf]), r"holds inf at joint 5"),
    (lambda arm: arm.calculate_tcp_speed(Q, [0.0, 0.0, -math.inf, 0.0, 0.0, 0.0]),
     r"^The joint velocity .* holds -inf at joint 2"),
    (lambda arm: arm.inverse_kinematics(arm.calculate_tcp(Q), [math.nan] + Q[1:]),
     r"^The reference joint position \[nan, .* holds nan at joint 0"),
    (lambda arm: arm.inverse_kinematics(CartesianWaypoint(arm.calculate_tcp(Q), Q[:5] + [math.inf])),
     r"^The reference joint position .* holds inf at joint 5"),
])
def test_joint_values_that_are_not_finite_are_refused(arm, call, message):
    with pytest.raises(orvalt.OrvaltError, match=message):
        call(arm)


def test_base_and_origin(arm):
    base = Frame.from_translation(0.1, 0.2, 0.3)
    arm.base = base
    assert arm.base.matrix == base.matrix and arm.origin.matrix == base.matrix
    with pytest.raises(TypeError):
        arm.base = None


def test_end_effector_and_item_are_copies(arm):
    arm.end_effector = Box(0.1, 0.1, 0.1)
    first, second = arm.end_effector, arm.end_effector_obstacle
    assert first is not second and first.name == second.name == "box"
    first.color = "ffffff"
    assert arm.end_effector.color == "000000"
    arm.end_effector_obstacle = None
    assert arm.end_effector is None and arm.end_effector_obstacle is None
    arm.item = Obstacle("tool", Sphere(0.05))
    assert arm.item_obstacle.name == "tool"
    arm.item = None
    assert arm.item is None


def test_link_obstacles_are_in_place_and_outlive_their_reader():
    links = UniversalUR10e().link_obstacles
    gc.collect()  # the list's elements keep the arm alive
    assert len(links) == 7 and links[0].robot is not None
    arm = links[0].robot
    links[0].color = "123456"
    assert arm.link_obstacles[0].color == "123456"
    replaced = arm.link_obstacles
    replaced[1] = Obstacle("cap", Sphere(0.1))
    arm.link_obstacles = replaced
    assert links[1].name == "cap"  # written over the stored obstacle, so the old element sees it
    assert links[1].robot is arm
    with pytest.raises(orvalt.OrvaltError, match="has 7 link obstacles"):
        arm.link_obstacles = replaced[:3]
    arm.link_obstacles = [Box(0.1, 0.1, 0.1)] * 7
    assert links[2].name == "box"


def test_forward_and_inverse_kinematics(arm):
    tcp = arm.calculate_tcp(Q)
    assert arm.tcp.matrix == tcp.matrix == arm.tcp_position.matrix
    assert isinstance(arm.tcp_velocity, Twist) and isinstance(arm.tcp_acceleration, Twist)
    assert arm.calculate_tcp_speed(Q, [0.0] * 6) == 0.0
    solution = arm.inverse_kinematics(tcp, Q)
    assert arm.calculate_tcp(solution).matrix == pytest.approx(tcp.matrix, abs=1e-6)
    assert arm.inverse_kinematics(Frame.from_translation(5, 0, 0)) is None
    midpoints = [(lo + hi) / 2 for lo, hi in zip(arm.min_position, arm.max_position)]
    assert arm.inverse_kinematics(tcp) == arm.inverse_kinematics(tcp, midpoints)
    assert arm.inverse_kinematics(tcp=tcp, reference_config=Q) == solution
    with pytest.raises(orvalt.OrvaltError, match="degrees of freedom"):
        arm.calculate_tcp(Q[:5])
    with pytest.raises(orvalt.OrvaltError):
        arm.inverse_kinematics(tcp, Q[:5])
    with pytest.raises(TypeError):
        arm.inverse_kinematics(None)


def test_flange_to_tcp(arm):
    offset = Frame.from_translation(0, 0, 0.2)
    arm.flange_to_tcp = offset
    assert arm.flange_to_tcp.matrix == offset.matrix
    assert arm.calculate_tcp(Q).matrix == pytest.approx((UniversalUR10e().calculate_tcp(Q) * offset).matrix)


def test_dual_arm_reads_virtual_limits():
    left, right = UniversalUR5e(), YaskawaHC10()
    dual = DualArm(left, right)
    assert dual.left is left and dual.right is right
    assert dual.max_position == left.max_position + right.max_position
    assert not isinstance(dual, RobotArm)
    with pytest.raises(AttributeError):
        dual.max_position = [0.0] * 12
    with pytest.raises(AttributeError):
        dual.left = right


def test_element_members_reach_the_element_part_of_every_robot(arm):
    for robot in (arm, DualArm(UniversalUR5e(), YaskawaHC10()), orvalt.robots.CustomRobot(2)):
        robot.name = "named"
        robot.tags = ["Speed=fast"]
        robot.origin = Frame.from_translation(1, 2, 3)
        assert orvalt.Element.name.__get__(robot) == robot.name == "named"
        assert robot.has_tag("speed") and robot.get_parameter("SPEED") == "fast"
        assert robot.base.translation == [1.0, 2.0, 3.0]
        assert repr(robot).endswith("with name=named>")


def test_obstacle_copies_never_outlive_their_robot():
    copies = [UniversalUR10e().link_obstacles[1].with_name("copy"),
              UniversalUR10e().link_obstacles[2].with_origin(Frame())]
    arm = UniversalUR10e()
    arm.end_effector = YaskawaHC10().link_obstacles[3]  # attached here, it belongs to this arm
    copies.append(arm.end_effector)
    del arm
    gc.collect()
    for copy in copies:
        assert isinstance(copy.robot, RobotArm)  # each copy keeps its robot alive
        assert copy.robot.calculate_tcp(Q) is not None
    assert copies[2].robot.model == "universal_ur10e"
