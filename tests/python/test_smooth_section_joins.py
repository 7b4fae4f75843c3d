"""A smooth linear section hands the rest of the motion a state that it can take: where a motion
with its retraction and approach at rest plans, the same motion with smooth sections plans too, and
a refusal never names a state that the caller did not give."""
import random

import pytest

import orvalt.robots
from orvalt import Frame, LinearSection, Motion, Planner, PlanningError

#: Draws of the seeded table below, per arm, whose smooth sections once handed on a joining state
#: beyond what the jerk limits can reach or leave (the approach's, and the GP12's retraction's),
#: or one from which no path was found.
DRAWS = [
    ("ABBIRB1200590", 19),
    ("ABBIRB1200770", 17),
    ("ABBIRB1200770", 32),
    ("ABBIRB130010115", 17),
    ("ABBIRB1300714", 17),
    ("FanucM20iB25", 23),
    ("KinovaGen37DoF", 23),
    ("KukaIiwa7", 5),
    ("KukaIiwa7", 17),
    ("KukaKR70R2100", 32),
    ("MecademicMeca500", 6),
    ("MecademicMeca500", 16),
    ("MecademicMeca500", 35),
    ("YaskawaGP12", 27),
    ("YaskawaGP50", 39),
    ("UniversalUR5e", 4),
    ("FrankaPanda", 0),
]


def draw(robot, index):
    """Start, goal and section offset of the seeded table's draw `index` for `robot`."""
    random.seed(11)
    lo, hi = robot.min_position, robot.max_position
    for _ in range(index + 1):
        start = [random.uniform(l, h) * 0.7 + 0.15 * (l + h) for l, h in zip(lo, hi)]
        goal = [random.uniform(l, h) * 0.7 + 0.15 * (l + h) for l, h in zip(lo, hi)]
        offset = Frame.from_translation(random.uniform(-0.1, 0.1), random.uniform(-0.1, 0.1), -0.1)
    return start, goal, offset


def plan(robot, start, goal, offset, smooth):
    planner = Planner(robot)
    planner.set_seed(7)
    motion = Motion(robot, start, goal)
    motion.linear_retraction = LinearSection(offset, smooth_transition=smooth)
    motion.linear_approach = LinearSection(offset, smooth_transition=smooth)
    return planner.plan(motion)


@pytest.mark.parametrize("name, index", DRAWS, ids=[f"{name}-{index}" for name, index in DRAWS])
def test_smooth_sections_plan_wherever_sections_at_rest_plan(name, index):
    robot = getattr(orvalt.robots, name)()
    start, goal, offset = draw(robot, index)
    at_rest = plan(robot, start, goal, offset, False)
    assert not isinstance(at_rest, PlanningError), at_rest.description
    smooth = plan(robot, start, goal, offset, True)
    assert not isinstance(smooth, PlanningError), smooth.description
    assert max(abs(p - q) for p, q in zip(smooth.positions[0], start)) < 1e-6
    assert max(abs(p - q) for p, q in zip(smooth.positions[-1], goal)) < 1e-6
