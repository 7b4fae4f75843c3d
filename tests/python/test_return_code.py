import pytest

import orvalt
from orvalt import PlanningError, ReturnCode

CONSTANTS = [
    ("Success", 1, "Success"),
    ("Internal", -1, "Unknown error."),
    ("NotSupported", -100, "Feature is not supported."),
    ("MotionNotFound", -101, "Motion with the specified name was not found."),
    ("WaypointRegionMismatch", -102, "The given exact waypoint does not correspond to the saved waypoint or region."),
    ("DegreesOfFreedom", -103, "Mismatch of the degrees of freedom of input data and robot."),
    ("PathNotFound", -200, "No path could be found - is a collision-free path between start and goal possible?"),
    ("InverseKinematics", -201, "Could not find an inverse kinematics solution due to reachability or collisions."),
    ("JointLimitsExceeded", -202, "Could not find a trajectory with joint velocities within the limits."),
    ("GoalOutsideLimits", -203, "Specified goal is outside of robot's limits."),
    ("Collision", -204, "Inevitable collision."),
]


@pytest.mark.parametrize("name, code, description", CONSTANTS)
def test_constants(name, code, description):
    constant = getattr(PlanningError, name)
    assert isinstance(constant, PlanningError) and isinstance(constant, ReturnCode)
    assert (constant.code, constant.description) == (code, description)
    assert bool(constant) == (code > 0)
    assert repr(constant) == str(constant) == f"[{code}] {description}"
    assert PlanningError.__dict__[name].__doc__ == description
    assert getattr(PlanningError, name) is constant
    assert getattr(PlanningError, name) == constant


def test_class_order_and_docs():
    assert ReturnCode.__doc__ == "A return code with a string description"
    assert PlanningError.__doc__ == "Represents the possible outcomes of a trajectory calculation"
    names = [n for n in PlanningError.__dict__ if not n.startswith("_")]
    assert names == [c[0] for c in CONSTANTS]


def test_comparisons_read_codes_only():
    E = PlanningError
    assert E.PathNotFound < E.Internal < E.Success
    assert E.Collision < E.GoalOutsideLimits
    assert E.Success > E.Internal and E.Success >= E.Success and E.Internal <= E.Internal
    assert E.Success != E.Internal
    assert not (E.Success == E.Internal)
    assert E.Success != 1 and not (E.Success == 1)
    with pytest.raises(TypeError):
        E.Success < 1
    with pytest.raises(TypeError):
        hash(E.Success)


def test_read_only_and_no_constructor():
    for cls in (ReturnCode, PlanningError):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        PlanningError.Success.code = 2
    with pytest.raises(AttributeError):
        PlanningError.Success.description = "x"
    with pytest.raises(AttributeError):
        PlanningError.Success = PlanningError.Internal
    assert PlanningError.Success.code == 1
