"""The helper programs the library starts (the visualiser relay, the telemetry uploader) keep none of
the caller's standard streams: a script whose output goes to a pipe ends when the script ends, and
what a helper prints lands in its log in the user directory, where the entry point says."""

import os
import re
import signal
import socket
import subprocess
import sys
import time

import pytest

import orvalt

# Prints to both output streams, then lives on well past the script that started it.
HELPER = """#!/bin/sh
echo $$ > "{pid_file}"
echo helper-output
echo helper-error >&2
exec /bin/sleep 120
"""

STARTS = {
    # No relay answers on the free port, so the client starts one and then gives up.
    "relay": ("ORVALT_VIZANT_DAEMON",
              "import orvalt\n"
              "try:\n"
              "    orvalt.Vizant(timeout=0.2)\n"
              "except orvalt.OrvaltError:\n"
              "    pass\n"
              "print('script done')\n",
              orvalt.start_vizant_daemon),
    "uploader": ("ORVALT_TELEMETRY_DAEMON",
                 "import orvalt\n"
                 "from orvalt.robots import UniversalUR10e\n"
                 "orvalt.Planner(UniversalUR10e())\n"
                 "print('script done')\n",
                 orvalt.start_telemetry_daemon),
}


def wait_for(predicate, seconds=20):
    deadline = time.monotonic() + seconds
    while not predicate():
        assert time.monotonic() < deadline
        time.sleep(0.05)


@pytest.mark.parametrize("helper", sorted(STARTS))
def test_a_started_helper_keeps_none_of_the_callers_streams(helper, tmp_path):
    setting, code, entry_point = STARTS[helper]
    pid_file = tmp_path / "helper.pid"
    program = tmp_path / "helper"
    program.write_text(HELPER.format(pid_file=pid_file))
    program.chmod(0o700)
    home = tmp_path / "home"
    home.mkdir()
    with socket.socket() as s:
        # A loopback port that nothing listens on, so no relay answers there.
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, ORVALT_HOME_DIRECTORY=str(home), ORVALT_TELEMETRY="1",
               ORVALT_TELEMETRY_ACCOUNT="account-1", ORVALT_VIZANT_PORT=str(port), **{setting: str(program)})
    try:
        # With the helper holding the pipes, this would wait for it to end.
        result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                                stdin=subprocess.PIPE, timeout=60)
        assert result.returncode == 0, result.stderr
        assert result.stdout == "script done\n"
        assert "helper-" not in result.stderr
        wait_for(pid_file.exists)
        # The entry point names the log the helper writes to.
        named = re.search(r"~/\.orvalt/logs/[\w.-]+\.log", entry_point.__doc__).group(0)
        log = home / named.removeprefix("~/")
        wait_for(lambda: log.exists() and "helper-error" in log.read_text())
        assert log.read_text() == "helper-output\nhelper-error\n"
    finally:
        if pid_file.exists():
            wait_for(lambda: pid_file.read_text().strip() != "")
            try:
                os.kill(int(pid_file.read_text()), signal.SIGTERM)
            except ProcessLookupError:
                pass

