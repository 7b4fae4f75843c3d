"""The helper programs the library starts by name (the visualiser relay, the telemetry uploader) are
looked for beside the interpreter first, where a virtual environment installs them, then on PATH;
when neither holds one, the error names the program and both places."""

import os
import socket
import subprocess
import sys
import time

import pytest

# Writes which copy ran and with which arguments, then ends.
STAND_IN = """#!/bin/sh
echo "{where} $@" > "{marker}"
"""

STARTS = {
    # No relay answers on the free port, so the client starts one.
    "orvalt-vizant-daemon": "import orvalt\n"
                            "try:\n"
                            "    orvalt.Vizant(timeout=0.2)\n"
                            "except orvalt.OrvaltError as error:\n"
                            "    print(error)\n",
    "orvalt-telemetry-daemon": "import orvalt\n"
                               "from orvalt.robots import UniversalUR10e\n"
                               "orvalt.Planner(UniversalUR10e())\n",
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_with_interpreter_in(tmp_path, program, copies):
    """Runs the start of the program with a link to this interpreter in tmp_path/env/bin, a copy of
    the stand-in in each of `copies` ("beside" that link, "on-path"), and PATH at tmp_path/on-path."""
    beside = tmp_path / "env" / "bin"
    on_path = tmp_path / "on-path"
    marker = tmp_path / "started"
    for directory in (beside, on_path):
        directory.mkdir(parents=True)
    interpreter = beside / "python3"
    interpreter.symlink_to(sys.executable)
    for where in copies:
        stand_in = (beside if where == "beside" else on_path) / program
        stand_in.write_text(STAND_IN.format(where=where, marker=marker))
        stand_in.chmod(0o700)
    home = tmp_path / "home"
    home.mkdir()
    env = {key: value for key, value in os.environ.items()
           if key not in ("ORVALT_VIZANT_DAEMON", "ORVALT_TELEMETRY_DAEMON", "ORVALT_VIZANT_HOST")}
    env.update(PATH=str(on_path), ORVALT_HOME_DIRECTORY=str(home), ORVALT_VIZANT_PORT=str(free_port()),
               ORVALT_TELEMETRY="1", ORVALT_TELEMETRY_ACCOUNT="account-1")
    result = subprocess.run([str(interpreter), "-c", STARTS[program]], env=env, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout, marker, beside, on_path, home


def wait_for_text(marker):
    for _ in range(400):
        if marker.exists() and marker.read_text().endswith("\n"):
            return marker.read_text()
        time.sleep(0.05)
    raise AssertionError("the helper did not start")


@pytest.mark.parametrize("program", sorted(STARTS))
@pytest.mark.parametrize("copies, runs", [(("beside", "on-path"), "beside"), (("on-path",), "on-path")])
def test_the_copy_beside_the_interpreter_comes_first(program, copies, runs, tmp_path):
    output, marker, _, _, home = run_with_interpreter_in(tmp_path, program, copies)
    argument = ("--close-automatically" if program == "orvalt-vizant-daemon"
                else str(home / ".orvalt" / "telemetry"))
    assert wait_for_text(marker) == f"{runs} {argument}\n"
    assert "not found" not in output


@pytest.mark.parametrize("program", sorted(STARTS))
def test_a_helper_found_nowhere_is_named_with_where_it_was_looked_for(program, tmp_path):
    output, marker, beside, on_path, _ = run_with_interpreter_in(tmp_path, program, ())
    assert (f"The program '{program}' was found neither beside the Python interpreter in '{beside}' nor on "
            f"PATH ('{on_path}').") in output, output
    # The client still tried for its timeout, as a relay started elsewhere would have been reached.
    if program == "orvalt-vizant-daemon":
        assert output.startswith("Timeout while connecting to Vizant Live at port '"), output
    assert not marker.exists()
