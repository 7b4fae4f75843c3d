"""The arms of a dual-arm robot share its body: the planner and the environment tell which pairs
of its links are checked by one rule, whatever object stands for the robot
or for one of its arms, so one arm plans on its own as the environment checks it."""
import pytest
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


# One arm planned on its own: pairs whose ends, and the straight move between them, the
# environment calls free with the other arm at its zeros.
ONE_ARM_PAIRS = [
    ("left", [-0.8, -1.2, 0.8, 0.4, 0.5, 0.6, 0.3], [-0.75, -1.15, 0.85, 0.45, 0.55, 0.65, 0.35]),
    ("left", [-0.219, -0.532, -0.942, -0.801, -1.708, 0.166, -1.008], [-1.689, 0.137, 0.199, 0.075, -1.908, 1.428, 1.726]),
    ("left", [-1.338, -0.851, 0.782, 0.222, 2.651, 0.077, 1.583], [0.601, -0.909, 0.309, 0.587, 2.103, 0.274, 0.427]),
    ("right", [-1.29, 0.157, 0.931, -0.75, -0.028, 0.142, 0.727], [1.019, -1.319, -1.664, 0.488, -0.408, 0.883, -2.388]),
    ("right", [-0.219, -0.532, -0.942, -0.801, -1.708, 0.166, -1.008], [-1.689, 0.137, 0.199, 0.075, -1.908, 1.428, 1.726]),
]


def straight(start, goal, steps=51):
    return [[a + (b - a) * k / steps for a, b in zip(start, goal)] for k in range(steps + 1)]


def assert_planned_clear(environment, arm, trajectory, start, goal):
    assert isinstance(trajectory, Trajectory), trajectory
    assert all(len(position) == 7 for position in trajectory.positions)
    assert trajectory.positions[0] == start
    assert max(abs(a - b) for a, b in zip(trajectory.positions[-1], goal)) < 1e-9
    for position in trajectory.positions:
        assert not environment.check_collision(arm, position), position


@pytest.mark.parametrize("side, start, goal", ONE_ARM_PAIRS)
def test_one_arm_plans_as_the_environment_checks_it(side, start, goal):
    y = ABBYuMiIRB14000()
    environment = Environment(y, 0.0)
    arm = getattr(y, side)
    assert not any(environment.check_collision(arm, q) for q in straight(start, goal))
    planner = Planner(environment)
    planner.set_seed(3)
    trajectory = planner.plan(Motion("m", arm, start, goal))
    assert_planned_clear(environment, arm, trajectory, start, goal)
    # The planner's copy of the arm left the environment's judgement of the arm as it was.
    assert not environment.check_collision(arm, start)


# The right arm reaching over to the left one: the straight moves below pass through it.
RIGHT_IN_THE_WAY = [-1.28, -0.99, -0.61, 0.14, 2.52, -0.08, 0.88]
AROUND_THE_RIGHT_ARM = [
    ([-0.86, -0.03, -1.48, 0.66, 0.27, -0.51, 1.51], [1.35, -1.25, 1.35, 0.75, -0.88, 0.95, 1.06]),
    ([-0.13, -0.52, -1.48, 0.73, -1.58, -0.0, 1.46], [1.58, -0.78, -0.17, 0.5, -0.07, -0.64, -1.36]),
    ([-0.28, 0.15, -1.01, 0.09, 2.59, -0.86, -0.04], [-1.03, -0.75, -0.85, 0.32, -1.48, 1.41, -1.41]),
]
ON_THE_RIGHT_ARM = [1.44, -1.13, 0.86, -1.17, 0.93, -0.28, -1.31]


def test_one_arm_keeps_clear_of_the_other_arm_where_it_stands():
    y = ABBYuMiIRB14000()
    environment = Environment(y, 0.0)
    planner = Planner(environment)
    planner.set_seed(1)
    environment.update_joint_position(y.right, RIGHT_IN_THE_WAY)
    for start, goal in AROUND_THE_RIGHT_ARM:
        line = straight(start, goal)
        assert any(environment.check_collision(y.left, q) for q in line)
        trajectory = planner.plan(Motion("m", y.left, start, goal))
        assert_planned_clear(environment, y.left, trajectory, start, goal)
        # The right arm stayed where it stands.
        assert any(environment.check_collision(y.left, q) for q in line)

    start = AROUND_THE_RIGHT_ARM[0][0]
    refused = planner.plan(Motion("m", y.left, start, ON_THE_RIGHT_ARM))
    assert isinstance(refused, PlanningError) and refused.code == PlanningError.Collision.code, refused
    assert refused.description.startswith("Goal state"), refused
    # Moved aside, the right arm leaves that goal free.
    environment.update_joint_position(y.right, [0.0] * 7)
    trajectory = planner.plan(Motion("m", y.left, start, ON_THE_RIGHT_ARM))
    assert_planned_clear(environment, y.left, trajectory, start, ON_THE_RIGHT_ARM)
