"""A robot answers as the caller has it now, whatever was built first and however many scenes hold
it: every case below is judged against a fresh scene of the robot as it ends up, built for the check
alone."""
import random

import pytest

from orvalt import (BimanualMotion, Box, CartesianWaypoint, Environment, Frame, Motion, Obstacle, OrvaltError, Planner,
                    Sphere, Trajectory)
from orvalt.robots import (ABBYuMiIRB14000, CustomRobot, DualArm, FrankaPanda, KukaIiwa7, UniversalUR5e,
                           UniversalUR10e, YaskawaGP180)

STATES = 60


def box_scene(kind):
    """The robots of a cell, the one every query asks about first, and the cell's obstacle."""
    if kind == "yumi":
        yumi = ABBYuMiIRB14000()
        return [yumi], Obstacle(Box(0.3, 0.3, 0.3), Frame.from_translation(0.45, 0.0, 0.3))
    first = UniversalUR10e()
    first.name = "a"
    robots = [first]
    if kind == "two arms":
        second = UniversalUR10e()
        second.name = "b"
        second.base = Frame.from_translation(1.1, 0.0, 0.0)
        robots.append(second)
    return robots, Obstacle(Box(0.3, 0.3, 0.3), Frame.from_translation(0.5, 0.25, 0.4))


def arms(robot):
    return [robot.left, robot.right] if isinstance(robot, DualArm) else [robot]


def set_base(robot):
    robot.base = Frame.from_translation(0.0, 0.3, 0.0)


def set_tool_frame(robot):
    for arm in arms(robot):
        arm.flange_to_tcp = Frame.from_translation(0.0, 0.0, 0.25)


def set_link_obstacles(robot, environment):
    for arm in arms(robot):
        links = list(arm.link_obstacles)
        links[4] = Obstacle("wide link", Sphere(0.2))
        arm.link_obstacles = links
    environment.update_robot(robot)


def set_names(robot):
    for arm, name in zip(arms(robot), ("second", "first")):
        arm.name = name
    robot.set_speed(0.5)  # a copy with the old limits gives way to one with the new names


# What is changed after the motion was built, on the cell's robot and on the fresh scene's alike;
# joining into a dual-arm robot and a second environment leave the fresh scene as it is.
CHANGES = {
    "motion before planner": None,
    "motion after planner": None,
    "base": lambda robot, environment: set_base(robot),
    "tool frame": lambda robot, environment: set_tool_frame(robot),
    "link obstacles": set_link_obstacles,
    "names": lambda robot, environment: set_names(robot),
}


def join(robots):
    """The dual-arm robot of the cell's arms, or of its arm and one more; it renumbers them."""
    joined = arms(robots[0]) if isinstance(robots[0], DualArm) else (robots + [UniversalUR10e()])[:2]
    return DualArm(*joined)


ELSEWHERE = {
    "joined into a dual arm": join,
    "placed in a second environment": lambda robots: Environment(set(robots) | {
        placed(UniversalUR10e(), f"x{k}", 10.0 + 3 * k) for k in range(5)}),
}


def placed(robot, name, x):
    robot.name = name
    robot.base = Frame.from_translation(x, 0.0, 0.0)
    return robot


def scene(kind):
    robots, box = box_scene(kind)
    for robot in robots:
        # An item at the tool centre point, so that the tool frame shows in every check.
        for arm in arms(robot):
            arm.item = Obstacle(Box(0.08, 0.08, 0.3))
    return robots, box


def motion_of(robot, start, goal):
    if isinstance(robot, DualArm):
        n = robot.left.degrees_of_freedom
        return BimanualMotion(robot, {robot.left: start[:n], robot.right: start[n:]},
                              {robot.left: goal[:n], robot.right: goal[n:]})
    return Motion(robot, start, goal)


def free_pair(environment, robot, rnd):
    while True:
        pair = [[rnd.uniform(lo, hi) * 0.8 for lo, hi in zip(robot.min_position, robot.max_position)]
                for _ in range(2)]
        if not any(environment.check_collision(robot, q) for q in pair):
            return pair


@pytest.mark.parametrize("change", list(CHANGES) + list(ELSEWHERE))
@pytest.mark.parametrize("kind", ["six-axis arm", "two arms", "yumi"])
def test_every_query_answers_as_a_fresh_scene(kind, change):
    rnd = random.Random(84)
    fresh_robots, fresh_box = scene(kind)
    fresh = Environment(set(fresh_robots))
    fresh.add_obstacle(fresh_box)
    if CHANGES.get(change):
        CHANGES[change](fresh_robots[0], fresh)
    reference = fresh_robots[0]
    start, goal = free_pair(fresh, reference, rnd)
    states = [[rnd.uniform(lo, hi) for lo, hi in zip(reference.min_position, reference.max_position)]
              for _ in range(STATES)]

    robots, box = scene(kind)
    robot = robots[0]
    early = motion_of(robot, start, goal) if change == "motion before planner" else None
    cell = Environment(set(robots))
    cell.add_obstacle(box)
    planner = Planner(cell)
    motion = early or motion_of(robot, start, goal)
    if CHANGES.get(change):
        CHANGES[change](robot, cell)
    if change in ELSEWHERE:
        ELSEWHERE[change](robots)

    def agree():
        answers = [(cell.check_collision(robot, q), fresh.check_collision(reference, q)) for q in states]
        assert [a for a, _ in answers] == [f for _, f in answers]
        for q in [q for q, (a, _) in zip(states, answers) if a][:3]:
            found = cell.get_collision_free_joint_position_nearby(q, robot)
            expected = fresh.get_collision_free_joint_position_nearby(q, reference)
            assert (found is None) == (expected is None)
            if found is not None:
                assert found == pytest.approx(expected, abs=1e-9)

    agree()
    trajectory = planner.plan(motion)
    assert isinstance(trajectory, Trajectory), trajectory
    assert list(trajectory.positions[0]) == pytest.approx(start, abs=1e-6)
    assert list(trajectory.positions[-1]) == pytest.approx(goal, abs=1e-6)
    samples = [trajectory.at_time(min(k * 0.01, trajectory.duration))[0]
               for k in range(int(trajectory.duration / 0.01) + 2)]
    assert not any(fresh.check_collision(reference, list(q)) for q in samples)
    # The plan leaves the cell as the caller's last update made it.
    agree()


def two_apart(first, second):
    first.name, second.name = "a", "b"
    second.base = Frame.from_translation(0.9, 0.0, 0.0)
    return first, second


@pytest.mark.parametrize("scene_of", [lambda a, b: {a, b}, lambda a, b: DualArm(a, b)],
                         ids=["one environment", "one dual-arm robot"])
def test_a_copy_put_beside_its_robot_is_a_robot_of_its_own(scene_of):
    rnd = random.Random(7)
    robot = UniversalUR10e()
    # The motion's robot is a copy of the robot, which stands for it until it is put beside it.
    robot, twin = two_apart(robot, Motion(robot, [0.0] * 6, [0.0] * 6).robot)
    reference, reference_twin = two_apart(UniversalUR10e(), UniversalUR10e())
    cell, fresh = Environment(scene_of(robot, twin)), Environment(scene_of(reference, reference_twin))
    states = [[rnd.uniform(-3.0, 3.0) for _ in range(6)] for _ in range(STATES)]
    for arm, fresh_arm in ((robot, reference), (twin, reference_twin)):
        answers = [cell.check_collision(arm, q) for q in states]
        assert answers == [fresh.check_collision(fresh_arm, q) for q in states]
        assert any(answers)


def test_a_robot_from_outside_a_scene_of_one_robot_plans_in_its_place():
    robots, box = scene("six-axis arm")
    cell = Environment(set(robots))
    cell.add_obstacle(box)
    outside = UniversalUR10e()
    start, goal = free_pair(cell, robots[0], random.Random(3))
    trajectory = Planner(cell).plan(Motion(outside, start, goal))
    assert isinstance(trajectory, Trajectory), trajectory
    assert not any(cell.check_collision(robots[0], list(q)) for q in trajectory.positions)


def test_the_trainer_scores_the_robot_as_the_caller_has_it():
    from orvalt import Trainer, Waypoint
    rnd = random.Random(12)
    fresh_robots, fresh_box = scene("six-axis arm")
    fresh = Environment(set(fresh_robots))
    fresh.add_obstacle(fresh_box)
    set_base(fresh_robots[0])
    robots, box = scene("six-axis arm")
    cell = Environment(set(robots))
    cell.add_obstacle(box)
    pairs = [free_pair(fresh, fresh_robots[0], rnd) for _ in range(20)]
    trainer = Trainer(cell, Motion(robots[0], pairs[0][0], pairs[0][1]), 2)
    set_base(robots[0])
    expected = Trainer(fresh, Motion(fresh_robots[0], pairs[0][0], pairs[0][1]), 2)
    answers = [trainer.is_direct_motion_valid(Waypoint(s), Waypoint(g)) for s, g in pairs]
    assert answers == [expected.is_direct_motion_valid(Waypoint(s), Waypoint(g)) for s, g in pairs]
    assert not all(answers)


def plans_as_judged(planner, motion_for, fresh, reference, states):
    """Per state, whether a motion standing at it plans, and whether the fresh scene finds it free."""
    answers = [(isinstance(planner.plan(motion_for(q)), Trajectory), not fresh.check_collision(reference, q))
               for q in states]
    return [a for a, _ in answers], [f for _, f in answers]


def with_tool(robot):
    robot.end_effector = Obstacle(Box(0.1, 0.1, 0.3), Frame.from_translation(0.0, 0.0, 0.15))
    return robot


BOX = (Box(0.4, 0.4, 0.4), Frame.from_translation(1.6, 0.0, 1.2))

# (scene robot, planning robot, tools on the planning robot, an obstacle in the cell)
OTHER_MODELS = {
    "six-axis": (UniversalUR5e, YaskawaGP180, False, True),
    "six-axis with a tool": (UniversalUR5e, lambda: with_tool(YaskawaGP180()), True, True),
    "six-axis, no obstacle": (UniversalUR10e, UniversalUR5e, False, False),
    "seven-axis": (KukaIiwa7, FrankaPanda, False, True),
    "seven-axis with a tool": (KukaIiwa7, lambda: with_tool(FrankaPanda()), True, True),
}


@pytest.mark.parametrize("row", list(OTHER_MODELS))
def test_a_robot_of_another_model_plans_as_itself_in_a_scene_of_one_robot(row):
    scene_model, model, _, obstacle = OTHER_MODELS[row]
    rnd = random.Random(9)
    cell, reference = Environment(scene_model()), model()
    fresh = Environment(reference)
    if obstacle:
        cell.add_obstacle("box", *BOX)
        fresh.add_obstacle("box", *BOX)
    states = [[rnd.uniform(max(lo, -3), min(hi, 3)) for lo, hi in zip(reference.min_position, reference.max_position)]
              for _ in range(400)]
    planned, free = plans_as_judged(Planner(cell), lambda q: Motion(model(), q, q), fresh, reference, states)
    assert planned == free
    assert not all(free)


def test_a_copy_beside_its_robot_plans_a_motion_built_before_the_scene():
    """A motion is built for each of the two before the scene renumbers one of them: whichever it
    renumbers, one motion was built for it."""
    s, g = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0], [0.8, -1.2, 1.4, -1.8, -1.57, 0.0]
    reference, reference_twin = UniversalUR10e(), UniversalUR10e()
    reference_twin.base = Frame.from_translation(1.3, 0.0, 0.0)
    fresh = Environment({placed(reference, "a", 0.0), placed(reference_twin, "b", 1.3)})
    kept = []
    for _ in range(6):
        robot = placed(UniversalUR10e(), "a", 0.0)
        early = Motion(robot, s, g)
        twin = placed(Motion(robot, s, s).robot, "b", 1.3)
        twin_motion = Motion(twin, g, s)
        env = Environment({robot, twin})
        for motion, judge in ((early, reference), (twin_motion, reference_twin)):
            trajectory = Planner(env).plan(motion)
            assert isinstance(trajectory, Trajectory), trajectory
            assert not any(fresh.check_collision(judge, list(q)) for q in trajectory.positions)
        kept.append((robot, twin, env))


def on_a_track(axis):
    track = CustomRobot(1)
    track.min_position, track.max_position = [0.0], [2.0]
    track.max_velocity, track.max_acceleration, track.max_jerk = [1.0], [2.0], [10.0]
    track.joint_types = [CustomRobot.Prismatic]
    track.joint_axes = [axis]
    track.child = UniversalUR10e()
    return track


TRACK_CHANGES = {
    "joint axis": lambda track: setattr(track, "joint_axes", [[0.0, 1.0, 0.0]]),
    "child arm": lambda track: setattr(track, "child", YaskawaGP180()),
}


@pytest.mark.parametrize("change", list(TRACK_CHANGES))
def test_a_changed_custom_robot_plans_as_it_is_now(change):
    rnd = random.Random(5)
    box = (Box(0.6, 0.6, 2.0), Frame.from_translation(0.0, 1.0, 0.0))
    reference = on_a_track([1.0, 0.0, 0.0])
    TRACK_CHANGES[change](reference)
    fresh = Environment(reference)
    fresh.add_obstacle("box", *box)
    track = on_a_track([1.0, 0.0, 0.0])
    cell = Environment(track)
    cell.add_obstacle("box", *box)
    states = [[rnd.uniform(lo, hi) for lo, hi in zip(reference.min_position, reference.max_position)]
              for _ in range(STATES)]
    motions = {tuple(q): Motion(track, q, q) for q in states}
    TRACK_CHANGES[change](track)
    planned, free = plans_as_judged(Planner(cell), lambda q: motions[tuple(q)], fresh, reference, states)
    assert planned == free
    assert not all(free)


def write_limits(robot):
    robot.max_velocity = [0.1] * 6


def write_tool(robot):
    robot.end_effector = Obstacle(Box(0.1, 0.1, 0.9), Frame.from_translation(0.0, 0.0, 0.45))


def write_base(robot):
    robot.base = Frame.from_translation(0.0, 0.3, 0.0)


# What is written through the motion, and where a box stands in the way of the robot so written:
# beyond the flange, where only the tool reaches, or at the flange.
WRITTEN = {"limits": (write_limits, 0.75), "tool": (write_tool, 0.75), "base": (write_base, 0.0)}


CALLER_CHANGES = {
    "base": lambda robot, environment: setattr(robot, "base", Frame.from_translation(0.0, 0.05, 0.0)),
    "tool frame": lambda robot, environment: setattr(robot, "flange_to_tcp", Frame.from_translation(0, 0, 0.05)),
    "name": lambda robot, environment: setattr(robot, "name", "renamed"),
    "item": lambda robot, environment: (setattr(robot, "item", Obstacle(Box(0.02, 0.02, 0.02))),
                                        environment.update_robot(robot)),
}


@pytest.mark.parametrize("change", list(CALLER_CHANGES))
@pytest.mark.parametrize("written", list(WRITTEN))
def test_what_was_written_through_the_motion_outlasts_a_change_of_the_robot(written, change):
    """The robot that plans is the caller's as it is now, with what was written through the motion
    before; judged from the samples, against a fresh scene of that robot."""
    qa, qc = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0], [1.2, -1.0, 1.2, -1.6, -1.57, 0.4]
    write, reach = WRITTEN[written]
    reference = UniversalUR10e()
    fresh = Environment(reference)
    write(reference)
    CALLER_CHANGES[change](reference, fresh)
    # On the straight way of the robot as written, and clear of its start and goal.
    middle = reference.calculate_tcp([(a + c) / 2 for a, c in zip(qa, qc)]) * Frame.from_translation(0, 0, reach)
    box = (Box(0.2, 0.2, 0.2), Frame.from_translation(*middle.translation))
    fresh.add_obstacle("box", *box)
    fresh.update_robot(reference)

    robot = UniversalUR10e()
    cell = Environment(robot)
    cell.add_obstacle("box", *box)
    motion = Motion(robot, qa, qc)
    write(motion.robot)
    CALLER_CHANGES[change](robot, cell)

    trajectory = Planner(cell).plan(motion)
    assert isinstance(trajectory, Trajectory), trajectory
    samples = [trajectory.at_time(min(k * 0.01, trajectory.duration))[0]
               for k in range(int(trajectory.duration / 0.01) + 2)]
    assert not any(fresh.check_collision(reference, list(q)) for q in samples)
    if written == "limits":
        assert max(max(abs(v) for v in vs) for vs in trajectory.velocities) <= 0.1 + 1e-9


def test_the_trainer_scores_a_robot_of_another_model_as_itself():
    from orvalt import Trainer, Waypoint
    rnd = random.Random(4)
    cell, reference = Environment(UniversalUR5e()), YaskawaGP180()
    fresh = Environment(reference)
    for environment in (cell, fresh):
        environment.add_obstacle("box", *BOX)
    states = [[rnd.uniform(max(lo, -3), min(hi, 3)) for lo, hi in zip(reference.min_position, reference.max_position)]
              for _ in range(200)]
    trainer = Trainer(cell, Motion(YaskawaGP180(), states[0], states[0]), 2)
    answers = [trainer.is_direct_motion_valid(Waypoint(q), Waypoint(q)) for q in states]
    assert answers == [not fresh.check_collision(reference, q) for q in states]
    assert not all(answers)


# (the cell's robots, the robot checked that the cell does not hold, the fresh scene of it as a
# plan sees it: in the place of the cell's only robot, or beside the cell's robots)
OUTSIDE = {
    "second object of the model": (lambda: [UniversalUR10e()], UniversalUR10e, lambda robot, cell: [robot]),
    "another model": (lambda: [UniversalUR10e()], lambda: with_tool(YaskawaGP180()), lambda robot, cell: [robot]),
    "beside two robots": (lambda: [placed(UniversalUR10e(), "a", 0.0), placed(UniversalUR10e(), "b", 1.1)],
                          lambda: placed(UniversalUR5e(), "outside", 0.55),
                          lambda robot, cell: [placed(UniversalUR10e(), "a", 0.0),
                                               placed(UniversalUR10e(), "b", 1.1), robot]),
}
CELL_BOX = (Box(0.3, 0.3, 0.3), Frame.from_translation(0.5, 0.25, 0.4))


@pytest.mark.parametrize("row", list(OUTSIDE))
def test_a_robot_the_scene_does_not_hold_is_checked_as_a_plan_of_it(row):
    """Every check of a robot the cell does not hold answers as planning a motion that stays at the
    state does, and as a fresh scene of the robot (in place, or beside the cell's robots) does; the
    cell answers for its own robots as before."""
    cell_robots, make, fresh_scene = OUTSIDE[row]
    rnd = random.Random(31)
    own = cell_robots()
    cell = Environment(set(own))
    cell.add_obstacle("box", *CELL_BOX)
    outside, reference = make(), make()
    fresh = Environment(set(fresh_scene(reference, cell)))
    fresh.add_obstacle("box", *CELL_BOX)
    states = [[rnd.uniform(max(lo, -3), min(hi, 3)) for lo, hi in zip(reference.min_position, reference.max_position)]
              for _ in range(100)]
    own_answers = [cell.check_collision(own[0], q) for q in states[:30]]
    cell.update_joint_position(own[0], own[0].default_position)

    answers = [cell.check_collision(outside, q) for q in states]
    planned, free = plans_as_judged(Planner(cell), lambda q: Motion(make(), q, q), fresh, reference, states)
    assert answers == [not p for p in planned]
    assert answers == [not f for f in free]
    assert any(answers) and not all(answers)

    for q in [q for q, hit in zip(states, answers) if hit][:3]:
        found = cell.get_collision_free_joint_position_nearby(q, outside)
        expected = fresh.get_collision_free_joint_position_nearby(q, reference)
        assert (found is None) == (expected is None)
        if found is not None:
            assert found == pytest.approx(expected, abs=1e-9)
    for q in states[:12]:
        tcp = reference.calculate_tcp(q)
        assert cell.check_collision(outside, tcp, q) == fresh.check_collision(reference, tcp, q)
        waypoint = CartesianWaypoint(tcp, q)
        assert cell.check_collision(outside, waypoint) == fresh.check_collision(reference, waypoint)
    assert [cell.check_collision(own[0], q) for q in states[:30]] == own_answers
    cell.update_joint_position(own[0], own[0].default_position)
    assert [cell.check_collision(outside, q) for q in states] == answers


def test_the_writers_refuse_a_robot_the_environment_does_not_hold():
    robot = UniversalUR10e()
    environment = Environment(robot)
    q = [0.3, -1.2, 1.4, -1.8, -1.57, 0.0]
    environment.add_obstacle("box", Box(0.1, 0.1, 0.1), robot.calculate_tcp(q))
    other = UniversalUR10e()
    other.name = "visitor"
    for write in (lambda: environment.update_joint_position(other, q), lambda: environment.update_robot(other)):
        with pytest.raises(OrvaltError, match="'visitor' is not one of the environment's robots"):
            write()
    # Neither wrote anything: the scene's robot is where it was, and the visitor is checked as itself.
    assert environment.check_collision(robot, q) and environment.check_collision(other, q)
    assert not environment.check_collision(robot, [0.0] * 6)
    # A copy of the scene's robot stands for it, as before.
    environment.update_joint_position(Motion(robot, q, q).robot, q)
    assert environment.check_collision(q)
