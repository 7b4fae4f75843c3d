"""A robot cell planned from Python: a UR10e on a table beside a mesh part and a pillar.

The tool moves from the pillar's right to a pose above the table on its left, pointing down; the
arm must swing around the pillar, and the last 10 cm run straight down the tool axis. The planned
trajectory is sampled at the robot's control period, every sample is checked for collisions on
its own, and the trajectory is written as JSON.

    python3 examples/plan_cell.py [--mesh FILE] [--output trajectory.json] [--seed N]

The trajectory goes to plan_cell.json in the current folder unless --output names another file.
"""

import argparse
import math
import sys
from pathlib import Path

from orvalt import (Box, CartesianWaypoint, Convex, Cylinder, Environment, Frame, LinearSection, Motion, Obstacle,
                    Planner, PlanningError, Trajectory, Waypoint)
from orvalt.robots import UniversalUR10e

DATA = Path(__file__).resolve().parent / "data"


def build_cell(mesh):
    robot = UniversalUR10e()
    environment = Environment(robot, 0.01)
    environment.add_obstacle(Obstacle("table", Box(1.6, 1.2, 0.04), Frame.from_translation(0.4, 0.0, -0.03),
                                      "8b5a2b"))
    parts = Convex.load_from_file(str(mesh))
    part_origin = Frame.from_euler(0.75, -0.45, 0.0, 0.0, 0.0, 0.4)
    environment.add_obstacle(Obstacle(parts[0] if len(parts) == 1 else parts, part_origin, "3b82f6"))
    environment.add_obstacle(Obstacle("pillar", Cylinder(0.12, 2.0), Frame.from_translation(0.8, 0.0, 1.0)))
    return environment, robot


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mesh", type=Path, default=DATA / "bracket.stl", help="mesh file of the part")
    parser.add_argument("--output", type=Path, default=Path("plan_cell.json"),
                        help="where the trajectory is written (default: plan_cell.json in the current folder)")
    parser.add_argument("--seed", type=int, default=42, help="seed of the planner's random generator")
    args = parser.parse_args(argv)

    environment, robot = build_cell(args.mesh)
    planner = Planner(environment)
    planner.set_seed(args.seed)
    print(f"robot: {robot.name} ({robot.model}), {robot.degrees_of_freedom} joints, "
          f"control period {planner.delta_time * 1000:g} ms")
    print(f"scene: {len(environment.get_obstacles())} obstacles, safety margin 0.01 m")

    start = [-0.9, -1.2, 1.5, -1.9, -1.57, 0.0]
    goal_pose = Frame.from_euler(0.55, 0.6, 0.35, math.pi, 0.0, 0.3)
    motion = Motion("pick", robot, Waypoint(start), CartesianWaypoint(goal_pose))
    motion.linear_approach = LinearSection(Frame.from_translation(0.0, 0.0, -0.1))

    trajectory = planner.plan(motion)
    if isinstance(trajectory, PlanningError):
        print(f"No motion: {trajectory.description}", file=sys.stderr)
        return 1
    print(f"planned in {planner.last_calculation_duration:g} ms through "
          f"{len(planner.last_intermediate_positions)} intermediate positions")

    # Sampled at the control period, each sample checked again on its own.
    steps = math.ceil(trajectory.duration / planner.delta_time)
    samples = [trajectory.at_time(min(k * planner.delta_time, trajectory.duration)) for k in range(steps + 1)]
    colliding = sum(environment.check_collision(robot, position) for position, _, _ in samples)
    peak_speed = [max(abs(velocity[j]) for _, velocity, _ in samples) for j in range(robot.degrees_of_freedom)]
    reached = robot.calculate_tcp(samples[-1][0])
    print(f"motion: {trajectory.duration:g} s, {len(samples)} samples, {colliding} in collision; peak joint speeds "
          f"[{', '.join(f'{v:.3g}' for v in peak_speed)}] rad/s "
          f"(limits [{', '.join(f'{v:.3g}' for v in robot.max_velocity)}]); "
          f"final tool error {reached.translational_distance(goal_pose) * 1000:.3g} mm")

    trajectory.to_json_file(args.output)
    reloaded = Trajectory.from_json_file(args.output)
    assert len(reloaded) == len(trajectory)
    print(f"trajectory written to {args.output.resolve()}")
    return 0 if colliding == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
