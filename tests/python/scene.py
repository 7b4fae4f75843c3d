"""The fixed scene of tests/support/python_scene.hpp, built in Python."""

import math

from orvalt import Box, Capsule, Convex, Cylinder, Environment, Frame, Sphere
from orvalt.robots import UniversalUR10e

MARGIN = 0.02

CUBE_VERTICES = [[x, y, z] for z in (-0.1, 0.1) for x, y in ((-0.1, -0.1), (0.1, -0.1), (0.1, 0.1), (-0.1, 0.1))]
CUBE_TRIANGLES = [[1, 3, 2], [1, 4, 3], [5, 6, 7], [5, 7, 8], [1, 2, 6], [1, 6, 5],
                  [2, 3, 7], [2, 7, 6], [3, 4, 8], [3, 8, 7], [4, 1, 5], [4, 5, 8]]


def build_scene():
    arm = UniversalUR10e()
    arm.name = "arm"
    environment = Environment(arm, MARGIN)
    environment.add_obstacle("table", Box(2.0, 2.0, 0.1), Frame.from_translation(0.0, 0.0, -0.06))
    environment.add_obstacle("pillar", Cylinder(0.1, 1.2), Frame.from_translation(0.7, 0.3, 0.6))
    environment.add_obstacle("ball", Sphere(0.15), Frame.from_translation(-0.5, 0.6, 0.8))
    environment.add_obstacle("rail", Capsule(0.05, 1.0), Frame.from_euler(0.0, -0.7, 1.0, 1.5, 0.0, 0.0))
    environment.add_obstacle("crate", Box(0.3, 0.4, 0.5), Frame.from_euler(-0.6, -0.5, 0.25, 0.0, 0.0, 0.4))
    environment.add_obstacle("cube", Convex(CUBE_VERTICES, CUBE_TRIANGLES), Frame.from_translation(0.5, -0.6, 0.9))
    return environment, arm


def states(count):
    return [[-3.0 + 6.0 * math.fmod((k + 1) * (j + 1) * 0.6180339887498949, 1.0) for j in range(6)]
            for k in range(count)]
