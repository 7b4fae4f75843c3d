"""The arms of a dual-arm robot share its body: the planner and the environment tell which pairs
of its links are checked by one rule, whatever object stands for the robot."""
from orvalt import BimanualMotion, Environment, Motion, Planner, PlanningError, Trajectory
from orvalt.robots import ABBYuMiIRB14000

QA = [0.0, -1.3, 0.0, 0.3, 0.0, 0.6, 0.0]
QB = [0.5, -1.0, 0.3, 0.2, -0.2, 0.8, 0.4]
COLLIDING = [-1.54, -0.73, -0.76, -0.01, 1.27, -1.28, -3.89, 1.98, -1.66, -1.56, 1.38, -0.3, 1.76, -0.19]


def test_a_bimanual_motion_between_free_states_plans():
    y = ABBYuMiIRB14000()
    environment = Environment(y)
    assert not environment.check_collision(y, QA + QA) and not environment.check_collision(y, QB + QA)
    planner = Planner(environment)
    planner.set_seed(7)
    trajectory = planner.plan(BimanualMotion(y, {y.left: QA, y.right: QA}, {y.left: QB, y.right: QA}))
    assert isinstance(trajectory, Trajectory), trajectory
    assert trajectory.positions[0] == QA + QA
    assert max(abs(a - b) for a, b in zip(trajectory.positions[-1], QB + QA)) < 1e-9
    for position in trajectory.positions[::10]:
        assert not environment.check_collision(y, position)
    # Planned with the motion's copy of the robot, the environment still judges the robot itself alike.
    assert not environment.check_collision(y, QA + QA)
    back = planner.plan(Motion(y, QB + QA, QA + QA))
    assert isinstance(back, Trajectory), back
    assert not environment.check_collision(y, QA + QA)


def test_a_colliding_state_is_refused_by_both():
    y = ABBYuMiIRB14000()
    environment = Environment(y)
    assert environment.check_collision(y, COLLIDING)
    start = {y.left: COLLIDING[:7], y.right: COLLIDING[7:]}
    for motion in (BimanualMotion(y, start, {y.left: QA, y.right: QA}), Motion(y, COLLIDING, QA + QA)):
        refused = Planner(environment).plan(motion)
        assert isinstance(refused, PlanningError) and refused.code == PlanningError.Collision.code, refused
        assert refused.description.startswith("Start state")
