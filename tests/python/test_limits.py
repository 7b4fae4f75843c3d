"""Returned trajectories keep the joint limits, measured from their samples: the cases that once
left them, with their literal inputs."""
import math

import numpy as np
import pytest

import orvalt
from orvalt import (BimanualMotion, CartesianWaypoint, CircularPath, Environment, Frame, LinearMotion, LinearSection, Motion, Path,
                    PathFollowingMotion, Planner, PlanningError)
from orvalt.robots import ABBYuMiIRB14000, DualArm, UniversalUR10e, UniversalUR5e

ALLOWANCE = 1 + 1e-6


def sample_ratios(robot, trajectory):
    """Velocity and acceleration from the positions' divided differences, jerk from the reported
    accelerations, as ratios to the limits; and whether the reported values agree with the positions."""
    t = np.array(trajectory.times)
    q = np.array(trajectory.positions)
    v = np.array(trajectory.velocities)
    a = np.array(trajectory.accelerations)
    keep = np.concatenate([[True], np.diff(t) > 0])
    t, q, v, a = t[keep], q[keep], v[keep], a[keep]
    vmax, amax, jmax = (np.array(x) for x in (robot.max_velocity, robot.max_acceleration, robot.max_jerk))
    h = np.diff(t)
    h1, h2 = h[:-1, None], h[1:, None]
    forward, backward = q[2:] - q[1:-1], q[1:-1] - q[:-2]
    first = (h1 * h1 * forward + h2 * h2 * backward) / (h1 * h2 * (h1 + h2))
    second = 2 * (h1 * forward - h2 * backward) / (h1 * h2 * (h1 + h2))
    period = np.maximum(h1, h2)
    return {
        "velocity": float(max(np.max(np.abs(np.diff(q, axis=0) / h[:, None]) / vmax), np.max(np.abs(v) / vmax))),
        "acceleration": float(max(np.max(np.abs(second) / amax), np.max(np.abs(a) / amax))),
        "jerk": float(np.max(np.abs(np.diff(a, axis=0) / h[:, None]) / jmax)),
        "velocity agreement": float(np.max(np.abs(v[1:-1] - first) / (amax * period))),
        "acceleration agreement": float(np.max(np.abs(a[1:-1] - second) / (jmax * period))),
    }


def assert_within_limits(robot, trajectory):
    assert not isinstance(trajectory, PlanningError), trajectory
    ratios = sample_ratios(robot, trajectory)
    assert all(value <= ALLOWANCE for value in ratios.values()), ratios
    q = np.array(trajectory.positions)
    assert np.all(q >= np.array(robot.min_position)) and np.all(q <= np.array(robot.max_position))


@pytest.fixture
def robot():
    return UniversalUR10e()


@pytest.fixture
def planner(robot):
    return Planner(Environment(robot, 0.0))


def test_linear_motion_keeps_acceleration_and_jerk_and_the_line(robot, planner):
    q1 = [-0.08934956825281448, -1.0511934286478333, 0.9355268953727128, -0.7441283371882383, 1.4279030307939842,
          1.812483690833539]
    goal = Frame.from_matrix([-0.7411840615658888, -0.18658750400043358, 0.6448498199050543, 0.0, 0.19474635756327544,
                              -0.9790503936709039, -0.059448993840812266, 0.0, 0.6424329094127493,
                              0.08151950689090474, 0.7619937840295904, 0.0, 1.128158183439214, 0.15632598655571828,
                              0.8823327311473598, 1.0])
    trajectory = planner.plan(LinearMotion(robot, q1, CartesianWaypoint(goal, q1)))
    assert_within_limits(robot, trajectory)
    start = np.array(robot.calculate_tcp(q1).translation)
    end = np.array(goal.translation)
    direction = (end - start) / np.linalg.norm(end - start)
    for q in trajectory.positions:
        p = np.array(robot.calculate_tcp(q).translation) - start
        assert np.linalg.norm(p - np.dot(p, direction) * direction) < 1e-6


def test_cartesian_approach_and_retraction_keep_the_limits_across_their_junctions(robot, planner):
    motion = Motion(robot, [-0.9, -1.2, 1.5, -1.9, -1.57, 0.0],
                    CartesianWaypoint(Frame.from_euler(0.5, 0.2, 0.1, math.pi, 0, 0.3)))
    motion.linear_approach = LinearSection(Frame.from_translation(0, 0, -0.12))
    motion.linear_retraction = LinearSection(Frame.from_translation(0, 0, -0.08))
    assert_within_limits(robot, planner.plan(motion))


@pytest.mark.parametrize("cutoff", [0.25, 0.1])
def test_tcp_speed_cutoff_holds_and_keeps_the_joint_limits(robot, planner, cutoff):
    motion = Motion(robot, [-0.9, -1.2, 1.5, -1.9, -1.57, 0.0], [0.9, -1.4, 1.6, -1.8, -1.57, 0.3])
    motion.cartesian_tcp_speed_cutoff = cutoff
    trajectory = planner.plan(motion)
    assert_within_limits(robot, trajectory)
    speeds = [robot.calculate_tcp_speed(q, v) for q, v in zip(trajectory.positions, trajectory.velocities)]
    assert max(speeds) <= cutoff * (1 + 1e-9)
    assert max(speeds) > 0.9 * cutoff


def test_path_following_on_an_arc_keeps_acceleration_and_jerk(robot, planner):
    q4 = [2.579570913163473, -1.315768402573192, 1.1132455145267057, -1.5276651036173603, 1.148527043766125,
          2.354631538548878]
    arc = CircularPath(robot.calculate_tcp(q4), 1.1065733628031516,
                       [-0.8663151668924723, 0.18747468212931906, 0.956579970591185],
                       [-0.7182864476521412, 0.6957474966658915, 0.0])
    motion = PathFollowingMotion('arc', Path(arc), 0.05)
    motion.robot = robot
    motion.reference_config = q4
    trajectory = planner.plan(motion)
    assert_within_limits(robot, trajectory)
    assert np.max(np.abs(np.array(trajectory.accelerations))) > 0


def test_a_start_beyond_a_joint_limit_is_refused_like_the_goal(robot, planner):
    inside = [0.0, -1.5, 1.5, -1.5, -1.5, 0.0]
    beyond = list(inside)
    beyond[5] = robot.max_position[5] + 1e-3
    refused = planner.plan(Motion(robot, beyond, inside))
    assert isinstance(refused, PlanningError)
    assert refused.code == PlanningError.JointLimitsExceeded.code
    assert "Start position [" in refused.description
    refused = planner.plan(Motion(robot, inside, beyond))
    assert refused.code == PlanningError.GoalOutsideLimits.code


@pytest.mark.parametrize("factor", [2.0, 1e9, float("nan"), 0.0, -1.0])
def test_a_speed_factor_outside_zero_to_one_is_refused(robot, factor):
    with pytest.raises(orvalt.OrvaltError, match=r"speed factor must lie in \(0, 1\], but is"):
        robot.set_speed(factor)
    robot.set_speed(1e-3)
    robot.set_speed(1.0)


def test_a_time_optimal_trajectory_transfers_onto_an_identical_arm(robot, planner):
    trajectory = planner.plan([-0.9, -1.2, 1.5, -1.9, -1.57, 0.0], [0.9, -1.4, 1.6, -1.8, -1.57, 0.3])
    # The arm itself as the follower: it stands at the goal, on the same branch of its kinematics.
    transferred = planner.transfer_trajectory(trajectory, robot, robot)
    assert not isinstance(transferred, PlanningError), transferred
    assert np.allclose(transferred.positions, trajectory.positions, atol=1e-9)


def test_a_bimanual_motion_ends_exactly_on_a_goal_on_a_joint_limit():
    dual = ABBYuMiIRB14000()
    left, right = dual.left, dual.right
    start = [-0.6382541795107004, -0.9272761364126747, 0.6027404246751908, 0.28119965605920205, 1.34372643914846,
             0.9645203523232582, 0.4587615176712023]
    still = [-0.01869546991501192, -0.5651620097678334, 0.8825713030986222, 0.1395322325604531,
             -0.014402806606314655, -0.04190484115774984, -1.5618509647908918]
    low = np.array(list(left.min_position) + list(right.min_position))
    high = np.array(list(left.max_position) + list(right.max_position))
    planned = 0
    for joint in range(7):
        for limit, inwards in ((left.max_position[joint], -0.4), (left.min_position[joint], 0.4)):
            goal = list(start)
            goal[joint] = limit
            begin = list(start)
            begin[joint] = limit + inwards
            planner = Planner(Environment(dual))
            planner.set_seed(5)
            trajectory = planner.plan(BimanualMotion(dual, {left: begin, right: still}, {left: goal, right: still}))
            if isinstance(trajectory, PlanningError):
                continue
            planned += 1
            q = np.array(trajectory.positions)
            assert list(q[-1]) == goal + still
            assert np.all(q >= low) and np.all(q <= high)
    assert planned >= 8


def test_a_bimanual_motion_with_an_approach_ends_exactly_on_its_goal():
    # The approach moves the middle part's goal; the motion still ends on the goal it was given.
    left, right = UniversalUR5e(), UniversalUR5e()
    left.name, right.name = "left", "right"
    right.base = Frame.from_translation(0.0, 0.8, 0.0)
    dual = DualArm(left, right)
    planner = Planner(Environment(dual))
    start = [0.0, -1.2, 1.4, -1.6, -1.5, 0.0]
    draws = np.random.default_rng(3).uniform(-0.3, 0.3, (6, 6))
    planned = 0
    for offsets in draws:
        goal = list(np.array(start) + offsets)
        motion = BimanualMotion(dual, {left: start, right: start}, {left: goal, right: start})
        motion.linear_approach = {left: LinearSection(Frame.from_translation(0, 0, -0.05))}
        trajectory = planner.plan(motion)
        if isinstance(trajectory, PlanningError):
            continue
        planned += 1
        assert list(trajectory.positions[-1]) == goal + start
    assert planned >= 3
