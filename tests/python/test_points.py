import copy
import pickle

import pytest

from orvalt import (CartesianRegion, CartesianRegionBound, CartesianWaypoint, Environment, Frame, Motion,
                    MultiRobotPoint, Region, Waypoint)
from orvalt.exceptions import OrvaltError
from orvalt.robots import UniversalUR10e


@pytest.fixture
def arm():
    arm = UniversalUR10e()
    arm.name = "arm"
    return arm


def test_waypoint_constructors_fill_zeros_and_check_lengths():
    assert (Waypoint([0.1, 0.2]).velocity, Waypoint([0.1, 0.2]).acceleration) == ([0.0, 0.0], [0.0, 0.0])
    assert Waypoint([0.1, 0.2], [1.0, 1.0]).acceleration == [0.0, 0.0]
    w = Waypoint(position=[1.0], velocity=[2.0], acceleration=[3.0])
    assert (w.position, w.velocity, w.acceleration) == ([1.0], [2.0], [3.0])
    assert (w.name, w.tags, w.origin.matrix) == ("", [], Frame().matrix)
    # The reader refuses these lengths, so what is built can always be written and read back.
    for args, message in [(([1.0], []), "'velocity' has 0 values, while 'position' has 1"),
                          (([1.0, 2.0], [0.0]), "'velocity' has 1 values, while 'position' has 2"),
                          (([1.0], [0.0], [0.0, 0.0]), "'acceleration' has 2 values, while 'position' has 1")]:
        with pytest.raises(OrvaltError, match=message):
            Waypoint(*args)


def test_waypoint_lists_are_copies():
    w = Waypoint([0.1, 0.2])
    w.position.append(3.0)
    assert w.position == [0.1, 0.2]
    w.position = (1, 2)
    assert w.position == [1.0, 2.0]


@pytest.mark.parametrize("other, within", [
    ([0.0, 0.0], True),                              # a list of floats converts implicitly
    (Waypoint([1e-7, -1e-7]), True),
    (Waypoint([2e-7, 0.0]), False),
    (Waypoint([0.0, 0.0, 0.0]), False),
    (Waypoint([0.0, 0.0], [0.1, 0.0]), False),
])
def test_waypoint_is_within(other, within):
    assert Waypoint([0.0, 0.0]).is_within(other) is within


def test_list_of_ints_is_no_waypoint():
    with pytest.raises(TypeError):
        Waypoint([0.0, 0.0]).is_within([0, 0])


def test_region_bounds_and_containment():
    region = Region([0.0, 0.0], [1.0, 1.0])
    for name in ("min_velocity", "max_velocity", "min_acceleration", "max_acceleration"):
        assert getattr(region, name) == [0.0, 0.0]
    assert region.is_within(Waypoint([0.5, 1.0], [3.0, 3.0]))
    assert not region.is_within(Waypoint([1.5, 0.5]))
    assert Region([], []).is_within(Waypoint([7.0]))


def test_region_refuses_a_waypoint_shorter_than_its_bounds():
    from orvalt.exceptions import OrvaltError
    with pytest.raises(OrvaltError, match="1 positions"):
        Region([0.0, 0.0], [1.0, 1.0]).is_within(Waypoint([0.5]))


def named(point):
    point.name = "p"
    point.origin = Frame.from_translation(1.0, 2.0, 3.0)
    point.tags = ["pick", "speed=2"]
    return point


def assert_same_element(a, b):
    assert (a.name, a.tags, a.origin.matrix) == (b.name, b.tags, b.origin.matrix)


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o))])
def test_copies_of_points_keep_every_field(copier):
    w = named(Waypoint([0.1, 0.2], [0.3, 0.4], [0.5, 0.6]))
    c = copier(w)
    assert (c.position, c.velocity, c.acceleration) == (w.position, w.velocity, w.acceleration)
    assert_same_element(c, w)

    r = named(Region([0.0], [1.0]))
    r.max_velocity = [2.0]
    c = copier(r)
    assert c.__getstate__()[:6] == r.__getstate__()[:6] and c.max_velocity == [2.0]
    assert_same_element(c, r)

    cw = named(CartesianWaypoint(Frame.from_translation(1, 2, 3), Frame.from_translation(0.1, 0, 0), [0.5] * 6))
    c = copier(cw)
    assert c.reference_config == [0.5] * 6 and c.velocity.translation == [0.1, 0.0, 0.0]
    assert c.position.matrix == cw.position.matrix
    assert_same_element(c, cw)

    cr = named(CartesianRegion(CartesianRegionBound(-1, -1, -1, 0.5), CartesianRegionBound(1, 1, 1), [0.0] * 6))
    c = copier(cr)
    assert (c.min_position.x, c.min_position.gamma, c.reference_config) == (-1.0, 0.5, [0.0] * 6)
    assert_same_element(c, cr)


def test_shorter_states_still_load():
    w = Waypoint.__new__(Waypoint)
    w.__setstate__(([1.0], [2.0], [3.0]))
    assert (w.position, w.velocity, w.acceleration, w.name) == ([1.0], [2.0], [3.0], "")
    f, g = Frame.from_translation(1, 0, 0), Frame.from_translation(0, 1, 0)
    cw = CartesianWaypoint.__new__(CartesianWaypoint)
    cw.__setstate__((f, g, Frame()))
    assert cw.reference_config is None and cw.velocity.translation == [0.0, 1.0, 0.0]
    bound = CartesianRegionBound(0, 0, 0)
    cr = CartesianRegion.__new__(CartesianRegion)
    cr.__setstate__((bound,) * 6 + (None,))
    assert cr.reference_config is None


@pytest.mark.parametrize("cls, state, error", [
    (Waypoint, [[1.0], [1.0], [1.0]], TypeError),
    (Waypoint, ([1.0], [1.0]), IndexError),
    (Waypoint, ([1.0], "a", [1.0]), RuntimeError),
    (Region, ([0.0],) * 5, IndexError),
    (CartesianWaypoint, (Frame(), Frame(), None), TypeError),
    (CartesianWaypoint, (Frame(), Frame(), [1.0]), RuntimeError),
])
def test_bad_states(cls, state, error):
    with pytest.raises(error):
        cls.__new__(cls).__setstate__(state)


def test_cartesian_waypoint_forms_and_frame_conversion():
    f, g = Frame.from_translation(1, 2, 3), Frame.from_translation(0, 0, 1)
    w = CartesianWaypoint(Frame.Identity())
    assert w.velocity.matrix == Frame().matrix and w.acceleration.matrix == Frame().matrix
    assert w.reference_config is None
    assert CartesianWaypoint(f, [0.0] * 6).reference_config == [0.0] * 6
    assert CartesianWaypoint(f, g).velocity.matrix == g.matrix
    motion = Motion([0.0] * 6, [0.0] * 6)
    motion.start = f
    assert isinstance(motion.start, CartesianWaypoint) and motion.start.position.matrix == f.matrix


def test_frames_and_bounds_are_in_place():
    w = CartesianWaypoint(Frame())
    position = w.position
    w.position = Frame.from_translation(0.5, 0, 0)
    assert position.translation == [0.5, 0.0, 0.0]
    region = CartesianRegion(CartesianRegionBound(0.1, 0.2, 0.3), CartesianRegionBound(1, 1, 1))
    assert (region.min_position.gamma, region.min_position.alpha) == (0.0, 0.0)
    assert region.max_velocity.x == 0.0 and region.reference_config is None
    low = region.min_position
    region.min_position.x = -0.5
    assert region.min_position.x == -0.5
    region.min_position = CartesianRegionBound(1.0, 1.0, 1.0)
    assert low.x == 1.0
    del region
    assert low.y == 1.0  # the bound keeps its region alive


def test_multi_robot_point(arm):
    MultiRobotPoint({arm: [0.0] * 6})
    MultiRobotPoint({arm: [0, 0, 0, 0, 0, 0]})
    MultiRobotPoint({arm: Frame()})
    for bad in ({"arm": [0.0] * 6}, {None: [0.0] * 6}, [0.0], {arm: "x"}):
        with pytest.raises(TypeError):
            MultiRobotPoint(bad)
    motion = Motion([0.0] * 6, [0.0] * 6)
    motion.goal = {arm: [0.0] * 6, }
    assert isinstance(motion.goal, MultiRobotPoint)
    with pytest.raises(TypeError):
        motion.goal = {arm: [0, 0, 0, 0, 0, 0]}  # integers are not converted implicitly


def test_multi_robot_point_pickles(arm):
    point = pickle.loads(pickle.dumps(MultiRobotPoint({arm: Waypoint([0.5] * 6)})))
    motion = Motion(point, point)
    restored = pickle.loads(pickle.dumps(motion))
    assert isinstance(restored.start, MultiRobotPoint)


def test_environment_waypoints_and_cartesian_checks(arm):
    environment = Environment(arm)
    assert environment.get_waypoints() == [] and environment.get_waypoints_by_tag("x") == []
    assert environment.get_waypoint_by_tag("x") is None
    from orvalt.exceptions import OrvaltError
    with pytest.raises(OrvaltError):
        environment.get_waypoint("missing")
    q = [0.3, -1.2, 1.4, -1.8, -1.57, 0.0]
    tcp = arm.calculate_tcp(q)
    waypoint = CartesianWaypoint(tcp, q)
    assert environment.check_collision(waypoint) is False
    assert environment.check_collision(arm, waypoint) is False
    with pytest.raises(TypeError):
        environment.check_collision(None, waypoint)
    solution = arm.inverse_kinematics(waypoint)
    assert solution == pytest.approx(q, abs=1e-6)
    assert arm.inverse_kinematics(tcp, q) == pytest.approx(q, abs=1e-6)
