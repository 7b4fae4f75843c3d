import pickle

import pytest

import orvalt
from orvalt import Frame, Robot, RobotArm
from orvalt.robots import CustomRobot, DualArm

MODELS = {
    "UniversalUR5e": "universal_ur5e",
    "UniversalUR10": "universal_ur10",
    "UniversalUR10e": "universal_ur10e",
    "UniversalUR20": "universal_ur20",
    "YaskawaGP12": "yaskawa_gp12",
    "YaskawaGP50": "yaskawa_gp50",
    "YaskawaGP180": "yaskawa_gp180",
    "YaskawaGP180120": "yaskawa_gp180_120",
    "YaskawaHC10": "yaskawa_hc10",
    "YaskawaHC20": "yaskawa_hc20",
    "FanucCRX30iA": "fanuc_crx_30ia",
    "FanucLR10iA10": "fanuc_lr_10ia10",
    "FanucLRMate200iD7L": "fanuc_lrmate200id7l",
    "FanucM20iB25": "fanuc_m_20ib25",
    "FanucM710iC45M": "fanuc_m_710ic45m",
    "FlexivRizon4": "flexiv_rizon4",
    "FlexivRizon4S": "flexiv_rizon4s",
    "FlexivRizon10": "flexiv_rizon10",
    "FlexivRizon10S": "flexiv_rizon10s",
    "ABBIRB1200590": "abb_irb1200_5_90",
    "ABBIRB1200770": "abb_irb1200_7_70",
    "ABBIRB1300714": "abb_irb1300_7_14",
    "ABBIRB130010115": "abb_irb1300_10_115",
    "ABBIRB1600612": "abb_irb1600_6_12",
    "ABBIRB260012185": "abb_irb2600_12_185",
    "ABBIRB460060205": "abb_irb4600_60_205",
    "ABBIRB6700150320": "abb_irb6700_150_320",
    "ABBGoFaCRB1500010": "abb_gofa_crb15000_10",
    "FrankaPanda": "franka_panda",
    "KinovaGen37DoF": "kinova_gen3_7dof",
    "KukaIiwa7": "kuka_iiwa7",
    "KukaKR6R700sixx": "kuka_kr6_r700_sixx",
    "KukaKR70R2100": "kuka_kr70_r2100",
    "MecademicMeca500": "mecademic_meca500",
    "UfactoryXArm7": "ufactory_xarm7",
}
DUAL_ARM_MODELS = {"ABBYuMiIRB14000": "abb_yumi_irb14000"}


def test_submodule_and_class_order():
    assert orvalt.robots.__doc__ == "Robots sub-module of the Orvalt Library."
    names = [n for n in vars(orvalt.robots) if not n.startswith("_")]
    assert names == ["DualArm", *MODELS, *DUAL_ARM_MODELS, "CustomRobot"]


@pytest.mark.parametrize("cls_name, model", MODELS.items())
def test_catalogue_models(cls_name, model):
    cls = getattr(orvalt.robots, cls_name)
    robot = cls()
    assert isinstance(robot, RobotArm) and robot.model == model
    assert type(Robot.from_model(model)) is cls
    with pytest.raises(TypeError):
        cls(1)


def test_yumi_is_a_dual_arm_of_two_nested_arms():
    from orvalt.robots import ABBYuMiIRB14000

    yumi = ABBYuMiIRB14000()
    assert isinstance(yumi, DualArm) and not isinstance(yumi, RobotArm)
    assert (yumi.model, yumi.name, yumi.control_rate) == ("abb_yumi_irb14000", "ABB YuMi IRB14000", 250.0)
    assert yumi.min_position == yumi.left.min_position * 2 and len(yumi.min_position) == 14
    for arm, name in ((yumi.left, "Left"), (yumi.right, "Right")):
        assert type(arm) is ABBYuMiIRB14000.Arm and arm.name == name
        assert arm.model == "abb_yumi_irb14000_arm" and arm.degrees_of_freedom == 7
    assert type(Robot.from_model("abb_yumi_irb14000")) is ABBYuMiIRB14000
    assert type(Robot.from_model("abb_yumi_irb14000_arm")) is ABBYuMiIRB14000.Arm
    assert ABBYuMiIRB14000.Arm().name == "ABBYuMiIRB14000 Arm"
    for cls in (ABBYuMiIRB14000, ABBYuMiIRB14000.Arm):
        with pytest.raises(TypeError):
            cls(1)


def test_dual_arm_shares_its_arms_and_refuses_none():
    left, right = orvalt.robots.UniversalUR5e(), orvalt.robots.UniversalUR5e()
    dual = DualArm(left=left, right=right)
    assert dual.left is left and dual.right is right
    assert isinstance(dual, Robot) and not isinstance(dual, RobotArm)
    for args in ((None, right), (left, None), (left, Frame())):
        with pytest.raises(TypeError):
            DualArm(*args)
    assert DualArm.left.__doc__ == "The left arm of the robot"


def test_custom_robot_construction():
    six = CustomRobot(6)
    assert (six.degrees_of_freedom, six.number_joints) == (6, 6)
    assert CustomRobot(6, 8).number_joints == 8
    assert isinstance(six, RobotArm)
    with pytest.raises(orvalt.OrvaltError, match="The robot's degrees of freedom must to greater than 0."):
        CustomRobot(0)
    for args in ((-1,), (1.5,)):
        with pytest.raises(TypeError):
            CustomRobot(*args)
    assert CustomRobot.__doc__.startswith("A custom robot arm that can be loaded from a URDF file.")


def test_joint_type():
    JointType = CustomRobot.JointType
    assert CustomRobot.Fixed == JointType.Fixed and int(JointType.Fixed) == 3
    assert int(JointType.Prismatic) == 2 and JointType(2) == JointType.Prismatic
    assert pickle.loads(pickle.dumps(JointType.Continuous)) == JointType.Continuous
    assert JointType.__doc__.startswith("Types of joints that can be present in the robot.")


def test_custom_robot_lists_are_copies_and_checked():
    robot = CustomRobot(2, 3)
    robot.joint_names = ["a", "b", "c"]
    robot.joint_names.append("d")
    assert robot.joint_names == ["a", "b", "c"]
    robot.joint_types = [CustomRobot.Revolute, CustomRobot.Fixed, CustomRobot.Prismatic]
    types = robot.joint_types
    robot.joint_types = [CustomRobot.Revolute] * 3
    assert types[2] == CustomRobot.Prismatic  # a copy, still valid after reassignment
    robot.link_translations = [Frame.from_translation(0, 0, i) for i in range(3)]
    robot.joint_axes = [[0, 0, 1]] * 3
    robot.map_joints_to_dofs = [0, -1, 1]
    robot.map_dofs_to_joints = [0, 2]
    robot.config_joint_names = ["a", "c"]
    assert robot.map_joints_to_dofs == [0, -1, 1] and robot.map_dofs_to_joints == [0, 2]
    robot.calculate_tcp([0.1, 0.2])
    bad = [
        ("link_translations", [Frame()]),
        ("joint_axes", [[0, 0, 1]] * 4),
        ("joint_types", []),
        ("joint_names", ["a"]),
        ("map_joints_to_dofs", [0, 1]),
        ("map_joints_to_dofs", [0, 2, 1]),
        ("map_dofs_to_joints", [0, 3]),
        ("map_dofs_to_joints", [0, -2]),
    ]
    for name, value in bad:
        before = getattr(robot, name)
        with pytest.raises(orvalt.OrvaltError, match=name):
            setattr(robot, name, value)
        assert str(getattr(robot, name)) == str(before)
    with pytest.raises(TypeError):
        robot.joint_axes = [[0, 1]] * 3


def test_custom_robot_child():
    robot, child = CustomRobot(1), CustomRobot(2)
    assert robot.child is None
    robot.child = child
    assert robot.child is child
    with pytest.raises(orvalt.OrvaltError, match="cannot be a child of itself"):
        child.child = robot
    with pytest.raises(orvalt.OrvaltError, match="cannot be a child of itself"):
        robot.child = robot
    robot.child = None
    assert robot.child is None


def test_load_from_urdf_file(data_dir):
    path = data_dir / "urdf" / "arm6.urdf"
    robot = CustomRobot.load_from_urdf_file(path)
    same = CustomRobot.load_from_urdf_file(str(path), "base_link", "flange")
    assert type(robot) is CustomRobot and robot.model == "custom"
    assert robot.joint_names == same.joint_names and robot.degrees_of_freedom == same.degrees_of_freedom
    q = [0.1] * robot.degrees_of_freedom
    assert robot.calculate_tcp(q).matrix == same.calculate_tcp(q).matrix
    with pytest.raises(orvalt.OrvaltError):
        CustomRobot.load_from_urdf_file(path, end_link="nowhere")
