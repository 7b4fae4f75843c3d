import random

import pytest

from orvalt import Box, Convex, Environment, Frame, Obstacle, Planner, Sphere
from orvalt.exceptions import OrvaltError
from orvalt.robots import UniversalUR10e

QA = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
CORNERS = [[x, y, z] for x in (-0.05, 0.05) for y in (-0.05, 0.05) for z in (-0.05, 0.05)]
# The cube's twelve triangles, 1-based.
CUBE_TRIANGLES = [[1, 3, 2], [2, 3, 4], [5, 6, 7], [6, 8, 7], [1, 2, 5], [2, 6, 5],
                  [3, 7, 4], [4, 7, 8], [1, 5, 3], [3, 5, 7], [2, 4, 6], [4, 8, 6]]


@pytest.fixture
def arm():
    return UniversalUR10e()


def at_tcp(arm, dz=0.0):
    x, y, z = arm.calculate_tcp(QA).translation
    return Frame.from_translation(x, y, z + dz)


def interior(count, seed):
    rng = random.Random(seed)
    return [[rng.uniform(-0.04, 0.04) for _ in range(3)] for _ in range(count)]


def shuffled(points, seed):
    points = list(points)
    random.Random(seed).shuffle(points)
    return points


@pytest.mark.parametrize("vertices, triangles", [
    (CORNERS * 5, []),
    (CORNERS * 5, CUBE_TRIANGLES),
    (interior(40, 1) + CORNERS, []),
    (CORNERS + interior(40, 2), CUBE_TRIANGLES),
    (shuffled(CORNERS * 3 + interior(30, 3), 4), []),
])
def test_a_point_list_around_the_tool_collides(arm, vertices, triangles):
    environment = Environment(arm)
    environment.add_obstacle("cube", Convex(vertices, triangles), at_tcp(arm))
    assert environment.check_collision(arm, QA)


def test_a_flat_point_list_is_a_thin_body(arm):
    environment = Environment(arm)
    plate = [[0.1 * x, 0.1 * y, 0.0] for x in range(-3, 4) for y in range(-3, 4)]
    environment.add_obstacle("plate", Convex(plate, []), at_tcp(arm))
    assert environment.check_collision(arm, QA)


def test_a_shape_changed_in_place_is_taken_up(arm):
    environment = Environment(arm)
    ball = environment.add_obstacle("ball", Sphere(0.01), at_tcp(arm, 0.4))
    assert not environment.check_collision(arm, QA)
    ball.collision = Sphere(0.6)
    environment.update_fixed_obstacles()
    assert environment.check_collision(arm, QA)
    ball.collision = Convex(CORNERS * 5, [])
    ball.origin = at_tcp(arm)
    environment.update_fixed_obstacles()
    assert environment.check_collision(arm, QA)
    ball.collision = Sphere(0.01)
    ball.origin = at_tcp(arm, 0.4)
    environment.update_fixed_obstacles()
    assert not environment.check_collision(arm, QA)


def test_a_refused_shape_leaves_the_world_as_it_was(arm):
    environment = Environment(arm)
    ball = environment.add_obstacle("ball", Sphere(0.6), at_tcp(arm, 0.4))
    ball.collision = Sphere(-1.0)
    with pytest.raises(OrvaltError, match="sphere radius -1"):
        environment.update_fixed_obstacles()
    assert environment.check_collision(arm, QA)


def test_a_margin_changed_in_place_is_taken_up_and_kept_by_a_removal(arm):
    q = [0.0, -1.2, 1.2, -1.5, -1.5, 0.0]
    x, y, z = arm.calculate_tcp(q).translation
    below = Frame.from_translation(x, y, z - 0.12)
    environment = Environment(arm)
    near = environment.add_obstacle("near", Sphere(0.02), below)
    far = environment.add_obstacle("far", Sphere(0.02), Frame.from_translation(x + 3.0, y, z))
    assert not environment.check_collision(arm, q)
    near.safety_margin = 0.3
    environment.update_fixed_obstacles()
    assert environment.check_collision(arm, q)
    environment.remove_obstacle(far)
    assert environment.check_collision(arm, q)
    fresh = Environment(arm)
    fresh.add_obstacle("near", Sphere(0.02), below, safety_margin=0.3)
    assert fresh.check_collision(arm, q)

    near.safety_margin = -1.0
    with pytest.raises(OrvaltError, match="The safety margin -1 of obstacle 'near' is not a finite"):
        environment.update_fixed_obstacles()
    assert environment.check_collision(arm, q)
    near.safety_margin = 0.0
    environment.update_fixed_obstacles()
    assert not environment.check_collision(arm, q)


MARGIN_MESSAGE = "The safety margin {} of obstacle 'ball' is not a finite, non-negative distance."
ORIGIN_MESSAGE = "The origin of obstacle '{}' holds the value {} at row {}, column 3, which is not a finite number."
VERTEX_MESSAGE = "The convex mesh of {} holds the value {} at vertex 3, coordinate {}, which is not a finite number."


def cube_with(axis, value):
    """The cube of CORNERS, one coordinate of vertex 3 replaced."""
    vertices = [list(v) for v in CORNERS]
    vertices[3][axis] = value
    return Convex(vertices, [])


# (holder, field, value, message, shape): written on the ball, or in place on the arm's last link
# obstacle (a view); a shape is read only where the holder's objects are built.
BAD_VALUES = [
    ("ball", "safety_margin", float("nan"), MARGIN_MESSAGE.format("nan"), False),
    ("ball", "safety_margin", float("inf"), MARGIN_MESSAGE.format("inf"), False),
    ("ball", "safety_margin", -1.0, MARGIN_MESSAGE.format("-1"), False),
    ("ball", "safety_margin", -1e30, MARGIN_MESSAGE.format("-1e+30"), False),
    ("ball", "origin", Frame.from_translation(float("nan"), 3, 3), ORIGIN_MESSAGE.format("ball", "nan", 0), False),
    ("ball", "origin", Frame.from_translation(0, float("-inf"), 0), ORIGIN_MESSAGE.format("ball", "-inf", 1), False),
    ("link", "origin", Frame.from_translation(0, 0, float("inf")), ORIGIN_MESSAGE.format("wrist3", "inf", 2), False),
    ("ball", "collision", cube_with(1, float("nan")), VERTEX_MESSAGE.format("obstacle 'ball'", "nan", "y"), True),
    ("link", "collision", [cube_with(0, 0.05), cube_with(2, float("-inf"))],
     VERTEX_MESSAGE.format("part 1 of obstacle 'wrist3'", "-inf", "z"), True),
]
WAYS = {
    "update": lambda env: env.update_fixed_obstacles(),
    "plan": lambda env: Planner(env).plan(QA, [0.5] + QA[1:]),
    "global margin": lambda env: setattr(env, "safety_margin", 0.001),
    "update_robot": lambda env: env.update_robot(),
}
# The ways that build the objects of a fixed obstacle, and of the links (a plan plans with the arm's
# links as they are now).
BUILDS = {"ball": {"update"}, "link": {"update_robot", "plan"}}


@pytest.mark.parametrize("holder, field, value, message, shape", BAD_VALUES)
@pytest.mark.parametrize("way", list(WAYS))
def test_a_bad_margin_or_origin_written_in_place_is_refused_on_every_way(arm, holder, field, value, message, shape,
                                                                         way):
    environment = Environment(arm)
    ball = environment.add_obstacle("ball", Sphere(0.05), at_tcp(arm, 0.02))
    assert environment.check_collision(arm, QA)
    setattr(ball if holder == "ball" else arm.link_obstacles[-1], field, value)
    if shape and way not in BUILDS[holder]:
        WAYS[way](environment)  # not read here: the world keeps what it built
        environment.safety_margin = 0.0
    else:
        for _ in range(2):  # a refused value stays refused
            with pytest.raises(OrvaltError) as refused:
                WAYS[way](environment)
            assert str(refused.value) == message + " [orvalt.exception.environment]"
    assert environment.safety_margin == 0.0
    assert environment.check_collision(arm, QA)


@pytest.mark.parametrize("holder, field, value, message, shape",
                         [row for row in BAD_VALUES if row[0] == "ball"])
def test_a_bad_margin_or_origin_is_refused_when_added(arm, holder, field, value, message, shape):
    environment = Environment(arm)
    with pytest.raises(OrvaltError) as refused:
        environment.add_obstacle("ball", value if field == "collision" else Sphere(0.05),
                                 value if field == "origin" else at_tcp(arm, 0.02),
                                 safety_margin=value if field == "safety_margin" else 0.0)
    assert str(refused.value) == message + " [orvalt.exception.environment]"
    assert environment.get_obstacles() == []


# Margins are held in single precision: one beyond its range is refused under the value given.
@pytest.mark.parametrize("give, message", [
    (lambda arm, env: setattr(env, "safety_margin", 1e39), "The safety margin 1e+39"),
    (lambda arm, env: Environment(arm, 1e39), "The safety margin 1e+39"),
    (lambda arm, env: Environment({arm}, -2e39), "The safety margin -2e+39"),
    (lambda arm, env: env.add_obstacle("ball", Sphere(0.05), safety_margin=1e39),
     "The safety margin 1e+39 of obstacle 'ball'"),
    (lambda arm, env: env.add_obstacle(Sphere(0.05), Frame(), "000000", 1e39),
     "The safety margin 1e+39 of obstacle 'sphere'"),
    (lambda arm, env: Obstacle("ball", Sphere(0.05), safety_margin=1e39),
     "The safety margin 1e+39 of obstacle 'ball'"),
    (lambda arm, env: setattr(Obstacle("ball", Sphere(0.05)), "safety_margin", 1e39),
     "The safety margin 1e+39 of obstacle 'ball'"),
])
def test_a_margin_beyond_single_precision_is_refused_as_given(arm, give, message):
    environment = Environment(arm, 0.01)
    with pytest.raises(OrvaltError) as refused:
        give(arm, environment)
    assert str(refused.value) == message + " is not a finite, non-negative distance. [orvalt.exception.environment]"
    assert environment.safety_margin == pytest.approx(0.01) and environment.get_obstacles() == []
    environment.safety_margin = 3e38  # within range: taken
    assert environment.safety_margin == pytest.approx(3e38)


TOOL_Q = [1.5, -1.2, 1.4, -1.8, -1.57, 0.0]


@pytest.mark.parametrize("attribute", ["end_effector", "item"])
@pytest.mark.parametrize("origin, collision, message", [
    (Frame.from_translation(0, 0, float("inf")), Sphere(0.04), ORIGIN_MESSAGE.format("gripper", "inf", 2)),
    (Frame.from_translation(float("nan"), 0, 0.1), Sphere(0.04), ORIGIN_MESSAGE.format("gripper", "nan", 0)),
    (Frame.from_translation(0, 0, 0.1), cube_with(0, float("nan")),
     VERTEX_MESSAGE.format("obstacle 'gripper'", "nan", "x")),
])
def test_a_tool_or_item_placed_nowhere_is_refused_where_it_is_given(arm, attribute, origin, collision, message):
    environment = Environment(arm)
    x, y, z = (arm.calculate_tcp(QA) * Frame.from_translation(0, 0, 0.10)).translation
    environment.add_obstacle("post", Box(0.02, 0.02, 0.02), Frame.from_translation(x, y, z))
    setattr(arm, attribute, Obstacle("gripper", Sphere(0.04), Frame.from_translation(0, 0, 0.10)))
    assert environment.check_collision(arm, QA) and not environment.check_collision(arm, TOOL_Q)
    with pytest.raises(OrvaltError) as refused:
        setattr(arm, attribute, Obstacle("gripper", collision, origin))
    assert str(refused.value) == message + " [orvalt.exception.robot]"
    # The tool the arm had stays, in the world as on the arm.
    assert getattr(arm, attribute).origin.translation[2] == pytest.approx(0.10)
    assert environment.check_collision(arm, QA) and not environment.check_collision(arm, TOOL_Q)
    assert not Planner(environment).plan(QA, [0.5] + QA[1:])

    # The link obstacles as a whole are checked alike, before any is taken.
    links = arm.link_obstacles
    with pytest.raises(OrvaltError) as refused:
        arm.link_obstacles = links[:-1] + [Obstacle("gripper", collision, origin)]
    assert str(refused.value) == message + " [orvalt.exception.robot]"
    assert [o.name for o in arm.link_obstacles] == [o.name for o in links]


def test_remove_by_name_removes_every_obstacle_of_it(arm):
    environment = Environment(arm)
    for dz in (0.0, 0.1):
        environment.add_obstacle("ball", Sphere(0.05), at_tcp(arm, dz))
    environment.add_obstacle("other", Sphere(0.05), at_tcp(arm, 2.0))
    environment.remove_obstacle("ball")
    assert [o.name for o in environment.get_obstacles()] == ["other"]
    assert not environment.check_collision(arm, QA)
    with pytest.raises(OrvaltError, match="ball"):
        environment.remove_obstacle("ball")


def test_obj_with_tabs_reads_as_with_blanks(tmp_path):
    text = "o\tbox\n" + "".join(f"v\t{x}\t{y}\t{z}\n" for x, y, z in CORNERS) + "f\t1\t2\t3\n"
    path = tmp_path / "tabs.obj"
    path.write_text(text)
    blanks = tmp_path / "blanks.obj"
    blanks.write_text(text.replace("\t", " "))
    parts = Convex.load_from_file(str(path))
    assert len(parts) == 1
    assert parts[0].vertices == Convex.load_from_file(str(blanks))[0].vertices
    assert len(parts[0].triangles) == 12
