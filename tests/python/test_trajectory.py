import copy
import math
import os
import pickle
import stat
import subprocess
import sys
import time

import pytest

from orvalt import State, Trajectory
from orvalt.exceptions import OrvaltError


def make_trajectory(samples=3, dofs=2):
    """A trajectory built through its pickle state: sample k at time 0.1 k, joint j at k + j / 10."""
    times = [0.1 * k for k in range(samples)]
    positions = [[k + j / 10 for j in range(dofs)] for k in range(samples)]
    velocities = [[1.0] * dofs for _ in range(samples)]
    accelerations = [[0.0] * dofs for _ in range(samples)]
    t = Trajectory.__new__(Trajectory)
    t.__setstate__((dofs, "id", "motion", times[-1] if times else 0.0, times, positions, velocities, accelerations))
    return t


def test_empty_trajectory():
    t = Trajectory(6)
    assert (len(t), t.times, t.positions, repr(t)) == (0, [], [], "<orvalt.Trajectory with duration=0 [s]>")
    for call in (t.front, t.back, lambda: t.at_time(0.0), lambda: t.update_first_position([0.0] * 6)):
        with pytest.raises(OrvaltError, match="no samples"):
            call()
    for bad in ((), (-1,)):
        with pytest.raises(TypeError):
            Trajectory(*bad)


def test_at_time_and_states():
    t = make_trajectory()
    first, last = t.at_time(-1.0), t.at_time(5.0)
    assert first == ([0.0, 0.1], [1.0, 1.0], [0.0, 0.0])
    assert last == ([2.0, 2.1], [1.0, 1.0], [0.0, 0.0])
    assert t.at_time(0.05)[0] == pytest.approx([0.5, 0.6])
    state = t.front()
    state.position[0] = 9.0
    state.position = [1.0, 2.0]
    assert t.positions[0] == [0.0, 0.1] and len(state) == 2
    t.positions[0][0] = 7.0
    assert t.positions[0][0] == 0.0
    assert repr(t.back()) == "<orvalt.State at time=0.2 [s] with position= 2, 2.1>"


def test_state_repr():
    assert repr(State()) == "<orvalt.State at time=0 [s] with position= >"
    s = State()
    s.time, s.position = 0.5, [0.1234567, 2.0]
    assert repr(s) == "<orvalt.State at time=0.5 [s] with position= 0.1235, 2>"


def test_read_only_attributes():
    t = make_trajectory()
    for name in ("duration", "times", "positions", "velocities", "accelerations", "min_position", "max_velocity"):
        with pytest.raises(AttributeError):
            setattr(t, name, [])
    t.id, t.motion = "a", "b"
    assert (t.id, t.motion) == ("a", "b")


def test_append_iadd_and_mismatch():
    t = make_trajectory()
    same = t
    t += make_trajectory()
    assert t is same and len(t) == 6
    with pytest.raises(OrvaltError, match="Mismatch of degrees_of_freedom"):
        t.append(make_trajectory(dofs=3))
    assert len(t) == 6


def test_transformations():
    t = make_trajectory(5)
    assert t.reverse().front().position == t.back().position
    assert len(t.slice(1, 2)) == 2
    with pytest.raises(TypeError):
        t.slice(-1, 2)
    assert t.scale(0.5).__getstate__() == t.scale(0.5, True).__getstate__()
    assert t.get_step_closest_to([2.0, 2.1]) == 2
    assert t.filter_path([0.01, 0.01])[0] == [0.0, 0.1]
    with pytest.raises(OrvaltError, match="max_distance has '1'"):
        t.filter_path([0.1])
    # A NaN tolerance kept only the two ends.
    for tolerance in ([math.nan, 0.01], [0.01, -0.01], [math.inf, 0.01]):
        with pytest.raises(OrvaltError, match="is not a finite, non-negative number"):
            t.filter_path(tolerance)
    for position in ([], [2.0], [2.0, 2.1, 0.0]):
        with pytest.raises(OrvaltError, match=f"while position has '{len(position)}'"):
            t.get_step_closest_to(position)
    assert (t.min_position, t.max_position) == ([0.0, 0.1], [4.0, 4.1])
    assert "Step" in t.as_table()


def test_json_round_trip(tmp_path):
    t = make_trajectory()
    assert Trajectory.from_json(t.to_json()).__getstate__() == t.__getstate__()
    path = tmp_path / "trajectory.json"
    t.to_json_file(path)
    assert Trajectory.from_json_file(str(path)).positions == t.positions
    with pytest.raises(OrvaltError, match="Failed to open trajectory file"):
        Trajectory.from_json_file(tmp_path / "missing" / "t.json")
    with pytest.raises(OrvaltError, match="^The trajectory text is not valid JSON: parse error at line 1, column 2"):
        Trajectory.from_json("{")


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o))])
def test_copies(copier):
    t = make_trajectory()
    assert copier(t).__getstate__() == t.__getstate__()


@pytest.mark.parametrize("change, error", [
    (lambda s: s[:7], IndexError),
    (lambda s: list(s), TypeError),
    (lambda s: s[:4] + ("x",) + s[5:], RuntimeError),
    (lambda s: s[:5] + ([[0.0, 0.1]],) + s[6:], OrvaltError),            # fewer positions than times
    (lambda s: s[:6] + ([[1.0]] * 3,) + s[7:], OrvaltError),              # rows shorter than the joints
    (lambda s: (5,) + s[1:], OrvaltError),                                # joints that no row has
])
def test_inconsistent_states_are_refused(change, error):
    state = make_trajectory().__getstate__()
    with pytest.raises(error):
        Trajectory.__new__(Trajectory).__setstate__(change(state))


def test_update_first_position_refuses_another_length():
    t = make_trajectory()
    for position in ([], [5.0], [5.0, 6.0, 7.0]):
        with pytest.raises(OrvaltError, match=f"while joint_position has '{len(position)}'"):
            t.update_first_position(position)
    assert Trajectory.from_json(t.to_json()).__getstate__() == t.__getstate__()
    t.update_first_position([5.0, 6.0])
    assert t.front().position == [5.0, 6.0] and t.filter_path([0.01, 0.01])[0] == [5.0, 6.0]



def test_a_save_killed_as_its_file_changes_leaves_the_old_file_or_the_whole_new_one(tmp_path):
    target = tmp_path / "t.json"
    big = tmp_path / "big.json"
    make_trajectory(40000, 6).to_json_file(big)
    old = make_trajectory(3, 6)
    saver = ("import sys, orvalt; t = orvalt.Trajectory.from_json_file(sys.argv[1]); print(flush=True); "
             "sys.stdin.readline(); t.to_json_file(sys.argv[2])")
    for _ in range(3):
        old.to_json_file(target)
        first = os.stat(target)
        worker = subprocess.Popen([sys.executable, "-c", saver, str(big), str(target)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            worker.stdout.readline()
            worker.stdin.write("\n")
            worker.stdin.flush()
            deadline = time.monotonic() + 60
            while worker.poll() is None and time.monotonic() < deadline:
                now = os.stat(target)
                if (now.st_ino, now.st_size, now.st_mtime_ns) != (first.st_ino, first.st_size, first.st_mtime_ns):
                    break
        finally:
            worker.kill()
            worker.wait()
        assert Trajectory.from_json_file(target).__getstate__() in (old.__getstate__(), make_trajectory(40000, 6).__getstate__())
    # The saved file keeps the permissions of the one it replaced.
    os.chmod(target, 0o640)
    old.to_json_file(target)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert sorted(path.name for path in tmp_path.iterdir()) == ["big.json", "t.json"]


def test_a_file_whose_name_is_as_long_as_a_name_can_be_is_saved_and_replaced(tmp_path):
    target = tmp_path / ("t" * 250 + ".json")
    for rows in (3, 5):
        make_trajectory(rows, 6).to_json_file(target)
        assert len(Trajectory.from_json_file(target).positions) == rows
    assert os.listdir(tmp_path) == [target.name]
