"""Bad input from a caller or a file gets an OrvaltError that says what was wrong, in words a user reads."""
import json
import math
import pickle
import random

import pytest

from orvalt import DepthMap, Environment, Frame, Planner, PlanningError, Trajectory
from orvalt.exceptions import OrvaltError, OrvaltLoadProjectError
from orvalt.robots import UniversalUR10e

QA = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]


def rotation_error(frame):
    m = frame.matrix
    r = [[m[4 * c + row] for c in range(3)] for row in range(3)]
    worst = 0.0
    for i in range(3):
        for j in range(3):
            dot = sum(r[k][i] * r[k][j] for k in range(3))
            worst = max(worst, abs(dot - (1.0 if i == j else 0.0)))
    return worst


def random_rigid(rng):
    q = [rng.gauss(0, 1) for _ in range(4)]
    n = math.sqrt(sum(v * v for v in q))
    return Frame.from_quaternion(rng.uniform(-3, 3), rng.uniform(-3, 3), rng.uniform(-3, 3), *(v / n for v in q))


def test_frames_from_matrices_are_rigid_or_refused():
    scaled = [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1]
    with pytest.raises(OrvaltError, match=r"^The matrix \[2, 0, 0, 0, 0, 2, .*\] is not a rigid transform"):
        Frame.from_matrix(scaled)
    with pytest.raises(OrvaltError, match="is not a rigid transform"):
        Frame.__new__(Frame).__setstate__((scaled,))
    rng = random.Random(5)
    for _ in range(100):
        frame = random_rigid(rng)
        assert Frame.from_matrix(frame.matrix).matrix == frame.matrix
        assert pickle.loads(pickle.dumps(frame)).matrix == frame.matrix
        # Row-major: the translation ends up in the last row.
        m = frame.matrix
        with pytest.raises(OrvaltError):
            Frame.from_matrix([m[4 * (i % 4) + i // 4] for i in range(16)])
        # A stored file rounded to 9 digits still loads, unchanged.
        rounded = [round(v, 9) for v in m]
        loaded = Frame.from_matrix(rounded)
        assert loaded.matrix == rounded and rotation_error(loaded) < 1e-8
        product = (loaded * loaded.inverse()).matrix
        assert all(abs(a - b) < 1e-8 for a, b in zip(product, Frame().matrix))


def test_quaternions_and_interpolation_stay_rigid():
    huge = Frame.from_quaternion(0, 0, 0, 1e300, 1e300, 0, 0)
    assert all(math.isfinite(v) for v in huge.matrix) and rotation_error(huge) < 1e-15
    tiny = Frame.from_quaternion(0, 0, 0, 1e200, 1e-200, 0, 0)
    assert tiny.matrix == Frame().matrix
    with pytest.raises(OrvaltError, match="is no rotation"):
        Frame.from_quaternion(0, 0, 0, 0, 0, 0, 0)
    a, b = Frame(a=0.1, b=0.2), Frame(x=1, c=1.2)
    assert rotation_error(a.interpolate(1e300, b)) < 1e-14
    with pytest.raises(OrvaltError, match="The interpolation parameter 'nan' is not a finite number"):
        a.interpolate(float("nan"), b)


def minimal_trajectory(**changes):
    document = {"id": "", "motion": "", "degrees_of_freedom": 1, "duration": 1.0, "times": [0.0, 1.0],
                "positions": [[0.0], [1.0]], "velocities": [[0.0], [0.0]], "accelerations": [[0.0], [0.0]]}
    document.update(changes)
    return json.dumps(document)


@pytest.mark.parametrize("changes, message", [
    (dict(duration=-1.0), "The value '-1' of 'duration' is negative."),
    (dict(duration=100.0), "The value '100' of 'duration' contradicts 'times', which end at 1."),
    (dict(duration=None), "The trajectory text: 'duration' must be a number, not null."),
    (dict(positions=[[0.0], ["x"]]), "The trajectory text: 'positions[1][0]' must be a number, not a string."),
    (dict(degrees_of_freedom=[]), "The trajectory text: 'degrees_of_freedom' must be a number, not an array."),
])
def test_trajectory_json_errors_name_the_key(changes, message):
    with pytest.raises(OrvaltError) as raised:
        Trajectory.from_json(minimal_trajectory(**changes))
    assert str(raised.value) == message + " [orvalt.exception.trajectory]"


def test_trajectory_refuses_what_it_cannot_read_back_and_sizes_beyond_the_limit(tmp_path):
    with pytest.raises(OrvaltError, match="is not valid JSON"):
        Trajectory.from_json("{")
    state = list(Trajectory.from_json(minimal_trajectory()).__getstate__())
    state[5] = [[0.0], [float("nan")]]
    t = Trajectory.__new__(Trajectory)
    t.__setstate__(tuple(state))
    with pytest.raises(OrvaltError, match=r"^The value 'nan' at index 0 of 'positions\[1\]' is not finite."):
        t.to_json()
    with pytest.raises(OrvaltError, match="is not finite"):
        t.to_json_file(tmp_path / "t.json")
    assert not (tmp_path / "t.json").exists()
    with pytest.raises(OrvaltError, match="^The trajectory has 1099511627776 degrees of freedom, more than the 1024 "
                                          "supported."):
        Trajectory(2**40).min_position
    state[0] = 2**40
    with pytest.raises(OrvaltError, match="^The pickled trajectory has 1099511627776 degrees of freedom"):
        Trajectory.__new__(Trajectory).__setstate__(tuple(state))


def test_project_values_of_the_wrong_kind_are_named(data_dir, tmp_path):
    project = json.loads((data_dir / "projects" / "cell.json").read_text())
    project["environment"]["obstacles"][1]["for_collision"] = "no"
    path = tmp_path / "cell.json"
    path.write_text(json.dumps(project))
    with pytest.raises(OrvaltLoadProjectError, match=r"^Error while loading obstacle 'post' from the project: "
                                                     r"'for_collision' must be a boolean, not a string\."):
        Planner.load_from_json_file(path, str(data_dir))
    path.write_text("{\"environment\": ")
    with pytest.raises(OrvaltLoadProjectError, match=r"^The project file at '.*' is not valid JSON: "):
        Planner.load_from_json_file(path, str(data_dir))


def test_messages_start_with_their_text():
    with pytest.raises(OrvaltError) as raised:
        Frame(a=0.5, qz=0.1)
    assert str(raised.value).startswith("Euler angles and quaternion input is conflicting.")


def test_depth_map_of_another_size_is_refused_naming_the_sizes():
    environment = Environment(UniversalUR10e())
    view = environment.add_obstacle("view", DepthMap([[2.0] * 3] * 3, 0.5, 0.5), Frame(z=2))
    view.collision = DepthMap([[0.5] * 4] * 3, 0.5, 0.5)
    with pytest.raises(OrvaltError, match=r"^The depths of the depth map 'view' have 3 rows and 4 columns, but it "
                                          r"was added with 3 rows and 3 columns"):
        environment.update_depth_map(view)


def test_planning_an_empty_list_says_the_list_is_empty():
    planner = Planner(Environment(UniversalUR10e()))
    failed = planner.plan([])
    assert isinstance(failed, PlanningError) and failed.code == PlanningError.MotionNotFound.code
    assert failed.description == "The list 'motions' given to plan() is empty; a sequence needs at least one motion."
