import json
import os
import subprocess
import sys
import textwrap
import time
import zipfile
from pathlib import Path

import pytest

from orvalt import Planner, Trajectory
from orvalt.exceptions import OrvaltError, OrvaltLoadProjectError

CELL_FILES = ["meshes/cube_ascii.stl", "meshes/two_parts.obj", "urdf/arm6.urdf", "urdf/meshes/upper_arm.stl",
              "urdf/meshes/flange.obj"]


def write_archive(path, data_dir, project):
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("project.json", json.dumps(project))
        for name in CELL_FILES:
            archive.write(data_dir / name, name)


def test_a_project_file_loads_and_plans(data_dir):
    planner = Planner.load_from_json_file(data_dir / "projects" / "cell.json", str(data_dir))
    assert sorted(robot.name for robot in planner.environment.get_robots()) == ["gp", "twin", "ur", "urdf_arm"]
    assert planner.delta_time == 0.004
    assert planner.get_motion("pick_via").waypoints[0].position == [0.5, -1.3, 1.3, 0.0, 0.0, 0.0]
    planner.set_seed(5)
    trajectory = planner.plan("pick")
    assert isinstance(trajectory, Trajectory) and trajectory.duration > 0.0
    assert trajectory.positions[-1] == pytest.approx([1.0, -1.5, 1.5, 0.0, 0.0, 0.0])


def test_a_project_archive_loads_and_plans(data_dir, tmp_path):
    project = json.loads((data_dir / "projects" / "cell.json").read_text())
    write_archive(tmp_path / "python_cell.orvalt-project", data_dir, project)
    planner = Planner.load_from_project_file(tmp_path / "python_cell.orvalt-project")
    assert len(planner.environment.get_obstacles()) == 9
    planner.set_seed(5)
    assert isinstance(planner.plan("gp_lift"), Trajectory)
    # The project came with its own files, extracted into the user directory.
    extracted = Path(os.environ["ORVALT_HOME_DIRECTORY"]) / ".orvalt" / "python_cell"
    assert (extracted / "urdf" / "arm6.urdf").is_file()


def test_project_errors(data_dir, tmp_path):
    missing = tmp_path / "none.json"
    with pytest.raises(OrvaltLoadProjectError) as error:
        Planner.load_from_json_file(missing, data_dir)
    assert str(error.value) == (f"Could not open the uncompressed project file at '{missing}'. "
                                f"[orvalt.exception.project]")
    assert isinstance(error.value, OrvaltError)

    project = json.loads((data_dir / "projects" / "cell.json").read_text())
    project["environment"]["obstacles"][4]["collision"]["file_path"] = "../../secret.stl"
    write_archive(tmp_path / "escape.zip", data_dir, project)
    with pytest.raises(OrvaltLoadProjectError, match="The file reference '../../secret.stl' leads out of the project"):
        Planner.load_from_project_file(str(tmp_path / "escape.zip"))

    with pytest.raises(OrvaltLoadProjectError, match="gives the cache name '..', which cannot name a project"):
        Planner.load_from_vizant("..")


def test_ctrl_c_ends_a_download_that_waits_for_the_service(tmp_path):
    # The service accepts the connection and never starts TLS. In a process of its own, so that the
    # interrupt cannot reach the test runner.
    code = textwrap.dedent("""
        import os, signal, socket, threading, orvalt
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        os.environ["ORVALT_CLOUD_URL"] = "https://127.0.0.1:%d" % silent.getsockname()[1]
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            orvalt.Planner.load_from_vizant("team/cell")
            print("loaded")
        except KeyboardInterrupt:
            print("interrupted")
        except Exception as error:
            print("failed", error)
    """)
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, ORVALT_HOME_DIRECTORY=str(home), ORVALT_CLOUD_HANDSHAKE_TIMEOUT="600",
               ORVALT_CLOUD_DEADLINE="600")
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result
    assert result.stdout.split() == ["interrupted"]
    assert not any(".part" in path.name for path in (home / ".orvalt").iterdir())


def test_hostile_project_files_are_refused_without_harm(data_dir, tmp_path):
    project = json.loads((data_dir / "projects" / "cell.json").read_text())
    # An ignored key nested a hundred thousand levels deep once overflowed the loader's stack.
    project["environment"]["waypoints"][0]["x"] = "@"
    deep = tmp_path / "deep.json"
    deep.write_text(json.dumps(project).replace('"@"', "[" * 100000 + "]" * 100000))
    with pytest.raises(OrvaltLoadProjectError, match="nests arrays and objects deeper than 256 levels"):
        Planner.load_from_json_file(deep, str(data_dir))

    project = json.loads((data_dir / "projects" / "cell.json").read_text())
    project["environment"]["cameras"][0]["intrinsics"]["width"] = -1
    invalid = tmp_path / "invalid.json"
    invalid.write_text(json.dumps(project))
    with pytest.raises(OrvaltLoadProjectError, match="The camera 'overview' has the width -1"):
        Planner.load_from_json_file(invalid, str(data_dir))


LOADS_OF_ONE_NAME = """
import sys, orvalt
archive, tag, loads = sys.argv[1], sys.argv[2], int(sys.argv[3])
wrong, failed = 0, []
for _ in range(loads):
    try:
        obstacles = orvalt.Planner.load_from_project_file(archive).environment.get_obstacles()
        wrong += sorted(o.name for o in obstacles) != [tag, tag + "-mesh"]
    except Exception as error:
        failed.append(f"{type(error).__name__}: {error}")
print(wrong, len(failed), failed[:1])
"""


@pytest.mark.parametrize("archives", ["two of one name", "one"])
def test_two_processes_loading_one_name_each_load_their_own_scene(data_dir, tmp_path, archives):
    identity = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]
    tags = "AB" if archives == "two of one name" else "AA"
    for tag in set(tags):
        (tmp_path / tag).mkdir()
        with zipfile.ZipFile(tmp_path / tag / "cell.zip", "w") as archive:
            archive.writestr("project.json", json.dumps({"environment": {
                "robots": [{"uid": "r", "name": "arm", "model": "universal_ur10e"}],
                "obstacles": [{"name": tag, "type": "sphere", "radius": 0.1, "origin": identity},
                              {"name": tag + "-mesh", "type": "convex", "origin": identity,
                               "collision": {"file_path": f"meshes/{tag}.stl"}}]}}))
            archive.write(data_dir / "meshes" / "cube_ascii.stl", f"meshes/{tag}.stl")
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, ORVALT_HOME_DIRECTORY=str(home))
    workers = [subprocess.Popen([sys.executable, "-c", LOADS_OF_ONE_NAME, str(tmp_path / tag / "cell.zip"), tag, "40"],
                                env=env, stdout=subprocess.PIPE, text=True) for tag in tags]
    try:
        results = [worker.communicate(timeout=240)[0].strip().split(maxsplit=2) for worker in workers]
    finally:
        for worker in workers:
            worker.kill()
            worker.wait()
    assert results == [["0", "0", "[]"]] * 2
    assert sorted(path.name for path in (home / ".orvalt").iterdir()) == ["cell", "telemetry"]


def test_leftovers_of_killed_loads_go_with_the_next_load_of_the_name(tmp_path):
    user = tmp_path / ".orvalt"
    user.mkdir()
    with zipfile.ZipFile(tmp_path / "cell.zip", "w") as archive:
        archive.writestr("project.json", json.dumps({"environment": {"robots": [{"model": "universal_ur10e"}]}}))
        for i in range(40):
            archive.writestr(f"data/{i}.bin", os.urandom(200000))
    env = dict(os.environ, ORVALT_HOME_DIRECTORY=str(tmp_path))
    code = "import sys, orvalt; orvalt.Planner.load_from_project_file(sys.argv[1])"
    load = [sys.executable, "-c", code, str(tmp_path / "cell.zip")]
    subprocess.run(load, check=True, timeout=120, env=env)  # an extraction for the killed ones to replace

    # Loads killed while they extract, each once its own work folder is there.
    def work_folders():
        return {path.name for path in user.iterdir() if path.name.startswith((".extracting-", ".replaced-"))}
    killed = 0
    for _ in range(3):
        before = work_folders()
        worker = subprocess.Popen(load, env=env, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not work_folders() - before and worker.poll() is None and time.monotonic() < deadline:
            time.sleep(0.001)
        if worker.poll() is None:
            worker.kill()
            killed += 1
        worker.wait()
    assert killed > 0 and work_folders()

    # Beside them, folders of other names and of the user's that merely look alike stay.
    others = [".extracting-cell-x-abcdef", ".extracting-cellar-abcdef", ".extracting-abc123", "cell-notes"]
    for name in others:
        (user / name).mkdir()
    subprocess.run(load, check=True, timeout=120, env=env)
    assert sorted(path.name for path in user.iterdir()) == sorted(others + ["cell", "telemetry"])
