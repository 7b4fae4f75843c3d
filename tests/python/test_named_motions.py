"""Named motions, planning by name, sequences of motions and encoded motion-plan files."""

import json
import os
import pathlib
import subprocess

import pytest

from orvalt import (BimanualMotion, CartesianWaypoint, Environment, Frame, LinearMotion, LinearPath, LowLevelMotion,
                    Motion, PathFollowingMotion, Planner, PlanningError, Region, Trajectory)
from orvalt.exceptions import OrvaltError
from orvalt.robots import DualArm, UniversalUR10e

START = [-0.9, -1.2, 1.5, -1.9, -1.57, 0.0]
GOAL = [0.9, -1.4, 1.6, -1.8, -1.57, 0.3]
# For tests only: the AES-128 key, then the initialisation vector.
TEST_KEY = "000102030405060708090a0b0c0d0e0f" "f0e1d2c3b4a5968778695a4b3c2d1e0f"


@pytest.fixture
def arm():
    arm = UniversalUR10e()
    arm.name = "arm"
    return arm


@pytest.fixture
def planner(arm):
    planner = Planner(Environment(arm))
    planner.set_seed(3)
    return planner


def dual_arm():
    left, right = UniversalUR10e(), UniversalUR10e()
    left.name, right.name = "left", "right"
    right.base = Frame.from_translation(0.0, 2.0, 0.0)
    return DualArm(left, right), left, right


def follow_motion(arm, name="follow"):
    tcp = arm.calculate_tcp(START)
    motion = PathFollowingMotion(name, arm, LinearPath(tcp, Frame.from_translation(0.1, 0.0, 0.0) * tcp), 0.2)
    motion.reference_config = START
    return motion


def test_stored_motions_come_back_as_independent_copies_of_their_own_class(planner, arm):
    dual, left, right = dual_arm()
    low = LowLevelMotion("same", arm)
    motions = [BimanualMotion("same", dual, {left: START}, {left: GOAL}), LinearMotion("same", arm, START, GOAL),
               low, Motion("same", arm, START, GOAL), follow_motion(arm, "same")]
    for motion in motions:
        planner.add_motion(motion)  # each replaces the one before
        stored = planner.get_motion("same")
        assert type(stored) is type(motion) and stored is not motion and stored.name == "same"
    planner.add_motion(low)
    low.name, low.minimum_duration = "renamed", 2.0
    stored = planner.get_motion("same")
    assert (type(stored), stored.minimum_duration) == (LowLevelMotion, None)
    stored.minimum_duration = 3.0
    assert planner.get_motion("same").minimum_duration is None
    with pytest.raises(OrvaltError) as raised:
        planner.get_motion("renamed")
    assert str(raised.value) == "Could not find motion with name 'renamed'. [orvalt.exception.planner]"
    for bad in (None, 42, "same", START, Frame()):
        with pytest.raises(TypeError):
            planner.add_motion(bad)


def test_planning_a_stored_motion_by_name(planner, arm):
    region = Region([q - 0.1 for q in START], [q + 0.1 for q in START])
    planner.add_motion(Motion("pick", arm, region, GOAL))
    exact = [q + 0.05 for q in START]
    by_name = planner.plan("pick", exact)
    assert isinstance(by_name, Trajectory), by_name
    assert by_name.front().position == exact and by_name.back().position == pytest.approx(GOAL, abs=1e-12)
    assert planner.plan(name="pick", start=START, goal=GOAL).front().position == START
    assert isinstance(planner.plan("pick"), PlanningError)  # a region start needs the exact one

    tcp = arm.calculate_tcp(START)
    planner.add_motion(LinearMotion("line", arm, START, CartesianWaypoint(Frame.from_translation(0, 0, 0.05) * tcp)))
    line = planner.plan("line", GOAL, GOAL)  # start and goal are ignored for a linear motion
    assert isinstance(line, Trajectory) and line.front().position == pytest.approx(START, abs=1e-9)

    missing = planner.plan("nothing")
    assert isinstance(missing, PlanningError) and not missing
    assert (missing.code, missing.description) == (-101, "Couln't find motion with name: 'nothing'.")


def test_stored_path_following_and_bimanual_motions_plan_by_their_own_kind(planner, arm):
    # These are planned by the entry point of their kind, never refused with a variant error.
    planner.add_motion(follow_motion(arm))
    by_name = planner.plan("follow", GOAL)
    assert isinstance(by_name, Trajectory), by_name
    direct = planner.plan(follow_motion(arm))
    assert by_name.positions == direct.positions

    dual, left, right = dual_arm()
    both = Planner(dual)
    nearby = [0.3] + START[1:]
    motion = BimanualMotion("both", dual, {left: START, right: START}, {left: nearby, right: START})
    both.add_motion(motion)
    planned = both.plan("both")
    assert isinstance(planned, Trajectory), planned
    assert planned.back().position[:6] == pytest.approx(nearby)
    assert planned.positions == both.plan(motion).positions


def test_sequences_of_motions(planner, arm):
    place = Frame.from_translation(0.0, 0.0, -0.1) * arm.calculate_tcp(GOAL)
    sequence = (Motion("to", arm, START, GOAL), LinearMotion("down", arm, GOAL, CartesianWaypoint(place)),
                Motion("back", arm, CartesianWaypoint(place), START))
    trajectories = planner.plan(motions=list(sequence))
    assert isinstance(trajectories, list) and [type(t) for t in trajectories] == [Trajectory] * 3
    for before, after in zip(trajectories, trajectories[1:]):
        assert after.front().position == pytest.approx(before.back().position, abs=1e-9)
    assert trajectories[-1].back().position == pytest.approx(START, abs=1e-9)
    assert len(planner.plan(sequence)) == 3  # any sequence, not only a list

    unsupported = "Unsupported motion type, supported types: Motion, LinearMotion"
    beyond = Motion("beyond", arm, START, [9.0] + START[1:])
    alone = planner.plan(beyond)  # a motion that cannot be planned is refused with its own words
    for motions, code, description in (
            ([], PlanningError.MotionNotFound.code, None),
            ([LowLevelMotion("low", arm)], PlanningError.NotSupported.code, unsupported),
            ([follow_motion(arm)], PlanningError.NotSupported.code, unsupported),
            ([Motion("to", arm, START, GOAL), LowLevelMotion("low", arm)], PlanningError.NotSupported.code,
             unsupported),
            ([beyond], PlanningError.GoalOutsideLimits.code, alone.description)):
        failed = planner.plan(motions)
        assert isinstance(failed, PlanningError) and not failed and failed.code == code
        assert description is None or failed.description == description
    for bad in ([None], [Motion(arm, START, GOAL), 1]):
        with pytest.raises(TypeError):
            planner.plan(bad)


def write_plan(path, document, key=TEST_KEY):
    encoder = os.environ.get("ORVALT_ENCODE_PLAN")
    if not encoder:
        pytest.skip("the encoding program is passed by ctest")
    subprocess.run([encoder, str(path), key], input=json.dumps(document), text=True, check=True)


def joint_point(position):
    zeros = [0.0] * len(position)
    return {"type": "waypoint", "space": "joint", "class": "point", "position": position, "velocity": zeros,
            "acceleration": zeros}


def plan_document(*names):
    entries = [{"name": name, "motion": {"type": "joint", "name": name, "start": joint_point(START),
                                         "goal": joint_point(GOAL)},
                "trajectory": [[0.0, 0.0]]} for name in names]
    return {"version": 1, "policy_version": "start-goal-position", "nn_version": "v1", "motions": entries}


@pytest.fixture
def no_key_variable(monkeypatch):
    monkeypatch.delenv("ORVALT_MOTION_PLAN_KEY", raising=False)
    return monkeypatch


def test_loading_an_encoded_motion_plan(planner, tmp_path, no_key_variable):
    file = tmp_path / "cell.orvalt-plan"
    write_plan(file, plan_document("pick", "place"))
    for given in (file, str(file), os.fsencode(file)):
        fresh = Planner(planner.environment)
        assert fresh.load_motion_plan(given, key=TEST_KEY) is None
        assert [type(fresh.get_motion(n)) for n in ("pick", "place")] == [Motion, Motion]
    planner.load_motion_plan(file, TEST_KEY)
    stored = planner.get_motion("pick")
    assert (stored.start.position, stored.goal.position) == (START, GOAL)
    trajectory = planner.plan("pick")
    assert isinstance(trajectory, Trajectory) and trajectory.back().position == pytest.approx(GOAL, abs=1e-12)

    no_key_variable.setenv("ORVALT_MOTION_PLAN_KEY", TEST_KEY.upper())
    from_variable = Planner(planner.environment)
    from_variable.load_motion_plan(pathlib.Path(file))
    assert from_variable.get_motion("place").name == "place"


def test_motion_plan_errors_never_show_the_key(planner, tmp_path, no_key_variable):
    file = tmp_path / "cell.orvalt-plan"
    write_plan(file, plan_document("pick"))
    with pytest.raises(OrvaltError, match="No key is set"):
        planner.load_motion_plan(file)
    with pytest.raises(OrvaltError, match="Could not find a file at"):
        planner.load_motion_plan(tmp_path / "missing.orvalt-plan", TEST_KEY)
    wrong = "ffeeddccbbaa99887766554433221100" "00112233445566778899aabbccddeeff"
    short = TEST_KEY[:40]
    for key, message in ((wrong, "Could not decrypt"), (short, "has 40 characters"),
                         (TEST_KEY[:10] + "zz" + TEST_KEY[12:], "not a hex digit at position 11")):
        with pytest.raises(OrvaltError, match=message) as raised:
            planner.load_motion_plan(file, key)
        assert key not in str(raised.value) and key[:16] not in str(raised.value)
    # Arguments of the wrong type are refused without quoting the key given beside them.
    for args in ((42, TEST_KEY), (None, TEST_KEY), (file, 42), (file, TEST_KEY.encode())):
        with pytest.raises(TypeError) as raised:
            planner.load_motion_plan(*args)
        assert TEST_KEY not in str(raised.value) and TEST_KEY[:16] not in str(raised.value)
    for kwargs in ({"key": TEST_KEY}, {"file": file, "key": TEST_KEY, "extra": 1}):
        with pytest.raises(TypeError) as raised:
            planner.load_motion_plan(**kwargs)
        assert TEST_KEY not in str(raised.value)
    with pytest.raises(TypeError, match="multiple values for argument 'key'"):
        planner.load_motion_plan(file, TEST_KEY, key=TEST_KEY)
    with pytest.raises(TypeError, match="called on a Planner"):
        Planner.load_motion_plan(None, file, TEST_KEY)
    old = tmp_path / "old.orvalt-plan"
    write_plan(old, dict(plan_document("pick"), version=0))
    with pytest.raises(OrvaltError, match=r"^The motion plan version v0 is not.*\[orvalt.exception.motion-plan\]$"):
        planner.load_motion_plan(old, TEST_KEY)
    with pytest.raises(OrvaltError):
        planner.get_motion("pick")  # nothing was loaded


def test_damaged_motion_plans_raise_orvalt_errors_and_add_nothing(planner, tmp_path):
    file = tmp_path / "cell.orvalt-plan"
    document = plan_document("pick", "place")
    del document["motions"][1]["motion"]["goal"]
    write_plan(file, document)
    with pytest.raises(OrvaltError, match=r"^Error while loading the motion entry 'place' from the motion-plan file at "
                                          r".*: 'motion\.goal' is missing\."):
        planner.load_motion_plan(file, TEST_KEY)
    with pytest.raises(OrvaltError, match="Could not find motion with name 'pick'"):
        planner.get_motion("pick")

    # One bit of every byte flipped, a different bit from byte to byte: each damaged file loads or
    # is refused with an OrvaltError whose message reads as text, even where it quotes garbled bytes.
    write_plan(file, plan_document("pick", "place"))
    sound = file.read_bytes()
    for byte in range(len(sound)):
        damaged = bytearray(sound)
        damaged[byte] ^= 1 << (byte * 5 % 8)
        file.write_bytes(bytes(damaged))
        fresh = Planner(planner.environment)
        try:
            fresh.load_motion_plan(file, TEST_KEY)
        except OrvaltError as error:
            assert str(error)
            for name in ("pick", "place"):
                with pytest.raises(OrvaltError, match="Could not find motion"):
                    fresh.get_motion(name)
