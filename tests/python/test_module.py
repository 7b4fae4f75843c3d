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
        "FileReference", "Convex", "Cylinder", "DepthMap", "Sphere", "Obstacle", "Robot", "RobotArm", "Intrinsics",
        "Camera", "Environment", "robots", "drivers",
    ]
    bases = {
        "PlanningError": "ReturnCode", "Obstacle": "Element", "Robot": "Element", "RobotArm": "Robot",
        "Camera": "Element",
    }
    for name, base in bases.items():
        assert getattr(orvalt, name).__bases__ == (getattr(orvalt, base),)
    assert orvalt.Frame.__bases__[0].__name__ == "pybind11_object"


def test_library_errors_are_translated():
    with pytest.raises(orvalt.exceptions.OrvaltError):
        orvalt.Robot.from_model("nobody")
    with pytest.raises(orvalt.exceptions.OrvaltLoadProjectError):
        orvalt.Robot.from_model("nobody")
