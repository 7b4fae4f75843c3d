import pytest

from orvalt import Environment, Motion, PathCommand, Planner, PathCommand as PC, Trajectory
from orvalt.exceptions import OrvaltError
from orvalt.robots import UniversalUR10e

Q0 = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
Q1 = [1.0, -1.2, 1.4, -1.8, -1.57, 0.0]


@pytest.fixture
def planned():
    arm = UniversalUR10e()
    planner = Planner(Environment(arm))
    return planner, arm, planner.plan(Q0, Q1)


def test_no_constructors():
    for cls in (PathCommand, PC.SegmentCommand):
        with pytest.raises(TypeError):
            cls()


def test_from_trajectory_and_in_place_segments(planned):
    _, _, trajectory = planned
    command = PathCommand.from_trajectory(trajectory, [0.01] * 6)
    assert command.start == trajectory.front().position and command.segments
    first = command.segments[0]
    assert (first.blending, first.max_speed, first.is_cartesian_linear) == (0.01, 1.0, False)
    segments = command.segments
    segments[0].blending = 0.2
    count = len(segments)
    segments.append(segments[0])
    assert command.segments[0].blending == 0.2 and len(command.segments) == count
    with pytest.raises(OrvaltError, match="Mismatch"):
        PathCommand.from_trajectory(trajectory, [0.01])
    for bad in (float("nan"), -0.01):
        with pytest.raises(OrvaltError, match="is not a finite, non-negative number"):
            PathCommand.from_trajectory(trajectory, [0.01] * 5 + [bad])


def test_reassigned_segments_never_dangle(planned):
    _, _, trajectory = planned
    command = PathCommand.from_trajectory(trajectory, [0.01] * 6)
    command.segments = command.segments * 2  # copies of the segments
    old = command.segments
    old[1].blending = 0.5
    assert len(old) == 2 and command.segments[0].blending == 0.01
    command.segments = [old[1]]
    assert old[0].blending == 0.5  # the handle refers to index 0 of the new list
    with pytest.raises(OrvaltError, match="no longer exists"):
        old[-1].goal
    with pytest.raises(TypeError):
        command.segments = "abc"


def test_repr(planned):
    _, _, trajectory = planned
    command = PathCommand.from_trajectory(trajectory, [10.0] * 6)
    command.start = [0.123456, 0.5]
    command.segments = command.segments[:1]
    command.segments[0].goal = [1.0, 2.0]
    assert repr(command) == "<orvalt.PathCommand with 1 segments:\n  [0.1235, 0.5]\n  [1, 2]\n>"
    command.segments = []
    assert repr(command) == "<orvalt.PathCommand with 0 segments:\n  [0.1235, 0.5]\n>"


def test_plan_path(planned):
    planner, arm, _ = planned
    command = planner.plan_path(Motion(arm, Q0, Q1))
    assert isinstance(command, PathCommand) and command.start == pytest.approx(Q0)
    assert command.segments[-1].goal == pytest.approx(Q1)
    assert not planner.plan_path(Motion(arm, Q0, [100.0] + Q1[1:]))
