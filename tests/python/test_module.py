import pickle
import types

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


def module_classes():
    """Every class of the module and its submodules, nested classes included, by qualified name."""
    found, modules = {}, [orvalt]
    while modules:
        module = modules.pop()
        scopes = [(module.__name__, module)]
        while scopes:
            prefix, scope = scopes.pop()
            for name, value in vars(scope).items():
                if isinstance(value, types.ModuleType) and value.__name__.startswith("orvalt."):
                    if value not in modules and value.__name__ not in found:
                        found[value.__name__] = None
                        modules.append(value)
                elif isinstance(value, type) and value.__module__.startswith("orvalt") and not name.startswith("_"):
                    qualified = prefix + "." + name
                    if qualified not in found:
                        found[qualified] = value
                        scopes.append((qualified, value))
    return {name: cls for name, cls in found.items() if cls is not None}


def pickle_instances():
    """One instance of each class: built from the table, the first member of an enumeration, the class
    without arguments, or else a bare instance (enough for a class whose pickling refuses: its state is
    never read)."""
    import orvalt.robots as robots
    from orvalt import Frame
    arm = robots.UniversalUR10e()
    built = {
        "Box": lambda: orvalt.Box(1, 2, 3), "Capsule": lambda: orvalt.Capsule(0.1, 0.2),
        "Cylinder": lambda: orvalt.Cylinder(0.1, 0.2), "Sphere": lambda: orvalt.Sphere(0.3),
        "DepthMap": lambda: orvalt.DepthMap([[0.1, 0.2], [0.3, 0.4]], 1.0, 2.0),
        "Convex": lambda: orvalt.Convex([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]],
                                        [[1, 2, 3], [1, 2, 4], [1, 3, 4], [2, 3, 4]]),
        "Obstacle": lambda: orvalt.Obstacle(orvalt.Box(1, 2, 3), Frame.from_translation(0.5, 0, 0.2)),
        "Waypoint": lambda: orvalt.Waypoint([0.1, 0.2]),
        "CartesianWaypoint": lambda: orvalt.CartesianWaypoint(Frame.from_translation(0.5, 0, 0.2)),
        "CartesianRegionBound": lambda: orvalt.CartesianRegionBound(0.1, 0.2, 0.3),
        "CartesianRegion": lambda: orvalt.CartesianRegion(orvalt.CartesianRegionBound(0, 0, 0),
                                                          orvalt.CartesianRegionBound(1, 1, 1)),
        "Region": lambda: orvalt.Region([0.0, 0.1], [0.5, 0.6]),
        "MultiRobotPoint": lambda: orvalt.MultiRobotPoint({arm: [0.0] * 6}),
        "Motion": lambda: orvalt.Motion("pick", [0.0] * 6, [0.1] * 6),
        "LinearSection": lambda: orvalt.LinearSection(Frame.from_translation(0, 0, 0.1), 0.5),
        "Trajectory": lambda: orvalt.Trajectory.from_json(
            '{"degrees_of_freedom": 1, "duration": 0.004, "id": "t", "motion": "m", "times": [0.0, 0.004],'
            ' "positions": [[0.0], [0.1]], "velocities": [[0.0], [0.0]], "accelerations": [[0.0], [0.0]]}'),
        "Environment": lambda: orvalt.Environment(arm),
        "Planner": lambda: orvalt.Planner(arm, 0.004),
        "exceptions.OrvaltError": lambda: orvalt.OrvaltError("damaged"),
        "exceptions.OrvaltLoadProjectError": lambda: orvalt.exceptions.OrvaltLoadProjectError("damaged"),
    }
    instances = {}
    for name, cls in module_classes().items():
        short = name[len("orvalt."):]
        if short in built:
            instances[name] = built[short]()
        elif hasattr(cls, "__members__"):
            instances[name] = next(iter(cls.__members__.values()))
        else:
            try:
                instances[name] = cls()
            except (TypeError, orvalt.OrvaltError):
                instances[name] = cls.__new__(cls)
    return instances


def test_every_class_pickles_or_refuses_at_every_protocol():
    instances = pickle_instances()
    assert {"orvalt.robots.UniversalUR10e", "orvalt.LowLevelMotion.Synchronization", "orvalt.Vizant.Events",
            "orvalt.exceptions.OrvaltError"} <= set(instances)
    outcomes = {}
    for name, instance in instances.items():
        for protocol in range(6):
            try:
                copy = pickle.loads(pickle.dumps(instance, protocol=protocol))
            except TypeError:
                outcomes.setdefault(name, set()).add("refused")
                continue
            assert type(copy) is type(instance), (name, protocol)
            assert pickle.dumps(copy, protocol=2) == pickle.dumps(instance, protocol=2), (name, protocol)
            outcomes.setdefault(name, set()).add("pickled")
    # Each class answers every protocol alike: protocols 0 and 1 once aborted the interpreter.
    assert {name: answers for name, answers in outcomes.items() if len(answers) != 1} == {}
    pickled = {name for name, answers in outcomes.items() if answers == {"pickled"}}
    assert {"orvalt.Frame", "orvalt.Box", "orvalt.Obstacle", "orvalt.Waypoint", "orvalt.Trajectory", "orvalt.Motion",
            "orvalt.Convex", "orvalt.LinearSection.Approximation", "orvalt.exceptions.OrvaltError"} <= pickled
    assert {"orvalt.Environment", "orvalt.Planner", "orvalt.robots.UniversalUR10e", "orvalt.LowLevelMotion",
            "orvalt.Robot"}.isdisjoint(pickled)
