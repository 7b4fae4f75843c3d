import pytest

from orvalt import (BimanualMotion, Box, CartesianWaypoint, Environment, Frame, LinearSection,
                    MultiRobotLinearSection, MultiRobotPoint, OrvaltError, Planner, PlanningError, Trajectory)
from orvalt.robots import ABBYuMiIRB14000, DualArm, UniversalUR5e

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
    # Keyed by name, the second section of one name would replace the first.
    with pytest.raises(OrvaltError, match="Two robots of the MultiRobotLinearSection are named 'left'"):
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


def test_goals_without_a_free_solution_are_returned(arms):
    left, right = arms
    dual = DualArm(left, right)
    environment = Environment(dual)
    planner = Planner(environment)
    unreachable = BimanualMotion(dual, {left: Q, right: Q},
                                 {left: CartesianWaypoint(Frame.from_translation(5, 5, 5)), right: Q})
    assert planner.plan(unreachable).code == PlanningError.InverseKinematics.code
    boxed = left.calculate_tcp([0.6] + Q[1:])
    environment.add_obstacle(Box(0.2, 0.2, 0.2), Frame.from_translation(*boxed.translation))
    inside = BimanualMotion(dual, {left: Q, right: Q}, {left: CartesianWaypoint(boxed), right: Q})
    assert planner.plan(inside).code == PlanningError.Collision.code
    colliding_start = BimanualMotion(dual, {left: [0.6] + Q[1:], right: Q}, {left: Q, right: Q})
    failed = planner.plan(colliding_start)
    assert failed.code == PlanningError.Collision.code and failed.description.startswith("Start state")


def test_joint_lists_of_the_wrong_length_are_returned():
    y = ABBYuMiIRB14000()
    ok = [0.0, -1.0, 0.0, 0.5, 0.0, 0.5, 0.0]
    planner = Planner(y)
    for start, goal in (({y.left: [], y.right: []}, {y.left: ok, y.right: ok}),
                        ({y.left: ok, y.right: ok}, {y.left: ok[:3], y.right: ok[:3]})):
        failed = planner.plan(BimanualMotion(y, start, goal))
        assert isinstance(failed, PlanningError) and failed.code == PlanningError.DegreesOfFreedom.code, failed
        assert f"of the arm '{y.left.name}'" in failed.description
    m = BimanualMotion(y, {y.left: ok, y.right: ok}, {y.left: ok, y.right: ok})
    m.waypoints = [{y.left: [], y.right: []}]
    assert planner.plan(m).code == PlanningError.DegreesOfFreedom.code


def test_arms_of_one_name_are_refused():
    l, r = UniversalUR5e(), UniversalUR5e()
    home = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
    goal = [0.3] + home[1:]
    with pytest.raises(OrvaltError, match="Two robots of the MultiRobotPoint are named"):
        MultiRobotPoint({l: home, r: home})
    # The dictionaries cannot tell the arms apart, so no form of the motion takes them.
    with pytest.raises(TypeError):
        BimanualMotion(l, r, {l: home, r: home}, {l: goal, r: goal})
    # Once the dual arm has given its arms names of their own, the same request plans.
    dual = DualArm(l, r)
    assert l.name != r.name
    r.base = Frame.from_translation(0.0, 0.8, 0.0)
    planned = Planner(Environment(dual)).plan(BimanualMotion(dual, {l: home, r: home}, {l: goal, r: goal}))
    assert isinstance(planned, Trajectory) and planned.duration > 0.0
    assert planned.back().position == pytest.approx(goal + goal)
    unknown = BimanualMotion(dual, {l: home, r: home}, {l: goal, r: goal})
    unknown.goal = MultiRobotPoint({UniversalUR5e(): goal})
    failed = Planner(Environment(dual)).plan(unknown)
    assert failed.code == PlanningError.NotSupported.code and "neither arm" in failed.description
