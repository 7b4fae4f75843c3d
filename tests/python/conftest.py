import os
from pathlib import Path

import pytest


@pytest.fixture(scope="session")
def data_dir():
    return Path(os.environ.get("ORVALT_TEST_DATA", Path(__file__).resolve().parent.parent / "data"))
