"""The pillar scene of tests/planner/planning_scenes.hpp, built in Python: a UR10e on a table with
a pillar between the nominal start and goal."""

from orvalt import Box, Environment, Frame, Motion, Planner, Waypoint
from orvalt.robots import UniversalUR10e

START = [-0.9, -1.2, 1.5, -1.9, -1.57, 0.0]
GOAL = [0.9, -1.2, 1.5, -1.9, -1.57, 0.0]


def build_pillar_scene():
    arm = UniversalUR10e()
    arm.name = "arm"
    environment = Environment(arm)
    environment.add_obstacle("table", Box(2.4, 2.4, 0.05), Frame.from_translation(0.0, 0.0, -0.03))
    environment.add_obstacle("pillar", Box(0.3, 0.3, 2.0), Frame.from_translation(0.8, 0.0, 1.0))
    return environment, arm


def pillar_planner_and_motion():
    environment, arm = build_pillar_scene()
    return Planner(environment), Motion("pillar", arm, Waypoint(START), Waypoint(GOAL))
