"""The project file of the examples loads and plans its motion around the pillar."""

from pathlib import Path

import pytest

from orvalt import Planner, PlanningError

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_the_example_project_loads_and_plans():
    planner = Planner.load_from_json_file(str(EXAMPLES / "project.json"), str(EXAMPLES))
    planner.set_seed(1)
    assert sorted(o.name for o in planner.environment.get_obstacles()) == ["pillar", "table"]
    trajectory = planner.plan("home_to_place")
    assert not isinstance(trajectory, PlanningError), trajectory
    assert trajectory.positions[0] == [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
    assert trajectory.positions[-1] == pytest.approx([1.2, -1.0, 1.2, -1.6, -1.57, 0.4], abs=1e-9)
    # The direct path is blocked by the pillar, so the plan goes through an intermediate position.
    assert planner.last_intermediate_positions
    robot = planner.environment.get_robots()[0]
    assert not any(planner.environment.check_collision(robot, q) for q in trajectory.positions)
