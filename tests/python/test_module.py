import pytest

import orvalt


def test_module_identity():
    assert orvalt.__version__ == "0.0.46"
    assert "motion planner" in orvalt.__doc__
    assert "robot arms" in orvalt.__doc__


def test_exceptions_submodule():
    exceptions = orvalt.exceptions
    assert exceptions.__doc__ == "Exceptions sub-module of the Orvalt Library."
    assert orvalt.OrvaltError is exceptions.OrvaltError
    assert issubclass(exceptions.OrvaltError, Exception)
    assert issubclass(exceptions.OrvaltLoadProjectError, exceptions.OrvaltError)
    assert exceptions.OrvaltError.__module__ == "orvalt.exceptions"


def test_registration_order_and_bases():
    names = [n for n in vars(orvalt) if not n.startswith("_")]
    assert names == [
        "exceptions", "OrvaltError", "Frame", "Twist", "ReturnCode", "PlanningError", "Element", "Box", "Capsule",
        "FileReference", "Convex", "Cylinder", "DepthMap", "Sphere", "Obstacle", "Waypoint", "CartesianWaypoint",
        "MultiRobotPoint", "Region", "CartesianRegionBound", "CartesianRegion", "Sampler", "State", "Trajectory", "PathCommand", "Robot",
        "RobotArm", "Intrinsics", "Camera", "Environment", "LinearSection", "Motion", "LinearMotion", "LinearPath", "CircularPath", "Path",
        "PathFollowingMotion", "MultiRobotLinearSection", "BimanualMotion", "LowLevelMotion",
        "DynamicRobotTrajectory", "Planner", "robots", "drivers", "CameraStream", "Color", "Depth", "Vizant",
        "Trainer", "start_vizant_daemon", "start_telemetry_daemon",
    ]
    bases = {
        "PlanningError": "ReturnCode", "Obstacle": "Element", "Robot": "Element", "RobotArm": "Robot",
        "Camera": "Element", "Waypoint": "Element", "CartesianWaypoint": "Element", "Region": "Element",
        "CartesianRegion": "Element",
    }
    for name, base in bases.items():
        assert getattr(orvalt, name).__bases__ == (getattr(orvalt, base),)
    assert orvalt.Frame.__bases__[0].__name__ == "pybind11_object"


def test_library_errors_are_translated():
    with pytest.raises(orvalt.exceptions.OrvaltError):
        orvalt.Robot.from_model("nobody")
    with pytest.raises(orvalt.exceptions.OrvaltLoadProjectError):
        orvalt.Robot.from_model("nobody")



def test_quoted_docstrings():
    from orvalt.robots import CustomRobot, DualArm

    o = orvalt
    quoted = [
        (o.FileReference.path, "Path of the object (if loaded from file)."),
        (o.FileReference.scale, "Scale for loading from file."),
        (o.Convex.file_reference, "Optional file reference from which the convex object was loaded."),
        (o.Robot.model, "The model name of the robot"),
        (o.RobotArm.degrees_of_freedom, "The degrees of freedom (or number of axis) of the robot."),
        (o.RobotArm.min_position, "Minimum position for each joint. [rad]"),
        (o.RobotArm.max_position, "Maximum position for each joint. [rad]"),
        (o.RobotArm.max_velocity, "Maximum absolute velocity for each joint. [rad/s]"),
        (o.RobotArm.max_acceleration, "Maximum absolute acceleration for each joint. [rad/s^2]"),
        (o.RobotArm.max_jerk, "Maximum absolute jerk for each joint. [rad/s^3]"),
        (o.RobotArm.link_obstacles, "The obstacles for each robot link."),
        (o.Intrinsics.focal_length_x, "The focal length along the x-axis [px]"),
        (o.Intrinsics.optical_center_y, "The y-coordinate of the optical center [px]"),
        (o.Intrinsics.height, "The image height [px]"),
        (o.Camera.model, "The model name of the camera"),
        (o.Camera.intrinsics, "The camera intrinsics"),
        (DualArm.right, "The right arm of the robot"),
        (CustomRobot.child, "Possible child robot."),
        (CustomRobot.joint_axes, "Axes of the joints in the robot."),
        (CustomRobot.joint_names, "Names of the joints in the robot."),
        (CustomRobot.config_joint_names, "Names of the joints corresponding to a specific joint configuration."),
    ]
    for attribute, text in quoted:
        assert attribute.__doc__ == text
    # Followed by what the URDF loader makes of a continuous joint.
    assert CustomRobot.joint_types.__doc__.startswith(
        "The type of the joints: Currently revolute, continuous, prismatic, and\nfixed joints are supported.\n\n")
    assert "\"Continuous joints are currently not supported.\"" in CustomRobot.joint_types.__doc__
    assert CustomRobot.load_from_urdf_file.__doc__.split("\n", 2)[2].startswith("Load the robot from a URDF file")
    assert "Revolute : A revolute joint that allows rotation." in CustomRobot.JointType.__doc__
    assert orvalt.drivers.__doc__ == "Drivers sub-module of the Orvalt Motion Library."
