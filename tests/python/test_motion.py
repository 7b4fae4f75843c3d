import copy
import pickle

import pytest

from orvalt import CartesianRegion, CartesianRegionBound, Frame, LinearSection, Motion, Region, Waypoint
from orvalt.robots import UniversalUR10e

Q0 = [0.0, -1.5, 1.5, 0.0, 0.0, 0.0]
Q1 = [1.0, -1.5, 1.5, 0.0, 0.0, 0.0]


def test_linear_section():
    s = LinearSection(Frame())
    assert (s.speed, s.approximation, s.smooth_transition) == (1.0, LinearSection.Never, True)
    offset = Frame.from_translation(0, 0, 0.1)
    by_position = LinearSection(offset, 0.5, LinearSection.Always, False)
    by_keyword = LinearSection(offset=offset, speed=0.5, approximation=LinearSection.Always, smooth_transition=False)
    for s in (by_position, by_keyword):
        assert (s.speed, s.approximation, s.smooth_transition) == (0.5, LinearSection.Approximation.Always, False)
        assert s.offset.translation == [0.0, 0.0, 0.1]
    assert int(LinearSection.Approximation.Always) == 1 and int(LinearSection.Never) == 0
    assert LinearSection.Approximation.Never != 0
    with pytest.raises(TypeError):
        LinearSection()
    with pytest.raises(TypeError):
        LinearSection(Frame(), "fast")


def test_constructor_forms():
    arm = UniversalUR10e()
    m = Motion(Q0, Q1)
    assert (m.name, m.robot, m.start, m.goal) == ("", None, Q0, Q1)
    m = Motion("named", arm, Waypoint(Q0), Q1)
    assert m.robot is not arm and type(m.robot) is type(arm) and m.robot.model == arm.model
    assert isinstance(m.start, Waypoint)
    assert Motion(None, Q0, Q1).robot is None
    assert Motion("n", Q0, Q1).name == "n"
    with pytest.raises(TypeError):
        Motion(Q0)


def test_defaults_and_attributes():
    m = Motion(Q0, Q1)
    assert (m.ignore_collisions, m.waypoints, m.linear_retraction, m.linear_approach) == (False, [], None, None)
    assert (m.path_length_loss_weight, m.orientation_loss_weight, m.orientation_target) == (0.1, 0.0, [0.0, 0.0, 1.0])
    assert (m.cartesian_tcp_speed_cutoff, m.initial_waypoints) == (None, None)
    m.orientation_target = (0, 1, 0)
    assert m.orientation_target == [0.0, 1.0, 0.0]
    for name, value in (("orientation_target", [0.0, 1.0]), ("start", None), ("goal", "x")):
        with pytest.raises(TypeError):
            setattr(m, name, value)
    assert m.start == Q0
    m.linear_approach = None
    assert m.linear_approach is None
    m.start = Region([0.0] * 6, [1.0] * 6)
    m.goal = CartesianRegion(CartesianRegionBound(0, 0, 0), CartesianRegionBound(1, 1, 1))
    assert isinstance(m.start, Region) and isinstance(m.goal, CartesianRegion)
    m.waypoints = [Q0, Waypoint(Q1), Frame()]
    assert [type(w).__name__ for w in m.waypoints] == ["list", "Waypoint", "CartesianWaypoint"]
    m.waypoints[0].append(1.0)  # a copy
    assert m.waypoints[0] == Q0


def full_motion():
    m = Motion("full", UniversalUR10e(), Q0, Waypoint(Q1))
    m.ignore_collisions = True
    m.waypoints = [Q1]
    m.linear_retraction = LinearSection(Frame.from_translation(0, 0, 0.1), 0.5, LinearSection.Always, False)
    m.linear_approach = LinearSection(Frame.from_translation(0, 0, -0.1))
    m.path_length_loss_weight, m.orientation_loss_weight = 0.2, 0.3
    m.orientation_target = [1.0, 0.0, 0.0]
    m.cartesian_tcp_speed_cutoff = 0.5
    m.initial_waypoints = [Q0]
    return m


FIELDS = ("name", "ignore_collisions", "waypoints", "path_length_loss_weight", "orientation_loss_weight",
          "orientation_target", "cartesian_tcp_speed_cutoff", "initial_waypoints")


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o))])
def test_copies_keep_every_field(copier):
    m = full_motion()
    c = copier(m)
    assert [getattr(c, f) for f in FIELDS] == [getattr(m, f) for f in FIELDS]
    assert c.start == Q0 and c.goal.position == Q1
    assert (c.linear_retraction.speed, c.linear_retraction.approximation) == (0.5, LinearSection.Always)
    assert c.linear_approach.offset.translation == [0.0, 0.0, -0.1]


def test_copies_and_pickles_of_the_robot():
    m = full_motion()
    assert copy.deepcopy(m).robot is not m.robot and copy.deepcopy(m).robot.model == m.robot.model
    assert pickle.loads(pickle.dumps(m)).robot is None  # robots are not pickled


def test_short_state():
    m = Motion.__new__(Motion)
    m.__setstate__(("n", Q0, Q1, "anything"))  # items after the goal are read from a full state only
    assert (m.name, m.start, m.goal, m.robot, m.waypoints) == ("n", Q0, Q1, None, [])
    for state, error in ((("n", Q0), IndexError), (("n", None, Q1), TypeError), ((1, Q0, Q1), RuntimeError)):
        with pytest.raises(error):
            Motion.__new__(Motion).__setstate__(state)
