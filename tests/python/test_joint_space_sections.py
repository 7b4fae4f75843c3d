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


def section_only(trajectory):
    """The samples of a trajectory up to the first junction: the linear retraction."""
    times = list(trajectory.times)
    end = next(i for i in range(1, len(times)) if times[i] <= times[i - 1] + 1e-12)
    return trajectory.positions[:end]


# Beside its wrist singularity a GP12's 1 cm retraction at rest, straight in joint space, drove the
# tool 18.5 mm behind its start before it came back to its far end; the Cartesian method refuses it.
def test_a_section_that_would_run_behind_its_start_by_more_than_its_length_is_refused():
    import random
    robot = catalogue.YaskawaGP12()
    random.seed(11)
    draw = [random.uniform(lo, hi) * 0.6 + 0.2 * (lo + hi) for lo, hi in zip(robot.min_position, robot.max_position)]
    goal = [random.uniform(lo, hi) * 0.6 + 0.2 * (lo + hi) for lo, hi in zip(robot.min_position, robot.max_position)]
    motion = Motion(robot, draw, goal)
    motion.linear_retraction = LinearSection(Frame.from_translation(0, 0, -0.01), approximation=ALWAYS,
                                             smooth_transition=False)
    refused = Planner(robot).plan(motion)
    assert not isinstance(refused, Trajectory), "ran behind its start"
    assert refused.code == -201
    assert refused.description.startswith("The linear retraction in joint space would take the tool 0.01")
    assert refused.description.endswith(" m behind its start, further than its length of 0.01 m."), \
        refused.description


# A 0.2 rad turn of a UR10e's tool beside its wrist singularity swung the tool 0.65 m from its point.
# A turn the arm makes away from singularities keeps it within a few millimetres.
@pytest.mark.parametrize("start, refused", [
    ([0.05, -1.15, 0.37, 0.83, 0.34, 1.25], True),
    ([0.0, -1.2, 1.4, -1.8, -1.57, 0.0], False),
], ids=["beside the wrist singularity", "away from singularities"])
def test_a_turn_keeps_the_tool_within_its_bound_or_is_refused(start, refused):
    robot = catalogue.UniversalUR10e()
    motion = Motion(robot, start, [0.5, -1.2, 1.4, -1.8, -1.57, 0.0])
    motion.linear_retraction = LinearSection(Frame.from_euler(0, 0, 0, 0.2, 0, 0), 1.0, ALWAYS, False)
    planned = Planner(Environment(robot)).plan(motion)
    if refused:
        assert not isinstance(planned, Trajectory), "swung the tool away from its point"
        assert planned.code == -201
        assert planned.description.endswith(" m from its point, further than the 0.02 m that its turn of 0.2 rad "
                                            "allows. Try a Cartesian section (approximation Never), or a start "
                                            "away from the wrist singularity."), planned.description
        return
    assert isinstance(planned, Trajectory), planned.description
    point = robot.calculate_tcp(start).translation
    furthest = max(sum((a - b) ** 2 for a, b in zip(robot.calculate_tcp(list(q)).translation, point)) ** 0.5
                   for q in section_only(planned))
    assert furthest <= 0.02
