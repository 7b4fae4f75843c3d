import copy
import pickle

import pytest

import orvalt
from orvalt import Box, Capsule, Convex, Cylinder, DepthMap, Frame, Obstacle, Sphere

TRIANGLE = ([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[1, 2, 3]])


def gripper():
    return Convex.reference_vizant_file("meshes/gripper.stl")


@pytest.mark.parametrize(
    "shape, name",
    [
        (Box(1, 2, 3), "box"),
        (Capsule(1, 2), "capsule"),
        (Convex(*TRIANGLE), "convex"),
        (Cylinder(1, 2), "cylinder"),
        (DepthMap([[1.0, 1.0], [1.0, 1.0]], 1, 1), "depth-map"),
        (Sphere(1), "sphere"),
    ],
)
def test_unnamed_obstacle_takes_its_geometry_name(shape, name):
    obstacle = Obstacle(shape)
    assert obstacle.name == name
    assert type(obstacle.collision) is type(shape)
    assert obstacle.origin.matrix == Frame().matrix
    assert (obstacle.color, obstacle.safety_margin, obstacle.for_visual, obstacle.for_collision) == (
        "000000", 0.0, True, True)
    assert obstacle.tags == [] and obstacle.robot is None


def test_mesh_names_and_lists():
    assert Obstacle(gripper()).name == "gripper"
    assert Obstacle([gripper(), Convex(*TRIANGLE)]).name == "gripper"
    parts = Obstacle("parts", [Convex(*TRIANGLE), Convex(*TRIANGLE)])
    assert [type(p) for p in parts.collision] == [Convex, Convex]
    with pytest.raises(IndexError):
        Obstacle([])
    assert Obstacle("empty", []).collision == []


def test_named_and_keyword_constructors():
    obstacle = Obstacle("table", Box(1, 1, 1), Frame.from_translation(0, 0, -0.1), "ff0000", 0.05)
    assert obstacle.name == "table" and obstacle.color == "ff0000"
    assert obstacle.safety_margin == 0.05000000074505806
    assert obstacle.origin.translation == pytest.approx([0, 0, -0.1])
    sphere = Obstacle(collision=Sphere(0.2), color="00ff00")
    assert (sphere.name, sphere.color) == ("sphere", "00ff00")
    for args in ((Box(1, 1, 1), "name"), (None,), (Box(1, 1, 1), None)):
        with pytest.raises(TypeError):
            Obstacle(*args)
    assert 'origin: orvalt.Frame = Frame()' in Obstacle.__init__.__doc__


def test_collision_assignment():
    obstacle = Obstacle("map", DepthMap([[1.0, 1.0], [1.0, 1.0]], 1, 1))
    obstacle.collision = Sphere(0.5)
    assert isinstance(obstacle.collision, Sphere)
    for bad in (None, 3, "box"):
        with pytest.raises(TypeError):
            obstacle.collision = bad
    assert obstacle.collision.radius == 0.5
    obstacle.collision = [Convex(*TRIANGLE)]
    assert isinstance(obstacle.collision, list)


def test_geometry_is_handed_out_as_a_copy():
    obstacle = Obstacle("map", DepthMap([[1.0, 1.0], [1.0, 1.0]], 1, 1))
    depth_map = obstacle.collision
    obstacle.collision = Box(1, 1, 1)  # the copy stays valid after the obstacle's geometry changes
    depth_map.depths = [[2.0, 2.0], [2.0, 2.0]]
    assert depth_map.depths == [[2.0, 2.0], [2.0, 2.0]]
    assert isinstance(obstacle.collision, Box)
    obstacle.collision = depth_map
    assert obstacle.collision.depths == [[2.0, 2.0], [2.0, 2.0]]


def test_with_origin_and_with_name_keep_the_rest():
    obstacle = Obstacle("a", Box(1, 1, 1), Frame.from_translation(1, 0, 0))
    obstacle.tags = ["t"]
    moved = obstacle.with_origin(Frame.from_translation(0, 2, 0))
    renamed = obstacle.with_name("b")
    assert obstacle.origin.translation == [1.0, 0.0, 0.0] and obstacle.name == "a"
    assert moved.origin.translation == [0.0, 2.0, 0.0] and moved.tags == ["t"]
    assert renamed.name == "b" and renamed.tags == ["t"] and renamed.origin.translation == [1.0, 0.0, 0.0]


def full_state(obstacle):
    name, color, collision, origin, visual, collide, margin, tags, reference = obstacle.__getstate__()
    shapes = [c.__getstate__() for c in collision] if isinstance(collision, list) else collision.__getstate__()
    return name, color, type(collision), shapes, origin.matrix, visual, collide, margin, tags, reference


@pytest.mark.parametrize(
    "shape",
    [Box(1, 2, 3), Capsule(1, 2), Convex(*TRIANGLE), [gripper(), Convex(*TRIANGLE)], Cylinder(1, 2),
     DepthMap([[1.0, 2.0]], 1, 1), Sphere(1)],
)
def test_pickle_and_copies_keep_every_field(shape):
    obstacle = Obstacle("o", shape, Frame(1, 2, 3, 0.1, 0.2, 0.3), "abcdef", 0.25)
    obstacle.tags = ["keep", "k=v"]
    obstacle.for_visual = False
    for clone in (pickle.loads(pickle.dumps(obstacle)), copy.copy(obstacle), copy.deepcopy(obstacle)):
        assert clone is not obstacle
        assert full_state(clone) == full_state(obstacle)
        assert clone.tags == ["keep", "k=v"]


def test_older_seven_item_state_still_loads():
    state = ("old", "123456", Sphere(2), Frame.from_translation(1, 0, 0), True, False, 0.5)
    obstacle = Obstacle.__new__(Obstacle)
    obstacle.__setstate__(state)
    assert (obstacle.name, obstacle.color, obstacle.collision.radius, obstacle.for_collision) == (
        "old", "123456", 2.0, False)
    assert obstacle.tags == []


@pytest.mark.parametrize(
    "state, error",
    [
        (["o", "0", Box(1, 1, 1), Frame(), True, True, 0.0], TypeError),
        (("o", "0", None, Frame(), True, True, 0.0), TypeError),
        (("o", "0", Box(1, 1, 1), None, True, True, 0.0), TypeError),
        (("o", "0", Box(1, 1, 1), Frame(), True, True), IndexError),
        (("o", "0", Box(1, 1, 1), Frame(), True, True, "wide"), RuntimeError),
    ],
)
def test_bad_states(state, error):
    with pytest.raises(error):
        Obstacle.__new__(Obstacle).__setstate__(state)


def test_visual_file_reference_survives_pickles_and_copies():
    from pathlib import Path

    state = ("o", "000000", Box(1, 1, 1), Frame(), True, True, 0.0, ["t"], (Path("meshes/visual.stl"), 0.5, True))
    obstacle = Obstacle.__new__(Obstacle)
    obstacle.__setstate__(state)
    for clone in (pickle.loads(pickle.dumps(obstacle)), copy.deepcopy(obstacle), obstacle.with_name("other")):
        assert clone.__getstate__()[7:] == (["t"], (Path("meshes/visual.stl"), 0.5, True))
