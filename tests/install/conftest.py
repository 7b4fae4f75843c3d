import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest


class Build:
    """The build under test and the tools it was configured with, as tests/CMakeLists.txt passes them."""

    def __init__(self):
        env = os.environ
        self.source = Path(env["ORVALT_SOURCE_DIR"])
        self.binary = Path(env["ORVALT_BINARY_DIR"])
        self.cmake = env["ORVALT_CMAKE"]
        self.cxx = env["ORVALT_CXX"]
        self.build_type = env["ORVALT_BUILD_TYPE"]
        self.cxx_flags = env["ORVALT_CXX_FLAGS"]
        self.cxx_flags_config = env["ORVALT_CXX_FLAGS_CONFIG"]
        self.python = env["ORVALT_PYTHON"]
        self.version = env["ORVALT_VERSION"]
        self.libdir = env["ORVALT_LIBDIR"]
        self.collision_libdir = Path(env["ORVALT_COLLISION_LIBDIR"])
        self.collision_prefix = Path(env["ORVALT_COLLISION_PREFIX"])
        self.launcher = env.get("ORVALT_LAUNCHER", "")

    def configure_options(self, with_build_type=True):
        """What a consumer is configured with: the compiler and flags of this build, and its build
        type unless told otherwise."""
        options = ["-G", "Ninja", f"-DCMAKE_CXX_COMPILER={self.cxx}", f"-DCMAKE_CXX_FLAGS={self.cxx_flags}"]
        if with_build_type:
            options.append(f"-DCMAKE_BUILD_TYPE={self.build_type}")
        if with_build_type and self.build_type:
            options.append(f"-DCMAKE_CXX_FLAGS_{self.build_type.upper()}={self.cxx_flags_config}")
        if self.launcher:
            options.append(f"-DCMAKE_CXX_COMPILER_LAUNCHER={self.launcher}")
        return options


def run(command, **kwargs):
    """Runs a command and fails the test with its output when it fails."""
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, (f"{' '.join(map(str, command))} exited with {result.returncode}:\n"
                                    f"{result.stdout}\n{result.stderr}")
    return result.stdout


def run_failing(command, **kwargs):
    """Runs a command that must fail; returns its output and errors."""
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert result.returncode != 0, f"{' '.join(map(str, command))} succeeded:\n{result.stdout}\n{result.stderr}"
    return result.stdout + result.stderr


def environment_without_library_path():
    """The environment of a program that must find every library through run paths alone."""
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    return env


# How a configure that cannot find the collision library begins its reason (its lines joined), up
# to the way to point CMake at the wheel once installed.
COAL_MISSING_REASON = (r"orvalt needs the collision library coal [\d.]+, which was not found\. Install the pinned "
                       r"wheel of orvalt's requirements\.txt .*\(python3 -m pip install libcoal==[\d.]+\) and point "
                       r"CMake at it with ")

CONSUMER_OUTPUT = re.compile(r"motion around the pillar: \d+(\.\d+)? s through \d+ intermediate position")


def run_consumer(prefix, program):
    """Runs a consumer program: it plans its motion, with the library from the prefix."""
    env = environment_without_library_path()
    output = run([program], env=env)
    assert CONSUMER_OUTPUT.search(output), output
    loaded = run(["ldd", program], env=env)
    assert re.search(rf"liborvalt-motion\.so\.\S+ => {re.escape(str(prefix))}/", loaded), loaded


def installed_files(prefix):
    return {str(p.relative_to(prefix)) for p in prefix.rglob("*") if not p.is_dir()}


@pytest.fixture(scope="session")
def build():
    return Build()


@pytest.fixture(scope="session")
def workdir():
    path = Path(tempfile.mkdtemp(prefix="orvalt-consumers-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def prefix(build, workdir):
    """The build installed into an empty prefix, which is then moved: the package must not depend on
    where it was installed."""
    installed = workdir / "installed"
    run([build.cmake, "--install", build.binary, "--prefix", installed])
    moved = workdir / "moved"
    installed.rename(moved)
    return moved


INTERPOSED_MOVES = re.compile(r"moves through the program while planning: (\d+), by the program: (\d+)")


def moves_through_the_program(build, prefix, workdir, library_dir=None):
    """Builds interpose/ against the prefix without a build type, as a user's first program is, and
    runs it, with the library of library_dir in place of the prefix's when given: how many of the
    library's own Trajectory moves while planning, and of the program's one move, went through the
    program's definition."""
    binary = workdir / "interpose"
    if not (binary / "orvalt_interpose").exists():
        run([build.cmake, "-S", build.source / "tests/install/interpose", "-B", binary,
             *build.configure_options(with_build_type=False), f"-DCMAKE_PREFIX_PATH={prefix}"])
        run([build.cmake, "--build", binary])
    program = binary / "orvalt_interpose"
    env = environment_without_library_path()
    expected_library = prefix
    if library_dir is not None:
        env["LD_LIBRARY_PATH"] = str(library_dir)
        expected_library = library_dir
    loaded = run(["ldd", program], env=env)
    assert re.search(rf"liborvalt-motion\.so\.\S+ => {re.escape(str(expected_library))}/", loaded), loaded
    output = run([program], env=env)
    counts = INTERPOSED_MOVES.search(output)
    assert counts, output
    return int(counts.group(1)), int(counts.group(2))


def own_functions_called_through_the_plt(library):
    """The functions the library defines and exports that its own calls reach through its
    procedure linkage table, where a program's definition would take their place at load time."""
    defined = {line.split()[-1] for line in run(["nm", "-D", "--defined-only", library]).splitlines()
               if line.split()[1] in ("T", "W", "i")}
    slots = {line.split()[4].split("@")[0] for line in run(["readelf", "-rW", library]).splitlines()
             if "R_X86_64_JUMP_SLOT" in line}
    return defined & slots
