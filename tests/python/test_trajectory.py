import copy
import json
import math
import os
import pickle
import re
import shutil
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



def start_saver(source, target):
    """A process that saves the trajectory of `source` to `target`, started once it has read it."""
    saver = ("import sys, orvalt; t = orvalt.Trajectory.from_json_file(sys.argv[1]); print(flush=True); "
             "sys.stdin.readline(); t.to_json_file(sys.argv[2])")
    worker = subprocess.Popen([sys.executable, "-c", saver, str(source), str(target)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        worker.stdout.readline()
        worker.stdin.write("\n")
        worker.stdin.flush()
    except BaseException:
        worker.kill()
        worker.wait()
        raise
    return worker


def test_a_save_killed_as_its_file_changes_leaves_the_old_file_or_the_whole_new_one(tmp_path):
    target = tmp_path / "t.json"
    big = tmp_path / "big.json"
    make_trajectory(40000, 6).to_json_file(big)
    old = make_trajectory(3, 6)
    for _ in range(3):
        old.to_json_file(target)
        first = os.stat(target)
        worker = start_saver(big, target)
        try:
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


def parts(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith(".orvalt-part-"))


def test_a_save_removes_the_copies_that_killed_saves_left(tmp_path):
    big = tmp_path / "big.json"
    make_trajectory(40000, 6).to_json_file(big)
    target = tmp_path / "t.json"
    old = make_trajectory(3, 6)
    old.to_json_file(target)
    # Killed while its copy is written, before the rename.
    for _ in range(10):
        worker = start_saver(big, target)
        try:
            deadline = time.monotonic() + 60
            while worker.poll() is None and time.monotonic() < deadline and not parts(tmp_path):
                pass
        finally:
            worker.kill()
            worker.wait()
        if parts(tmp_path):
            break
    left = parts(tmp_path)
    assert left == [f".orvalt-part-{worker.pid}-0"]
    assert Trajectory.from_json_file(target).__getstate__() == old.__getstate__()
    # A running process's copy stays.
    with subprocess.Popen(["sleep", "60"]) as running:
        try:
            (tmp_path / f".orvalt-part-{running.pid}-0").write_text("")
            old.to_json_file(tmp_path / "other.json")
            assert parts(tmp_path) == [f".orvalt-part-{running.pid}-0"]
        finally:
            running.kill()


def test_a_link_stays_a_link_and_names_the_file_written(tmp_path):
    t = make_trajectory(4, 6)
    os.makedirs(tmp_path / "shared")
    os.symlink(tmp_path / "shared" / "pick.json", tmp_path / "pick.json")
    t.to_json_file(tmp_path / "pick.json")
    assert os.path.islink(tmp_path / "pick.json")
    assert Trajectory.from_json_file(tmp_path / "shared" / "pick.json").__getstate__() == t.__getstate__()
    os.symlink("loop-b", tmp_path / "loop-a")
    os.symlink("loop-a", tmp_path / "loop-b")
    loop = tmp_path / "loop-a"
    with pytest.raises(OrvaltError, match=re.escape(f"at '{loop}': Too many levels of symbolic links")):
        t.to_json_file(loop)
    assert os.path.islink(loop) and os.path.islink(tmp_path / "loop-b")


UNPRIVILEGED_SAVER = """
import json, sys
from orvalt import Trajectory
from orvalt.exceptions import OrvaltError
probe, new, targets = sys.argv[1], Trajectory.from_json_file(sys.argv[2]), sys.argv[3:]
try:
    open(probe, "a").close()
    print("privileged")
    sys.exit()
except PermissionError:
    pass
results = []
for target in targets:
    try:
        new.to_json_file(target)
        results.append("saved")
    except OrvaltError as error:
        results.append(str(error))
print(json.dumps(results))
"""


def unprivileged(command):
    """The command as a process that file permissions stop: as it is for a user, else (as root,
    in CI) without the capabilities that let root past them."""
    if os.geteuid() != 0:
        return command
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        pytest.skip("running as root, and there is no setpriv (util-linux) to give up root's capabilities")
    return [setpriv, "--inh-caps=-all", "--bounding-set=-all"] + command


def test_permissions_mean_what_they_meant_to_a_plain_write(tmp_path):
    old, new = make_trajectory(3, 6), make_trajectory(5, 6)
    new.to_json_file(tmp_path / "new.json")
    protected = tmp_path / "protected"   # a writable folder, a file its owner made read-only
    closed = tmp_path / "closed"         # a folder that takes no new file, a writable file in it
    foreign = tmp_path / "foreign"       # a file of another user that anyone may write
    for folder in (protected, closed, foreign):
        folder.mkdir()
        old.to_json_file(folder / "t.json")
    os.chmod(protected / "t.json", 0o444)
    os.chmod(foreign / "t.json", 0o666)
    targets = [protected / "t.json", closed / "t.json", closed / "missing.json"]
    if os.geteuid() == 0:
        os.chown(foreign / "t.json", 65534, 65534)
        targets.append(foreign / "t.json")
    inodes = {target: os.stat(target).st_ino for target in targets if target.exists()}
    os.chmod(closed, 0o555)
    try:
        result = subprocess.run(unprivileged([sys.executable, "-c", UNPRIVILEGED_SAVER, str(protected / "t.json"),
                                              str(tmp_path / "new.json")] + [str(t) for t in targets]),
                                capture_output=True, text=True, timeout=120)
    finally:
        os.chmod(closed, 0o755)
    if result.returncode != 0 and "setpriv" in result.stderr:
        pytest.skip(f"setpriv could not give up root's capabilities here: {result.stderr.strip()}")
    assert result.returncode == 0, result.stderr
    if result.stdout.strip() == "privileged":
        pytest.skip("the child process still writes a read-only file: nothing here makes it unprivileged")
    refused = "Failed to open trajectory file at '{}': Permission denied [orvalt.exception.file]"
    assert json.loads(result.stdout) == [refused.format(protected / "t.json"), "saved",
                                         refused.format(closed / "missing.json")] + ["saved"] * (len(targets) - 3)
    # The protected file is as its owner left it; the others were written in place, and the
    # foreign one is still its owner's.
    assert Trajectory.from_json_file(protected / "t.json").__getstate__() == old.__getstate__()
    assert stat.S_IMODE(os.stat(protected / "t.json").st_mode) == 0o444
    for target, inode in inodes.items():
        if target.parent != protected:
            assert Trajectory.from_json_file(target).__getstate__() == new.__getstate__()
        assert os.stat(target).st_ino == inode
    assert os.stat(foreign / "t.json").st_uid == (65534 if os.geteuid() == 0 else os.geteuid())
    for folder in (protected, closed, foreign):
        assert os.listdir(folder) == ["t.json"]
