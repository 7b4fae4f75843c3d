import os
import shutil
import tempfile
from pathlib import Path

import pytest

# Planners keep their telemetry log under the home directory: keep it out of the user's.
_home = tempfile.mkdtemp(prefix="orvalt-home-")
os.environ["ORVALT_HOME_DIRECTORY"] = _home


@pytest.fixture(scope="session")
def data_dir():
    return Path(os.environ.get("ORVALT_TEST_DATA", Path(__file__).resolve().parent.parent / "data"))


def pytest_sessionstart(session):
    # Under run_installed.sh the module and its library must come from the installed site.
    site = os.environ.get("ORVALT_INSTALLED")
    if site:
        import orvalt

        site = Path(site).resolve()
        assert Path(orvalt.__file__).resolve().parent == site, orvalt.__file__
        libraries = [line.split()[-1] for line in Path("/proc/self/maps").read_text().splitlines()
                     if "liborvalt-motion" in line]
        assert libraries and all(Path(p).resolve().parent == site for p in libraries), libraries


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(_home, ignore_errors=True)
