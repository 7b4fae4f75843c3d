import pytest

from orvalt import (BimanualMotion, Environment, Frame, LinearSection, MultiRobotLinearSection, MultiRobotPoint,
                    Planner, PlanningError, Trajectory)
from orvalt.robots import DualArm, UniversalUR5e

Q = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]


@pytest.fixture
def arms():
    left, right = UniversalUR5e(), UniversalUR5e()
    left.name, right.name = "left", "right"
    right.base = Frame.from_translation(0.0, 0.8, 0.0)
    return left, right


def test_multi_robot_linear_section(arms):
    left, right = arms
    MultiRobotLinearSection({})
    other = UniversalUR5e()
    other.name = "left"
    MultiRobotLinearSection({left: LinearSection(Frame()), other: LinearSection(Frame())})
    with pytest.raises(TypeError):
        MultiRobotLinearSection({"left": LinearSection(Frame())})


def test_forms_and_defaults(arms):
    left, right = arms
    m = BimanualMotion(left, right, {left: Q, right: Q}, {left: Q, right: Q})
    assert m.name == "" and isinstance(m.robot, DualArm)
    assert m.robot.left is not left and m.robot.left.model == left.model and type(m.robot.right) is type(right)
    assert (m.is_coordinated, m.leader_arm, m.waypoints, m.linear_retraction, m.linear_approach) == (
        False, None, [], None, None)
    named = BimanualMotion("pair", left, right, {left: Q}, {left: Q})
    assert named.name == "pair"
    assert BimanualMotion(None, {left: Q}, {left: Q}).robot is None
    dual = DualArm(UniversalUR5e(), UniversalUR5e())
    assert BimanualMotion("d", dual, {left: Q}, {left: Q}).robot is not dual
    for args in ((None, right, {left: Q}, {left: Q}), (left, None, {left: Q}, {left: Q}),
                 (left, right, {"left": Q}, {left: Q}), (left, right, None, {left: Q}), (dual, right, {}, {})):
        with pytest.raises(TypeError):
            BimanualMotion(*args)


def test_attributes(arms):
    left, right = arms
    m = BimanualMotion(left, right, {left: Q, right: Q}, {left: Q, right: Q})
    point = MultiRobotPoint({left: Q})
    m.start = point
    m.waypoints = [{left: Q, right: Q}]
    assert len(m.waypoints) == 1 and isinstance(m.waypoints[0], MultiRobotPoint)
    m.linear_approach = {left: LinearSection(Frame.from_translation(0, 0, -0.05))}
    assert isinstance(m.linear_approach, MultiRobotLinearSection)
    m.linear_approach = None
    assert m.linear_approach is None
    m.leader_arm = right
    assert m.leader_arm is right
    m.leader_arm = None
    assert m.leader_arm is None
    with pytest.raises(TypeError):
        m.start = None


def test_planning_both_arms(arms):
    left, right = arms
    dual = DualArm(left, right)
    planner = Planner(Environment(dual))
    goal = [0.3] + Q[1:]
    motion = BimanualMotion(dual, {left: Q, right: Q}, {left: goal, right: Q})
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    assert len(result.back().position) == 12 and result.back().position[:6] == pytest.approx(goal)
    outside = BimanualMotion(dual, {left: Q, right: Q}, {left: [100.0] + Q[1:], right: Q})
    assert isinstance(planner.plan(outside), PlanningError)
