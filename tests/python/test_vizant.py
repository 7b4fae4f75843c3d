import fcntl
import json
import os
import pickle
import signal
import socket
import struct
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import orvalt
from orvalt import Box, Camera, CameraStream, Frame, Intrinsics, Obstacle, Trajectory, Vizant
from orvalt.exceptions import OrvaltError
from orvalt.robots import DualArm, UniversalUR5e

SINGLE_0_1 = struct.unpack("f", struct.pack("f", 0.1))[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Frontend:
    """The visualiser stand-in (vizant_frontend.py) in a process of its own, and what it received."""

    def __init__(self, port):
        self.process = subprocess.Popen(
            [sys.executable, str(Path(__file__).with_name("vizant_frontend.py")), str(port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.messages = []
        self.acks = 0
        self.connected = False
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._collect, daemon=True)
        self.thread.start()
        with self.changed:
            assert self.changed.wait_for(lambda: self.connected, 10), "the frontend did not connect"

    def _collect(self):
        for line in self.process.stdout:
            event = json.loads(line)
            with self.changed:
                self.connected |= event.get("connected", False)
                self.acks = event.get("ack", self.acks)
                if "received" in event:
                    self.messages.append(event["received"])
                self.changed.notify_all()

    def answer(self, answers):
        """Replies to the queries from now on: reply key -> reply object."""
        with self.changed:
            expected = self.acks + 1
        self.process.stdin.write(json.dumps({"answers": answers}) + "\n")
        self.process.stdin.flush()
        with self.changed:
            assert self.changed.wait_for(lambda: self.acks >= expected, 10)

    def wait_for(self, count, timeout=10.0, last=None):
        """The messages once `count` have arrived, and a last one equal to `last` when given."""
        def ready():
            return len(self.messages) >= count and (last is None or self.messages[-1] == last)

        with self.changed:
            assert self.changed.wait_for(ready, timeout), self.messages
            return list(self.messages)

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)
        self.thread.join(10)


@pytest.fixture(scope="module")
def relay():
    """A relay on a loopback test port, run through the module function as its launcher does."""
    port = free_port()
    code = "import sys, orvalt; sys.argv = ['orvalt-vizant-daemon']; sys.exit(orvalt.start_vizant_daemon())"
    process = subprocess.Popen([sys.executable, "-c", code], env=dict(os.environ, ORVALT_VIZANT_PORT=str(port)))
    deadline = time.monotonic() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            assert process.poll() is None and time.monotonic() < deadline, "the relay did not start"
            time.sleep(0.05)
    yield port
    process.terminate()
    process.wait(10)


@pytest.fixture
def client_settings(monkeypatch, tmp_path):
    """The client connects to the test relay and never starts one of its own."""
    monkeypatch.setenv("ORVALT_VIZANT_HOST", "127.0.0.1")
    monkeypatch.setenv("ORVALT_VIZANT_DAEMON", str(tmp_path / "no-relay"))
    monkeypatch.setenv("ORVALT_VIZANT_PORT", str(free_port()))


@pytest.fixture
def live(relay, client_settings, monkeypatch):
    """A connected client and the frontend it talks to; the frontend answers the queries."""
    monkeypatch.setenv("ORVALT_VIZANT_PORT", str(relay))
    frontend = Frontend(relay)
    vizant = Vizant()
    assert vizant.is_connected and vizant.port == relay
    yield vizant, frontend
    del vizant
    frontend.close()


def ur5e(name):
    robot = UniversalUR5e()
    robot.name = name
    return robot


def camera():
    return Camera("realsense", "top", Frame.from_translation(0, 0, 1), Intrinsics(600, 600, 320, 240, 640, 480))


def trajectory(positions, step=0.05):
    t = Trajectory.__new__(Trajectory)
    count = len(positions)
    dofs = len(positions[0])
    times = [step * k for k in range(count)]
    t.__setstate__((dofs, "id", "motion", times[-1], times, positions, [[0.0] * dofs] * count, [[0.0] * dofs] * count))
    return t


def test_camera_stream():
    assert CameraStream(1) == CameraStream.Depth and int(CameraStream.Color) == 0
    assert orvalt.Color == CameraStream.Color and orvalt.Depth == CameraStream.Depth
    assert pickle.loads(pickle.dumps(CameraStream.Depth)) == CameraStream.Depth
    assert CameraStream.__doc__.startswith("Stream types of a camera.")


def test_a_client_without_connection(client_settings):
    vizant = Vizant(auto_connect=False)
    assert not vizant.is_connected
    assert (vizant.port, vizant.speedup) == (8768, 1.0)
    vizant.port, vizant.speedup = 9001, 2.5
    assert (vizant.port, vizant.speedup) == (9001, 2.5)
    assert vizant.set_joint_position([0.0] * 6) is False
    assert vizant.add_obstacle(Box(1, 1, 1)) is False
    assert vizant.run_action(Vizant.Events.set_material("steel")) is False
    assert vizant.run_events(Vizant.Events()) is True
    with pytest.raises(OrvaltError, match="Connection timed out."):
        vizant.get_joint_position()


def test_a_client_that_cannot_connect_is_not_made(client_settings, monkeypatch, tmp_path):
    # No relay answers and its program is missing: the timeout's error says which program.
    no_relay = (r"^Timeout while connecting to Vizant Live at port '\d+'\. No relay could be started: The program "
                r"'.*no-relay' is not an executable file\. ")
    with pytest.raises(OrvaltError, match=no_relay):
        Vizant(timeout=0.2)
    vizant = Vizant(auto_connect=False)
    with pytest.raises(OrvaltError, match=no_relay):
        vizant.reconnect(0.2)
    # A relay program that starts but never listens.
    monkeypatch.setenv("ORVALT_VIZANT_DAEMON", "/bin/true")
    with pytest.raises(OrvaltError, match=r"^Timeout while connecting to Vizant Live at port '\d+'\. \[orvalt"):
        Vizant(timeout=0.2)
    assert vizant.reconnect(0.2) is False


def test_a_relay_that_another_process_starts_later_is_reached(client_settings, monkeypatch):
    # The client cannot start a relay of its own; a launcher starts one half a second into its tries.
    port = free_port()
    monkeypatch.setenv("ORVALT_VIZANT_PORT", str(port))
    code = ("import sys, time; time.sleep(0.5); import orvalt; sys.argv = ['orvalt-vizant-daemon']; "
            "sys.exit(orvalt.start_vizant_daemon())")
    launcher = subprocess.Popen([sys.executable, "-c", code], env=dict(os.environ, ORVALT_VIZANT_PORT=str(port)))
    try:
        vizant = Vizant(auto_connect=False)
        assert vizant.reconnect(timeout=20.0)
        assert launcher.poll() is None
    finally:
        launcher.terminate()
        launcher.wait(10)


def test_actions_and_events_are_values():
    with pytest.raises(TypeError):
        Vizant.Action()
    events = Vizant.Events()
    events[1.0] = Vizant.Events.set_material("steel")
    for time_ in (float("nan"), float("inf")):
        with pytest.raises(OrvaltError, match="time"):
            events[time_] = Vizant.Events.set_material("")
    with pytest.raises(OrvaltError):
        Vizant.Events.set_joint_position([0.0] * 5, ur5e("arm"))


@pytest.mark.parametrize("call", [
    lambda v: v.add_robot(None),
    lambda v: v.add_camera(None),
    lambda v: v.update_camera(None),
    lambda v: v.remove_camera(None),
    lambda v: v.add_obstacle(None),
    lambda v: v.update_obstacle(None),
    lambda v: v.remove_obstacle(None),
    lambda v: v.add_waypoint(None),
    lambda v: v.set_joint_position(None),
    lambda v: v.add_robot_path(None),
    lambda v: v.set_camera_depth_map(None, 1.0, 1.0),
    lambda v: v.set_io_signal("out", None),
])
@pytest.mark.parametrize("target", ["builder", "method"])
def test_none_is_refused_where_an_object_is_needed(call, target, client_settings):
    with pytest.raises(TypeError):
        call(Vizant.Events if target == "builder" else Vizant(auto_connect=False))


@pytest.mark.parametrize("call", [
    lambda v: v.set_camera_point_cloud(None),
    lambda v: v.run_action(None),
    lambda v: v.run_events(None),
    lambda v: v.run_trajectory(None),
    lambda v: v.run_trajectories(None),
    lambda v: v.run_trajectories([(None, None)]),
    lambda v: v.get_camera_image_encoded(None),
])
def test_none_is_refused_by_the_client_methods(call, client_settings):
    with pytest.raises(TypeError):
        call(Vizant(auto_connect=False))


def test_actions_reach_the_visualiser_in_order(live):
    vizant, frontend = live
    box = Obstacle("box", Box(1, 2, 3))
    arm = ur5e("arm")
    dual = DualArm(ur5e("left"), ur5e("right"))
    cam = camera()
    calls = [
        (lambda: vizant.add_obstacle(box), [{"key": "add-obstacle", "name": "box", "class": "obstacle"}]),
        (lambda: vizant.set_joint_position([0.5] * 7, arm),
         [{"key": "set-joint-position", "value": [0.5] * 6, "robot": "arm", "element": "arm"}]),
        (lambda: vizant.set_joint_position(list(range(13)), dual),
         [{"key": "set-joint-position", "value": list(range(6)), "robot": "left", "element": "left"},
          {"key": "set-joint-position", "value": list(range(6, 12)), "robot": "right", "element": "right"}]),
        (lambda: vizant.set_joint_position([1.0, 2.0]), [{"key": "set-joint-position", "value": [1.0, 2.0]}]),
        (lambda: vizant.set_end_effector(None), [{"key": "set-end-effector", "value": None}]),
        (lambda: vizant.set_item(box, arm), [{"key": "set-item", "name": "box", "robot": "arm", "element": "arm"}]),
        (lambda: vizant.set_material("", arm),
         [{"key": "set-material", "value": "material", "robot": "arm", "element": "arm"}]),
        (lambda: vizant.set_material("Steel"), [{"key": "set-material", "value": "SteelMaterial"}]),
        (lambda: vizant.add_robot(arm), [{"key": "add-robot", "name": "arm"}]),
        (lambda: vizant.add_robot_path([[0, 1], [2, 3.5, 4]]),
         [{"key": "add-robot-path", "value": {"points": [[0, 1], [2, 3.5, 4]], "arrow_size": 1.0}}]),
        (lambda: vizant.add_robot_path([[1]], arm, "p", "ff0000", 0.1, -2),
         [{"key": "add-robot-path", "robot": "arm", "element": "arm",
           "value": {"points": [[1]], "name": "p", "color": "ff0000", "stroke": SINGLE_0_1, "arrow_size": 0.0}}]),
        (lambda: vizant.add_robot_path([[1]], stroke=float("nan"), arrow_size=float("nan")),
         [{"key": "add-robot-path", "value": {"points": [[1]], "arrow_size": 0.0}}]),
        (lambda: vizant.remove_robot_path(arm, "p"),
         [{"key": "remove-robot-path", "value": "p", "robot": "arm", "element": "arm"}]),
        (lambda: vizant.add_waypoint([0, 1]), [{"key": "add-waypoint"}]),
        (lambda: vizant.add_waypoint(Frame.from_translation(1, 2, 3)), [{"key": "add-waypoint"}]),
        (lambda: vizant.update_obstacle(box), [{"key": "update-obstacle", "name": "box"}]),
        (lambda: vizant.remove_obstacle(box), [{"key": "remove-obstacle", "value": "box"}]),
        (lambda: vizant.set_io_signal("out", 0.1),
         [{"key": "set-io-signal", "value": {"name": "out", "value": SINGLE_0_1}}]),
        (lambda: vizant.set_io_signal("flag", True, arm),
         [{"key": "set-io-signal", "value": {"name": "flag", "value": 1}, "robot": "arm", "element": "arm"}]),
        (lambda: vizant.set_camera_image_encoded("aGk=", None), [{"key": "set-camera-image", "value": "aGk="}]),
        (lambda: vizant.set_camera_depth_map([[1, 2], [3]], 0.1, 2, cam),
         [{"key": "set-camera-depth-map", "value": {"depths": [[1, 2], [3]], "x": SINGLE_0_1, "y": 2.0},
           "robot": "top", "element": "top"}]),
        (lambda: vizant.set_camera_point_cloud([1, 2, 3]),
         [{"key": "set-camera-point-cloud", "value": {"points": [1, 2, 3]}}]),
        (lambda: vizant.add_camera(cam), [{"key": "add-camera", "name": "top", "class": "camera"}]),
        (lambda: vizant.update_camera(cam), [{"key": "update-camera", "name": "top", "robot": "top"}]),
        (lambda: vizant.remove_camera(cam), [{"key": "remove-camera", "name": "top", "robot": "top"}]),
        (lambda: vizant.run_action(Vizant.Events.set_material("Gold")), [{"key": "set-material",
                                                                          "value": "GoldMaterial"}]),
        (lambda: vizant.reset(), [{"key": "reset", "value": ""}]),
    ]
    expected = []
    for call, messages in calls:
        assert call() is True
        expected += messages
    received = frontend.wait_for(len(expected))
    assert len(received) == len(expected)
    for message, wanted in zip(received, expected):
        value = message.get("value")
        for key, content in wanted.items():
            # "name" and "class" are looked up in the value: the element's own JSON.
            actual = value.get(key) if key in ("name", "class") else message.get(key)
            assert actual == content, (message, wanted)
        if "robot" not in wanted:
            assert "robot" not in message and "element" not in message, message
    waypoints = [m["value"] for m in received if m["key"] == "add-waypoint"]
    assert waypoints[0] != waypoints[1]


def test_events_and_trajectories_play_in_order(live):
    vizant, frontend = live
    events = Vizant.Events()
    events[0.05] = Vizant.Events.set_material("B")
    events[0.0] = Vizant.Events.set_material("A")
    events[0.05] = Vizant.Events.set_material("C")
    assert vizant.run_events(events) is True
    values = [m["value"] for m in frontend.wait_for(3)]
    assert values == ["AMaterial", "BMaterial", "CMaterial"]

    arm = ur5e("arm")
    positions = [[0.1 * k] * 6 for k in range(4)]
    assert vizant.run_trajectory(trajectory(positions), robot=arm) is True
    last = {"key": "set-joint-position", "value": positions[-1], "robot": "arm", "element": "arm"}
    played = frontend.wait_for(4, last=last)[3:]
    assert all(m["key"] == "set-joint-position" and m["robot"] == "arm" for m in played)

    with pytest.raises(OrvaltError):
        vizant.run_trajectories([])


def test_queries_are_answered_by_the_visualiser(live):
    vizant, frontend = live
    frontend.answer({"get-joint-position": {"key": "joint-position", "value": [1, 2.5, 3]},
                     "get-camera-depth-image": {"key": "camera-depth-image", "value": "depth"},
                     "get-camera-color-image": {"key": "camera-color-image", "value": "color"}})
    assert vizant.get_joint_position(ur5e("arm")) == [1.0, 2.5, 3.0]
    assert vizant.get_camera_image_encoded(CameraStream.Depth, camera()) == "depth"
    assert vizant.get_camera_image_encoded(CameraStream.Color) == "color"
    sent = frontend.wait_for(3)
    assert sent[0] == {"key": "get-joint-position", "value": "", "robot": "arm", "element": "arm"}
    assert sent[1] == {"key": "get-camera-depth-image", "value": "", "robot": "top", "element": "top"}
    assert sent[2] == {"key": "get-camera-color-image", "value": ""}

    for reply, error in [
        ({"value": "text"}, "type must be array, but is string"),
        ({"value": [1, True]}, "type must be number, but is boolean"),
        ({}, "type must be array, but is null"),
    ]:
        frontend.answer({"get-joint-position": {"key": "joint-position", **reply}})
        with pytest.raises(RuntimeError, match=error):
            vizant.get_joint_position()
    frontend.answer({"get-camera-color-image": {"key": "camera-color-image", "value": [1]}})
    with pytest.raises(RuntimeError, match="type must be string, but is array"):
        vizant.get_camera_image_encoded(CameraStream.Color)


def test_an_interrupt_still_raises_keyboard_interrupt(tmp_path):
    # In a process of its own: without the interpreter's handler the interrupt would end it.
    code = textwrap.dedent("""
        import os, signal, time, orvalt
        vizant = orvalt.Vizant(auto_connect=False)
        for _ in range(2):
            try:
                os.kill(os.getpid(), signal.SIGINT)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    pass
                print("no interrupt")
            except KeyboardInterrupt:
                print("interrupted")
        del vizant
    """)
    env = dict(os.environ, ORVALT_VIZANT_DAEMON=str(tmp_path / "no-relay"))
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result
    assert result.stdout.split() == ["interrupted", "interrupted"]


def test_an_interrupt_ends_a_playback_that_loops_forever(live, relay, tmp_path):
    _, frontend = live
    code = textwrap.dedent("""
        import orvalt
        t = orvalt.Trajectory.__new__(orvalt.Trajectory)
        t.__setstate__((2, "id", "motion", 0.1, [0.0, 0.1], [[0.0, 0.0], [1.0, 1.0]], [[0.0, 0.0]] * 2,
                        [[0.0, 0.0]] * 2))
        vizant = orvalt.Vizant()
        print("connected", flush=True)
        try:
            vizant.run_trajectory(t, loop_forever=True)
            print("returned")
        except KeyboardInterrupt:
            print("interrupted")
    """)
    env = dict(os.environ, ORVALT_VIZANT_HOST="127.0.0.1", ORVALT_VIZANT_PORT=str(relay),
               ORVALT_VIZANT_DAEMON=str(tmp_path / "no-relay"))
    process = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "connected\n"
        # Played more than once round.
        frontend.wait_for(20)
        process.send_signal(signal.SIGINT)
        output, _ = process.communicate(timeout=30)
    finally:
        process.kill()
    assert (process.returncode, output) == (0, "interrupted\n")


def test_a_playback_carries_on_through_a_reload_of_the_visualiser(relay, tmp_path):
    # The playback runs in a process of its own: it keeps the interpreter lock while it plays.
    code = textwrap.dedent("""
        import json, orvalt
        from orvalt.robots import UniversalUR5e
        arm = UniversalUR5e()
        arm.name = "arm"
        times = [0.05 * k for k in range(81)]
        positions = [[0.01 * k] * 6 for k in range(81)]
        t = orvalt.Trajectory.__new__(orvalt.Trajectory)
        t.__setstate__((6, "id", "motion", times[-1], times, positions, [[0.0] * 6] * 81, [[0.0] * 6] * 81))
        vizant = orvalt.Vizant()
        print("connected", flush=True)
        played = vizant.run_trajectory(t, robot=arm)
        print(json.dumps([played, vizant.is_connected, vizant.add_robot(arm)]), flush=True)
    """)
    env = dict(os.environ, ORVALT_VIZANT_HOST="127.0.0.1", ORVALT_VIZANT_PORT=str(relay),
               ORVALT_VIZANT_DAEMON=str(tmp_path / "no-relay"))
    first = Frontend(relay)
    process = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "connected\n"
        first.wait_for(5)
        # The page reloads: it leaves, and its successor connects a second later, while the
        # playback has seconds to go.
        first.close()
        time.sleep(1.0)
        reloaded = Frontend(relay)
        output, _ = process.communicate(timeout=30)
    finally:
        process.kill()
    assert (process.returncode, json.loads(output)) == (0, [True, True, True])
    with reloaded.changed:
        assert reloaded.changed.wait_for(
            lambda: reloaded.messages and reloaded.messages[-1]["key"] == "add-robot", 10), reloaded.messages
        received = list(reloaded.messages)
    reloaded.close()
    # The rest of the playback, up to its last position, and then the robot.
    played = received[:-1]
    assert played and all(m["key"] == "set-joint-position" and m["robot"] == "arm" for m in played)
    values = [m["value"][0] for m in played]
    assert values == sorted(values) and values[0] > first.messages[-1]["value"][0] and values[-1] == 0.8


@pytest.mark.parametrize("function", [orvalt.start_vizant_daemon, orvalt.start_telemetry_daemon])
def test_helper_programs_refuse_a_bad_argv_before_they_run(function, monkeypatch):
    assert function.__doc__.startswith(f"{function.__name__}() -> int")
    monkeypatch.setattr(sys, "argv", ["launcher", 5])
    with pytest.raises(RuntimeError):
        function()
    monkeypatch.setattr(sys, "argv", "launcher")
    with pytest.raises(RuntimeError):
        function()
    monkeypatch.delattr(sys, "argv")
    with pytest.raises(AttributeError):
        function()


def test_the_telemetry_uploader_works_on_the_directory_in_argv(monkeypatch, tmp_path):
    for argv in ([], ["orvalt-telemetry-daemon"], ["orvalt-telemetry-daemon", str(tmp_path), "extra"]):
        monkeypatch.setattr(sys, "argv", argv)
        assert orvalt.start_telemetry_daemon() == -1
    # Another uploader holds the directory: this one leaves at once.
    with open(tmp_path / "telemetry.pid", "w") as pid_file:
        fcntl.flock(pid_file, fcntl.LOCK_EX)
        monkeypatch.setattr(sys, "argv", [b"orvalt-telemetry-daemon", str(tmp_path).encode()])
        assert orvalt.start_telemetry_daemon() == 1


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
def test_the_relay_run_from_python_ends_cleanly_on_a_stop_signal(stop):
    port = free_port()
    code = "import sys, orvalt; sys.argv = ['orvalt-vizant-daemon']; sys.exit(orvalt.start_vizant_daemon())"
    process = subprocess.Popen([sys.executable, "-c", code], env=dict(os.environ, ORVALT_VIZANT_PORT=str(port)))
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                assert process.poll() is None and time.monotonic() < deadline, "the relay did not start"
                time.sleep(0.05)
        process.send_signal(stop)
        assert process.wait(30) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(10)
