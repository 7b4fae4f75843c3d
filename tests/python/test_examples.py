"""The main example and a realistic script: a cell planned, sampled, saved and reloaded."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from orvalt import (Box, CartesianWaypoint, Environment, Frame, LinearSection, Motion, Planner, Trajectory,
                    Waypoint)
from orvalt.robots import UniversalUR10e

EXAMPLES = Path(__file__).resolve().parent.parent.parent / "examples"


def test_main_example_plans_and_writes_the_trajectory(tmp_path):
    output = tmp_path / "trajectory.json"
    run = subprocess.run([sys.executable, str(EXAMPLES / "plan_cell.py"), "--output", str(output)],
                         capture_output=True, text=True, env=dict(os.environ), timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "0 in collision" in run.stdout
    trajectory = Trajectory.from_json_file(output)
    assert len(trajectory) > 1 and json.loads(output.read_text())["degrees_of_freedom"] == 6


def test_a_sequence_of_motions_sampled_saved_and_reloaded(tmp_path):
    arm = UniversalUR10e()
    environment = Environment(arm, 0.01)
    environment.add_obstacle("table", Box(1.6, 1.2, 0.04), Frame.from_translation(0.4, 0.0, -0.03))
    environment.add_obstacle("box", Box(0.2, 0.2, 0.3), Frame.from_translation(0.6, -0.5, 0.15))
    planner = Planner(environment)
    planner.set_seed(1)
    planner.max_optimization_steps = 256

    home = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
    pick_pose = Frame.from_euler(0.5, 0.3, 0.3, 3.14159, 0.0, 0.0)
    pick = Motion("pick", arm, home, CartesianWaypoint(pick_pose))
    pick.linear_approach = LinearSection(Frame.from_translation(0.0, 0.0, -0.05))
    first = planner.plan(pick)
    assert isinstance(first, Trajectory), first
    place = Motion("place", arm, Waypoint(first.back().position), home)
    place.linear_retraction = LinearSection(Frame.from_translation(0.0, 0.0, -0.05))
    second = planner.plan(place)
    assert isinstance(second, Trajectory), second
    assert second.front().position == pytest.approx(first.back().position)

    whole = first.slice(0, len(first))
    whole += second
    assert whole.duration == pytest.approx(first.duration + second.duration)
    steps = int(whole.duration / planner.delta_time)
    for k in range(steps + 1):
        position, velocity, _ = whole.at_time(k * planner.delta_time)
        assert not environment.check_collision(arm, position)
        assert all(abs(v) <= limit * 1.0001 for v, limit in zip(velocity, arm.max_velocity))

    path = tmp_path / "cell.json"
    whole.to_json_file(path)
    reloaded = Trajectory.from_json_file(path)
    assert reloaded.__getstate__() == whole.__getstate__()
    assert arm.calculate_tcp(reloaded.back().position).translation == pytest.approx(
        arm.calculate_tcp(home).translation, abs=1e-6)
