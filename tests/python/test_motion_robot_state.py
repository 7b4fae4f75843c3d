"""A motion keeps a copy of its robot: it plans with the robot's limits and tools as they are when
it is planned, not as they were when it was built."""
import pytest

from orvalt import (BimanualMotion, Box, Environment, Frame, LinearMotion, LinearPath, LowLevelMotion, Motion, Path,
                    PathFollowingMotion, Planner, PlanningError, Trajectory, Waypoint)
from orvalt.robots import ABBYuMiIRB14000, UniversalUR10e

QA = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
QB = [1.2, -1.0, 1.2, -1.6, -1.57, 0.4]
SLOW = 0.1


def peak_velocity(trajectory):
    return max(max(abs(v) for v in velocities) for velocities in trajectory.velocities)


def low_level(robot):
    motion = LowLevelMotion(robot)
    motion.start = Waypoint(QA)
    motion.goal = Waypoint(QB)
    return motion


def path_following(robot):
    tcp = robot.calculate_tcp(QA)
    motion = PathFollowingMotion("line", robot, Path(LinearPath(tcp, tcp * Frame.from_translation(0.0, 0.0, 0.1))),
                                 0.5)
    motion.reference_config = QA
    return motion


@pytest.mark.parametrize("build", [
    lambda r: Motion(r, QA, QB),
    lambda r: LinearMotion(r, QA, r.calculate_tcp(QA) * Frame.from_translation(0.0, 0.0, 0.1)),
    low_level,
    path_following,
    lambda r: [Motion(r, QA, QB), Motion(r, QB, QA)],
], ids=["motion", "linear", "low-level", "path-following", "sequence"])
def test_limits_lowered_after_the_motion_was_built_are_kept(build):
    robot = UniversalUR10e()
    planner = Planner(Environment(robot))
    motion = build(robot)
    robot.max_velocity = [SLOW] * 6
    planned = planner.plan(motion)
    trajectories = planned if isinstance(planned, list) else [planned]
    for trajectory in trajectories:
        assert isinstance(trajectory, Trajectory), trajectory
        assert peak_velocity(trajectory) <= SLOW * (1 + 1e-6)


def test_bimanual_motion_keeps_limits_lowered_afterwards():
    y = ABBYuMiIRB14000()
    planner = Planner(Environment(y))
    qa = [0.0, -1.3, 0.0, 0.3, 0.0, 0.6, 0.0]
    qb = [0.4, -1.2, 0.2, 0.4, 0.1, 0.5, 0.2]
    motion = BimanualMotion(y, {y.left: qa, y.right: qa}, {y.left: qb, y.right: qa})
    y.left.max_velocity = [SLOW] * 7
    trajectory = planner.plan(motion)
    assert isinstance(trajectory, Trajectory), trajectory
    assert max(max(abs(v) for v in vs[:7]) for vs in trajectory.velocities) <= SLOW * (1 + 1e-6)


def test_limits_changed_through_the_motion_still_count():
    robot = UniversalUR10e()
    planner = Planner(Environment(robot))
    motion = Motion(robot, QA, QB)
    motion.robot.max_velocity = [SLOW] * 6
    assert peak_velocity(planner.plan(motion)) <= SLOW * (1 + 1e-6)


def test_a_tool_mounted_afterwards_is_checked_from_the_first_sample():
    robot = UniversalUR10e()
    environment = Environment(robot)
    planner = Planner(environment)
    motion = Motion(robot, QA, QB)
    tcp = robot.calculate_tcp(QA)
    environment.add_obstacle(Box(0.05, 0.05, 0.05), tcp * Frame.from_translation(0, 0, 0.3))
    assert isinstance(planner.plan(Motion(robot, QA, QB)), Trajectory)
    robot.end_effector = Box(0.1, 0.1, 0.7)
    assert environment.check_collision(QA)
    refused = planner.plan(motion)
    assert isinstance(refused, PlanningError) and refused.code == PlanningError.Collision.code, refused
    assert refused.description.startswith("Start state")


# Per limit vector of a UR10e: the robot's value when the motion is built, the value written
# through the motion, and the robot's value after a change down and one up, as factors of the
# nominal limits or as the positions that decide whether the start and goal lie within them.
TWO_PI = 6.283185307179586
LIMITS = {
    "max_velocity": ("factors", 0.5, [0.2, 0.6] * 3, 0.4, 1.0),
    "max_acceleration": ("factors", 0.5, [0.2, 0.6] * 3, 0.4, 1.0),
    "max_jerk": ("factors", 0.5, [0.2, 0.6] * 3, 0.4, 1.0),
    # The goal's joint 6 stands at 0.4: beyond the limit at 0.35 and 0.3, within it at 0.5.
    "max_position": ("positions", [TWO_PI] * 5 + [0.35], [TWO_PI] * 5 + [0.5], [TWO_PI] * 5 + [0.3], [TWO_PI] * 6),
    # The start's joint 2 stands at -1.2: beyond the limit at -1.15 and -1.1, within it at -1.25.
    "min_position": ("positions", [-TWO_PI, -1.15] + [-TWO_PI] * 4, [-TWO_PI, -1.25] + [-TWO_PI] * 4,
                     [-TWO_PI] * 6, [-TWO_PI, -1.1] + [-TWO_PI] * 4),
}
SPEEDS = {"built": 0.5, "written": 0.3, "lower": 0.25, "raise": 1.0}


def nominal(name):
    full = UniversalUR10e()
    return getattr(full, name)


def value_of(name, stage):
    kind, built, written, lower, higher = LIMITS[name]
    value = {"built": built, "written": written, "lower": lower, "raise": higher}[stage]
    if kind == "positions":
        return list(value)
    factors = value if isinstance(value, list) else [value] * 6
    return [f * n for f, n in zip(factors, nominal(name))]


def set_built(robot, written, changed):
    """The robot as the motion is built: at half speed, and with the position limits that the case
    writes or changes at values that refuse the start or goal."""
    robot.set_speed(SPEEDS["built"])
    for name in ("max_position", "min_position"):
        if name in (written, changed):
            set_limit(robot, name, "built")


def set_limit(robot, name, stage):
    """Writes one limit vector, or the speed for "set_speed", at the stage's value."""
    if name == "set_speed":
        robot.set_speed(SPEEDS[stage])
    else:
        setattr(robot, name, value_of(name, stage))


def tighter(name, written, now):
    pick = max if name == "min_position" else min
    return [pick(w, n) for w, n in zip(written, now)]


def expected_limits(written, changed, direction):
    """Each vector the plan keeps to: the robot's now where nothing was written through the motion,
    else the tighter of what was written and the robot's now, joint by joint."""
    robot = UniversalUR10e()
    set_built(robot, written, changed)
    copy = UniversalUR10e()
    set_built(copy, written, changed)
    set_limit(robot, changed, direction)
    now = {name: getattr(robot, name) for name in LIMITS}
    set_limit(copy, written, "written")
    written_names = ["max_velocity", "max_acceleration", "max_jerk"] if written == "set_speed" else [written]
    return {name: tighter(name, getattr(copy, name), now[name]) if name in written_names else now[name]
            for name in LIMITS}


def linear(robot):
    return LinearMotion(robot, QA, robot.calculate_tcp(QA) * Frame.from_translation(0.0, 0.0, 0.1))


KINDS = {
    "motion": lambda r: Motion(r, QA, QB),
    "linear": linear,
    "low-level": low_level,
    "path-following": path_following,
    "sequence": lambda r: [Motion(r, QA, QB), Motion(r, QB, QA)],
    "named": lambda r: Motion("named", r, QA, QB),
}


def plan_kind(planner, kind, motion):
    if kind == "named":
        planner.add_motion(motion)
        return planner.plan("named")
    return planner.plan(motion)


def robot_of(motion):
    return motion[0].robot if isinstance(motion, list) else motion.robot


def same_outcome(planned, expected):
    planned = planned if isinstance(planned, list) else [planned]
    expected = expected if isinstance(expected, list) else [expected]
    assert len(planned) == len(expected)
    for got, want in zip(planned, expected):
        assert isinstance(got, Trajectory) == isinstance(want, Trajectory), (got, want)
        if not isinstance(want, Trajectory):
            assert got.code == want.code
            continue
        assert got.duration == pytest.approx(want.duration, rel=1e-9, abs=1e-12)
        for k in range(11):
            t = want.duration * k / 10
            assert list(got.at_time(t)[0]) == pytest.approx(list(want.at_time(t)[0]), abs=1e-9)


@pytest.mark.parametrize("direction", ["lower", "raise"])
@pytest.mark.parametrize("changed", list(LIMITS) + ["set_speed"])
@pytest.mark.parametrize("written", list(LIMITS) + ["set_speed"])
@pytest.mark.parametrize("kind", list(KINDS))
def test_a_limit_written_through_the_motion_plans_as_the_tighter_of_it_and_the_robot_now(kind, written, changed,
                                                                                       direction):
    """Whatever limit of the robot changes later, up or down, a vector written through the motion
    plans as the tighter of it and the robot's own now, joint by joint, and every other vector as the
    robot's now; judged against a fresh robot given those limits, and from the samples."""
    robot = UniversalUR10e()
    set_built(robot, written, changed)
    planner = Planner(Environment(robot))
    motion = KINDS[kind](robot)
    for built in (motion if isinstance(motion, list) else [motion]):
        set_limit(built.robot, written, "written")
    set_limit(robot, changed, direction)
    planned = plan_kind(planner, kind, motion)

    limits = expected_limits(written, changed, direction)
    reference = UniversalUR10e()
    for name, value in limits.items():
        setattr(reference, name, value)
    same_outcome(planned, plan_kind(Planner(Environment(reference)), kind, KINDS[kind](reference)))
    for trajectory in planned if isinstance(planned, list) else [planned]:
        if not isinstance(trajectory, Trajectory):
            continue
        for v in trajectory.velocities:
            for j in range(6):
                assert abs(v[j]) <= limits["max_velocity"][j] * (1 + 1e-6)


@pytest.mark.parametrize("direction", ["lower", "raise"])
@pytest.mark.parametrize("changed", ["max_velocity", "max_acceleration", "set_speed"])
def test_a_bimanual_motion_keeps_per_arm_what_was_written_through_it(changed, direction):
    """The left arm's velocity written through the motion plans as the tighter of it and the arm's
    now; the right arm, written nowhere, follows the robot."""
    qa = [0.0, -1.3, 0.0, 0.3, 0.0, 0.6, 0.0]
    qb = [0.4, -1.2, 0.2, 0.4, 0.1, 0.5, 0.2]
    factor = {"lower": 0.25, "raise": 1.0}[direction]

    def change(y):
        if changed == "set_speed":
            y.set_speed(factor)
        else:
            for arm in (y.left, y.right):
                setattr(arm, changed, [v * factor for v in getattr(ABBYuMiIRB14000().left, changed)])

    def motion_of(y):
        return BimanualMotion(y, {y.left: qa, y.right: qa}, {y.left: qb, y.right: qb})

    y = ABBYuMiIRB14000()
    planner = Planner(Environment(y))
    y.set_speed(0.5)
    motion = motion_of(y)
    written = [v * f for v, f in zip(ABBYuMiIRB14000().left.max_velocity, [0.2, 0.6] * 3 + [0.2])]
    motion.robot.left.max_velocity = written
    change(y)
    planned = planner.plan(motion)

    reference = ABBYuMiIRB14000()
    reference.set_speed(0.5)
    change(reference)
    reference.left.max_velocity = [min(w, n) for w, n in zip(written, reference.left.max_velocity)]
    assert isinstance(planned, Trajectory), planned
    same_outcome(planned, Planner(Environment(reference)).plan(motion_of(reference)))
