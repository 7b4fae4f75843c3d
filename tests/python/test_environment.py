import os
import subprocess

import pytest

import orvalt
from orvalt import Box, Camera, Convex, DepthMap, Environment, Frame, Motion, Obstacle, Planner, PlanningError, Sphere
from orvalt.robots import UniversalUR10e, UniversalUR5e

from scene import build_scene, states

Q = [0.0, -1.5, 1.5, 0.0, 0.0, 0.0]


@pytest.fixture
def arm():
    return UniversalUR10e()


@pytest.fixture
def environment(arm):
    return Environment(arm)


def test_same_collisions_as_the_scene_built_in_cpp():
    reference = os.environ.get("ORVALT_SCENE_REFERENCE")
    if not reference:
        pytest.skip("the C++ reference program is passed by ctest")
    expected = subprocess.run([reference], check=True, capture_output=True, text=True).stdout.strip()
    environment, arm = build_scene()
    got = "".join("1" if environment.check_collision(arm, q) else "0" for q in states(len(expected)))
    assert got == expected
    assert "0" in got and "1" in got


def test_construction_and_margin(arm):
    environment = Environment(arm)
    assert environment.safety_margin == 0.0 and environment.get_robot() is arm
    environment.safety_margin = 0.1
    assert environment.safety_margin == 0.10000000149011612
    other = UniversalUR5e()
    other.name = "other"
    pair = Environment({arm, other}, 0.05)
    assert [r.name for r in pair.get_robots()] == sorted([arm.name, "other"])
    assert Environment(frozenset({arm})).get_robot() is arm
    with pytest.raises(orvalt.OrvaltError):
        pair.get_robot()
    assert pair.get_robot("other") is other
    for args in ([arm, other], None, {arm, None}, [None]):
        with pytest.raises(TypeError):
            Environment(args)


def test_renamed_robots_are_found_by_their_new_name(arm):
    other = UniversalUR5e()
    other.name = "other"
    environment = Environment({arm, other})
    arm.name = "renamed"
    assert environment.get_robot("renamed") is arm
    other.name = "renamed"
    with pytest.raises(orvalt.OrvaltError, match="More than one robot of the environment is named 'renamed'"):
        environment.get_robot("renamed")


def test_an_end_effector_set_later_counts_for_checks_and_plans(arm, environment):
    tcp = arm.calculate_tcp(Q)
    environment.add_obstacle(Obstacle("block", Box(0.1, 0.1, 0.1), Frame.from_translation(*tcp.translation)))
    lifted = [Q[0], Q[1] - 0.4] + Q[2:]
    assert not environment.check_collision(arm, lifted)
    arm.end_effector = Obstacle("tool", Sphere(0.45))
    planned = Planner(environment).plan(Motion(arm, lifted, [Q[0] + 0.5] + lifted[1:]))
    assert planned.code == PlanningError.Collision.code and "'tool'" in planned.description
    assert environment.check_collision(arm, lifted)
    arm.end_effector = None
    assert not environment.check_collision(arm, lifted)


def test_robots_come_back_as_their_class():
    arm = orvalt.Robot.from_model("universal_ur10e")
    name = arm.name
    environment = Environment(arm)
    del arm
    robot = environment.get_robot()
    assert type(robot) is UniversalUR10e and robot.name == name


def test_obstacles(environment):
    box = environment.add_obstacle(Box(0.1, 0.1, 0.1))
    assert (box.name, box.color, box.safety_margin) == ("box", "000000", 0.0)
    assert box.origin.matrix == Frame().matrix
    given = Obstacle("given", Sphere(0.1))
    assert environment.add_obstacle(given) is given
    assert environment.get_obstacles()[-1] is given
    table = environment.add_obstacle("table", Box(1, 1, 0.1), Frame.from_translation(0, 0, -1), "ff0000", 0.01)
    assert environment.get_obstacle("table") is table
    table.tags = ["furniture"]
    assert environment.get_obstacles_by_tag("furniture") == [table]
    one_part = environment.add_obstacle([Convex.reference_vizant_file("meshes/part.stl")])
    assert one_part.name == "part"
    with pytest.raises(IndexError):
        environment.add_obstacle([])
    environment.remove_obstacle("table")
    with pytest.raises(orvalt.OrvaltError):
        environment.get_obstacle("table")
    with pytest.raises(orvalt.OrvaltError):
        environment.remove_obstacle("table")
    count = len(environment.get_obstacles())
    environment.remove_obstacle(Obstacle(Box(1, 1, 1)))
    assert len(environment.get_obstacles()) == count
    environment.remove_obstacle(given)
    assert given not in environment.get_obstacles()


@pytest.mark.parametrize(
    "call",
    [
        lambda e, a: e.add_obstacle(None),
        lambda e, a: e.remove_obstacle(None),
        lambda e, a: e.update_depth_map(None),
        lambda e, a: e.update_joint_position(None, Q),
        lambda e, a: e.check_collision(None, Q),
        lambda e, a: e.check_collision(None, Frame()),
        lambda e, a: e.add_obstacle(Box(1, 1, 1), None),
        lambda e, a: e.check_collision(a, None),
    ],
)
def test_none_is_refused_before_the_library_sees_it(environment, arm, call):
    with pytest.raises(TypeError):
        call(environment, arm)
    assert environment.get_obstacles() == []


def test_collision_queries(environment, arm):
    assert not environment.check_collision(arm, Q) and not environment.check_collision(Q)
    tcp = arm.calculate_tcp(Q)
    wall = environment.add_obstacle("wall", Box(0.2, 0.2, 0.2), tcp)
    assert environment.check_collision(arm, Q) and environment.check_collision(Q)
    assert environment.check_collision(tcp) and environment.check_collision(arm, tcp, Q)
    assert not environment.check_collision(arm, Frame.from_translation(0.0, 0.9, 0.3), None)
    wall.origin = Frame.from_translation(5, 0, 0)
    assert environment.check_collision(Q)  # the world keeps the old pose until it is updated
    environment.update_fixed_obstacles()
    assert not environment.check_collision(Q)
    assert environment.get_collision_free_joint_position_nearby(Q) == Q
    environment.update_joint_position(arm, Q)
    environment.update_robot()
    environment.update_robot(arm)
    with pytest.raises(orvalt.OrvaltError):
        environment.check_collision(arm, Q[:5])
    with pytest.raises(orvalt.OrvaltError):
        environment.update_joint_position(arm, Q[:5])
    with pytest.raises(orvalt.OrvaltError):
        environment.get_collision_free_joint_position_nearby(Q[:5])


def test_end_effector_needs_update_robot(environment, arm):
    tcp = arm.calculate_tcp(Q)
    environment.add_obstacle(Box(0.05, 0.05, 0.05), tcp * Frame.from_translation(0, 0, 0.3))
    assert not environment.check_collision(Q)
    arm.end_effector = Box(0.1, 0.1, 0.7)
    environment.update_robot()
    assert environment.check_collision(Q)


def depth_scene():
    probe = UniversalUR10e()
    environment = Environment(probe)
    tcp = probe.calculate_tcp(Q)
    # A map 0.3 m in front of the tool, looking along its z-axis.
    camera = tcp * Frame.from_translation(0, 0, 0.3) * Frame.from_euler(0, 0, 0, 3.141592653589793, 0, 0)
    far = [[2.0] * 3 for _ in range(3)]
    obstacle = environment.add_obstacle("view", DepthMap(far, 0.5, 0.5), camera)
    return environment, obstacle


def test_depth_map_updates(environment):
    scene, view = depth_scene()
    near = [[0.5] * 3 for _ in range(3)]
    free = scene.check_collision(Q)
    depth_map = view.collision
    depth_map.depths = near
    view.collision = depth_map
    scene.update_depth_map(view)
    assert scene.check_collision(Q) != free
    box = environment.add_obstacle(Box(1, 1, 1), Frame.from_translation(5, 0, 0))
    environment.update_depth_map(box)


@pytest.mark.parametrize(
    "depths, error",
    [([[float("nan")] * 3] * 3, orvalt.OrvaltError), ([[0.5] * 4] * 3, orvalt.OrvaltError)],
)
def test_refused_depth_map_update_keeps_obstacle_and_world_agreeing(depths, error):
    scene, view = depth_scene()
    held = view.collision.depths
    before = scene.check_collision(Q)
    view.collision = DepthMap(depths, 0.5, 0.5)
    with pytest.raises(error):
        scene.update_depth_map(view)
    assert view.collision.depths == held
    assert scene.check_collision(Q) == before


def test_cameras(environment):
    with pytest.raises(orvalt.OrvaltError):
        environment.get_camera()
    assert environment.get_camera.__doc__ is not None
    assert Camera is orvalt.Camera
