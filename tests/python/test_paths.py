import math

import pytest

from orvalt import (CircularPath, Environment, Frame, LinearPath, Path, PathFollowingMotion, Planner, PlanningError,
                    Trajectory)
from orvalt.exceptions import OrvaltError
from orvalt.robots import DualArm, FrankaPanda, KinovaGen37DoF, KukaIiwa7, UniversalUR10e


def line(length=1.0):
    return LinearPath(Frame.from_translation(0.0, 0.0, 0.0), Frame.from_translation(length, 0.0, 0.0))


def test_empty_path():
    assert "Default constructor" in Path.__init__.__doc__
    path = Path()
    assert (path.length, path.segments, path.sample_positions(1.0, 0.1)) == (0.0, [], [])
    with pytest.raises(OrvaltError, match="no segments"):
        path.position(0.0)


def test_segments_are_shared_and_lengths_kept():
    a, b = line(), line(2.0)
    path = Path(a)
    assert path.length == 1.0 and path.segments[0] is a
    assert path.position(0.5).translation == pytest.approx([0.5, 0.0, 0.0])
    assert path.position(5.0).translation == pytest.approx([1.0, 0.0, 0.0])
    total = Path(a) + b
    assert [s is x for s, x in zip(total.segments, (a, b))] == [True, True] and total.length == 3.0
    same = path
    path += path
    assert path is same and path.length == 2.0 and len(path.segments) == 2
    a.goal = Frame.from_translation(0.0, 2.0, 0.0)
    assert Path(a).length == 2.0 and Path(a).position(2.0).translation == pytest.approx([0.0, 2.0, 0.0])
    with pytest.raises(TypeError):
        path + 1


def test_circular_paths():
    start = Frame.from_translation(1.0, 0.0, 0.0)
    quarter = CircularPath(start, Frame.from_translation(0.0, 1.0, 0.0), [0.0, 0.0, 0.0])
    assert quarter.theta == pytest.approx(math.pi / 2) and quarter.keep_tool_to_surface_orientation
    arc = CircularPath(start, math.pi, [0.0, 0.0, 0.0], [0.0, 0.0, 1.0], False)
    assert arc.center == [0.0, 0.0, 0.0] and Path(arc).length == pytest.approx(math.pi)
    with pytest.raises(TypeError):
        arc.center = [0.0, 0.0]


def test_from_waypoints_and_sampling():
    frames = [Frame.from_translation(x, 0.0, 0.0) for x in (0.0, 1.0)]
    assert [type(s) for s in Path.from_waypoints(frames).segments] == [LinearPath]
    assert Path.from_waypoints(frames[:1]).segments == [] and Path.from_waypoints([]).segments == []
    samples = Path(line()).sample_positions(0.5, 0.25)
    assert len(samples) == 9 and samples[-1].translation == pytest.approx([1.0, 0.0, 0.0])


@pytest.mark.parametrize("velocity, delta_time", [(0.0, 0.1), (-1.0, 0.1), (math.inf, 0.1), (math.nan, 0.1),
                                                  (1.0, 0.0), (1.0, math.nan), (1.0, -math.inf)])
def test_sampling_refuses_bad_speeds(velocity, delta_time):
    for path in (Path(), Path(line())):
        with pytest.raises(ValueError):
            path.sample_positions(velocity, delta_time)


def test_path_following_motion():
    arm = UniversalUR10e()
    segment = line()
    m = PathFollowingMotion(segment)
    assert (m.name, m.robot, m.velocity, m.feasible_velocity, m.soft_failure, m.check_collision,
            m.reference_config) == ("", None, 50.0, 50.0, True, True, None)
    assert m.path.segments[0] is segment
    assert PathFollowingMotion(None, segment, 0.1).robot is None
    named = PathFollowingMotion("n", arm, segment, 0.1)
    assert named.robot is not arm and type(named.robot_arm()) is UniversalUR10e
    named.robot = arm
    assert named.robot is arm
    assert PathFollowingMotion(segment).robot_arm() is None
    assert PathFollowingMotion(DualArm(UniversalUR10e(), UniversalUR10e()), segment).robot_arm() is None
    m.path += Path(line())
    assert m.path.length == 2.0
    m.velocity = 1.0
    assert m.feasible_velocity == 50.0
    m.reference_config = [0.0] * 6
    m.reference_config = None
    assert m.reference_config is None
    with pytest.raises(TypeError):
        m.path = None


def test_planning_a_path():
    arm = UniversalUR10e()
    q = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
    tcp = arm.calculate_tcp(q)
    planner = Planner(Environment(arm))
    motion = PathFollowingMotion(arm, LinearPath(tcp, tcp * Frame.from_translation(0.1, 0.0, 0.0)), 0.05)
    motion.reference_config = q
    trajectory = planner.plan(motion)
    assert isinstance(trajectory, Trajectory), trajectory
    assert arm.calculate_tcp(trajectory.back().position).translation == pytest.approx(
        (tcp * Frame.from_translation(0.1, 0.0, 0.0)).translation, abs=1e-4)


def test_a_path_shorter_than_one_control_period_at_the_default_velocity_is_refused():
    arm = UniversalUR10e()
    q = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
    tcp = arm.calculate_tcp(q)
    planner = Planner(Environment(arm))  # a 2 ms control period
    short = LinearPath(tcp, tcp * Frame.from_translation(0.09, 0.0, 0.0))
    refused = planner.plan(PathFollowingMotion(arm, short))  # 50 m/s: 10 cm per period
    assert isinstance(refused, PlanningError)
    assert refused.description == "The path must contain at least two waypoints."
    motion = PathFollowingMotion(arm, short, 0.05)
    motion.reference_config = q
    assert isinstance(planner.plan(motion), Trajectory)


# The seven-axis arms whose limits hold this position.
@pytest.mark.parametrize("model", [FrankaPanda, KukaIiwa7, KinovaGen37DoF])
def test_seven_axis_arms_follow_a_path_without_a_reference(model):
    # The Panda's limits exclude all joints 0, where the tracking starts without a reference_config.
    arm = model()
    q = [0.0, -0.5, 0.0, -2.0, 0.0, 1.6, 0.0]
    tcp = arm.calculate_tcp(q)
    end = tcp * Frame.from_translation(0.05, 0.0, 0.0)
    trajectory = Planner(Environment(arm)).plan(PathFollowingMotion(arm, Path(LinearPath(tcp, end)), 0.05))
    assert isinstance(trajectory, Trajectory), trajectory
    assert arm.calculate_tcp(trajectory.back().position).translation == pytest.approx(end.translation, abs=1e-6)


def test_circular_path_normal_is_a_unit_axis():
    # Used as given, the normal of length 2 swept the arc out to 2.5 m from its centre.
    path = Path(CircularPath(Frame(1, 0, 0), math.pi / 2, [0, 0, 0], [0, 0, 2], False))
    assert path.length == pytest.approx(math.pi / 2) and path.segments[0].normal == [0.0, 0.0, 1.0]
    poses = path.sample_positions(0.01, 0.1)
    assert len(poses) == 1571
    assert max(abs(math.hypot(*p.translation) - 1.0) for p in poses) < 1e-12
    steps = [math.dist(a.translation, b.translation) for a, b in zip(poses, poses[1:])]
    assert max(steps) == pytest.approx(min(steps)) and max(steps) == pytest.approx(path.length / 1570, rel=1e-6)


def test_circular_path_negative_angle_sweeps_back_and_bad_values_are_refused():
    back = CircularPath(Frame(1, 0, 0), -math.pi / 2, [0, 0, 0], [0, 0, 1], False)
    assert (back.theta, back.normal) == (pytest.approx(math.pi / 2), [0.0, 0.0, -1.0])
    assert Path(back).length == pytest.approx(math.pi / 2)
    assert Path(back).position(10.0).translation == pytest.approx([0.0, 1.0, 0.0], abs=1e-12)
    for theta, normal, message in [(1.0, [0, 0, 0], "normal"), (1.0, [math.nan, 0, 1], "normal"),
                                   (math.nan, [0, 0, 1], "angle 'nan'"), (math.inf, [0, 0, 1], "angle 'inf'")]:
        with pytest.raises(OrvaltError, match=message):
            CircularPath(Frame(1, 0, 0), theta, [0, 0, 0], normal, False)
    with pytest.raises(OrvaltError, match="normal"):
        back.normal = [0, 0, 0]
    assert back.normal == [0.0, 0.0, -1.0]


def test_length_follows_edited_segments():
    a = line()
    arc = CircularPath(Frame(1, 0, 0), math.pi / 2, [0, 0, 0], [0, 0, 1], False)
    path = Path(a) + arc
    a.goal = Frame.from_translation(2.0, 0.0, 0.0)
    assert path.length == pytest.approx(2.0 + math.pi / 2)
    arc.theta = math.pi
    arc.normal = [0, 0, 3]
    assert arc.normal == [0.0, 0.0, 1.0] and path.length == pytest.approx(2.0 + math.pi)
    arc.start = Frame(2, 0, 0)
    assert path.length == pytest.approx(2.0 + 2 * math.pi)
    # Sampled at the requested speed along the new length.
    poses = Path(a).sample_positions(1.0, 0.1)
    assert len(poses) == 21 and poses[1].translation == pytest.approx([0.1, 0.0, 0.0])
    m = PathFollowingMotion(Path(a), 0.1)
    a.goal = Frame.from_translation(4.0, 0.0, 0.0)
    assert m.path.length == 4.0

