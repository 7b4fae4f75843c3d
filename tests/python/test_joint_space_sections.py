"""The joint-space method of linear sections keeps to the near end's branch of solutions: where the
far end that following the line reaches collides or cannot be reached, it is refused as the
Cartesian method refuses it. A refusal at a section's far end names that far end, not the motion's
own start or goal."""
import pytest

import orvalt.robots as catalogue
from orvalt import Environment, Frame, LinearSection, Motion, Planner, Sphere, Trajectory

ALWAYS, NEVER = LinearSection.Approximation.Always, LinearSection.Approximation.Never

UR20_START = [-2.335780131825662, -1.945708387846467, -3.54310209045937, -0.2719283918902306, -0.4483858653874728,
              2.5818457606891676]
UR20_GOAL = [0.14419276546277615, 1.0577770310373282, -0.0017103960651441597, 1.2248434785282731, -0.321725865520391,
             -1.6726162425982467]
CRX_START = [0.69504970253395526, 2.0924593379771799, -0.75556821294895415, 1.2138712785291255, -1.1978249452868945,
             1.8946533767843827]
RIZON_START = [-0.50074307950148045, -1.2764574663684427, -1.7419652433990787, 0.57106943428619883,
               -1.9100102124943381, -0.035004378267114944, -0.17690933512144616]


def retraction_plan(name, start, goal, length, method):
    robot = getattr(catalogue, name)()
    motion = Motion(robot, start, goal)
    motion.linear_retraction = LinearSection(Frame.from_translation(0, 0, -length), approximation=method,
                                             smooth_transition=False)
    planner = Planner(robot)
    planner.set_seed(7)
    return planner.plan(motion)


# The nearest far-end solution of each collides (the UR20's start is in self-collision too) or the
# line cannot be followed to it; a free solution in another branch lies a radian and more away.
@pytest.mark.parametrize("name, start, goal, length, code, far_end_named", [
    ("UniversalUR20", UR20_START, UR20_GOAL, 0.002, -204, True),
    ("FanucCRX30iA", CRX_START, [CRX_START[0] + 0.5] + CRX_START[1:], 0.05, -201, False),
    ("FlexivRizon10", RIZON_START, [RIZON_START[0] + 0.5] + RIZON_START[1:], 0.05, -201, False),
], ids=["UR20", "CRX-30iA", "Rizon 10"])
def test_a_far_end_only_another_branch_reaches_is_refused_as_by_the_cartesian_method(name, start, goal, length, code,
                                                                                   far_end_named):
    joint_space = retraction_plan(name, start, goal, length, ALWAYS)
    cartesian = retraction_plan(name, start, goal, length, NEVER)
    assert not isinstance(joint_space, Trajectory), "joined two branches of solutions"
    assert (joint_space.code, joint_space.description) == (cartesian.code, cartesian.description)
    assert joint_space.code == code
    assert joint_space.description.startswith("The far end of the linear retraction at joint position [") == \
        far_end_named, joint_space.description


@pytest.mark.parametrize("method", [NEVER, ALWAYS], ids=["Cartesian", "joint-space"])
def test_a_far_end_in_collision_is_named_as_the_far_end(method):
    robot = catalogue.UniversalUR10e()
    start = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
    goal = [0.5, -1.2, 1.4, -1.8, -1.57, 0.0]
    back = Frame.from_translation(0, 0, -0.08)
    environment = Environment(robot)
    environment.add_obstacle("ball", Sphere(0.02), robot.calculate_tcp(goal) * back)
    approaching = Motion(robot, start, goal)
    approaching.linear_approach = LinearSection(back, approximation=method)
    retracting = Motion(robot, goal, start)
    retracting.linear_retraction = LinearSection(back, approximation=method)
    for motion, far_end in ((approaching, "The far end of the linear approach"),
                            (retracting, "The far end of the linear retraction")):
        result = Planner(environment).plan(motion)
        assert not isinstance(result, Trajectory)
        assert result.code == -204
        assert result.description == (
            f"{far_end} at joint position [0.4999, -1.222, 1.289, -1.667, -1.57, -7.078e-05] is in collision "
            "due to obstacles 'wrist3' and 'ball'. ")
