# orvalt built as a part of another project's tree (add_subdirectory, as FetchContent does): only
# the library is built, each of its sources compiles exactly as in this build, and the parent's
# install puts the library beside the parent's own program, which then starts; without a build type
# the library is still optimised; for a Python without the collision library, configuring stops
# saying what to install. The parent is built once, in this build's tree, so that the next
# run compiles only what changed (and a fresh clone finds its objects in the compiler cache); the
# project without a build type is only configured.
import json
import re
import shlex
import sys
from pathlib import Path

import pytest
from conftest import (COAL_MISSING_REASON, installed_files, moves_through_the_program,
                      own_functions_called_through_the_plt, run, run_consumer, run_failing)


def library_commands(compile_commands, library_binary):
    """The library's compile commands by object, the build folder's own paths taken out, with the
    text of the batch files that unity builds compile."""
    commands = {}
    for entry in json.loads(Path(compile_commands).read_text()):
        arguments = shlex.split(entry["command"])
        output = arguments[arguments.index("-o") + 1]
        if "/orvalt-motion.dir/" not in f"/{output}":
            continue
        del arguments[arguments.index("-o"):arguments.index("-o") + 2]
        source = Path(entry["file"])
        batch = source.read_text() if source.is_relative_to(library_binary) else None
        normalised = [a.replace(str(library_binary), "<build>") for a in arguments]
        commands[output.split("orvalt-motion.dir/")[1]] = (normalised, batch)
    return commands


@pytest.fixture(scope="module")
def embedded(build):
    """The embedding project configured as this build is."""
    binary = build.binary / "tests/install/embedded"
    run([build.cmake, "-S", build.source / "tests/install/embed", "-B", binary, *build.configure_options(),
         f"-DORVALT_SOURCE_DIR={build.source}", f"-DPython3_EXECUTABLE={build.python}",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
    return binary


def test_embedded_project_builds_only_the_library_as_here(build, embedded):
    binary = embedded

    targets = run(["ninja", "-C", binary, "-t", "targets", "all"])
    programs_and_libraries = {line.split(":")[0] for line in targets.splitlines()
                              if ": CXX_EXECUTABLE_LINKER" in line or ": CXX_SHARED_LIBRARY_LINKER" in line
                              or ": CXX_STATIC_LIBRARY_LINKER" in line or ": CXX_MODULE_LIBRARY_LINKER" in line}
    assert {Path(p).name for p in programs_and_libraries} == {"orvalt_consumer",
                                                               f"liborvalt-motion.so.{build.version}"}

    here = library_commands(build.binary / "compile_commands.json", build.binary)
    embedded = library_commands(binary / "compile_commands.json", binary / "orvalt")
    differing = sorted(o for o in here.keys() | embedded.keys() if here.get(o) != embedded.get(o))
    assert here and not differing, "compiled otherwise when embedded: " + ", ".join(
        f"{o}\n  here:     {here.get(o)}\n  embedded: {embedded.get(o)}" for o in differing)

    consumer = [e for e in json.loads((binary / "compile_commands.json").read_text())
                if e["file"].endswith("cpp_consumer/main.cpp")]
    assert len(consumer) == 1 and "++23" in consumer[0]["command"]


def pools_by_target(binary):
    """The pools of the compile and link steps of the build, by the target they belong to, and the
    size of orvalt's pool."""
    steps = re.findall(r"^build [^\n]*?: CXX_\w+?__(\S+)_\w+ [^\n]*\n((?:  [^\n]*\n)*)",
                       (binary / "build.ninja").read_text(), re.M)
    pools = {}
    for target, variables in steps:
        pool = re.search(r"^  pool = (\S+)$", variables, re.M)
        pools.setdefault(target, set()).add(pool.group(1) if pool else None)
    depth = re.search(r"^pool orvalt_jobs\n  depth = (\d+)$", (binary / "CMakeFiles/rules.ninja").read_text(), re.M)
    return pools, int(depth.group(1))


def test_embedded_library_builds_in_a_job_pool_of_its_own(embedded):
    pools, depth = pools_by_target(embedded)
    # Every compile and link step of the library, none of the parent's.
    assert pools == {"orvalt-motion": {"orvalt_jobs"}, "orvalt_consumer": {None}}
    assert depth >= 1


@pytest.mark.parametrize("order", ["before", "after"])
def test_a_parent_declaring_its_own_job_pools_builds_in_either_order(build, workdir, order):
    # The parent sets the global list of pools, which replaces what is there, before or after
    # adding orvalt; Ninja must know every pool a step names.
    binary = workdir / f"parent_pools_{order}"
    run([build.cmake, "-S", build.source / "tests/install/embed", "-B", binary, *build.configure_options(),
         f"-DORVALT_SOURCE_DIR={build.source}", f"-DPython3_EXECUTABLE={build.python}",
         f"-DEMBED_JOB_POOLS={order}"])
    run(["ninja", "-C", binary, "-n"])
    rules = (binary / "CMakeFiles/rules.ninja").read_text()
    assert re.search(r"^pool heavy_link\n  depth = 1$", rules, re.M), rules
    pools, depth = pools_by_target(binary)
    assert pools == {"orvalt-motion": {"orvalt_jobs"}, "orvalt_consumer": {None, "heavy_link"}} and depth >= 1


def test_a_job_pool_size_given_wins_over_the_memory(build, workdir):
    # Above what any machine's memory here holds: what the user asks for is what runs.
    binary = workdir / "pool_given"
    output = run([build.cmake, "-S", build.source / "tests/install/embed", "-B", binary, *build.configure_options(),
                  f"-DORVALT_SOURCE_DIR={build.source}", f"-DPython3_EXECUTABLE={build.python}",
                  "-DORVALT_COMPILE_JOBS=512"])
    assert "orvalt: at most 512 compile and link jobs at a time, as ORVALT_COMPILE_JOBS asks" in output
    assert pools_by_target(binary)[1] == 512


@pytest.mark.parametrize("jobs", ["0", "2x", "-3"])
def test_a_job_pool_size_that_is_no_count_is_refused(build, workdir, jobs):
    output = run_failing([build.cmake, "-S", build.source / "tests/install/embed", "-B", workdir / f"pool_{jobs}",
                          *build.configure_options(), f"-DORVALT_SOURCE_DIR={build.source}",
                          f"-DPython3_EXECUTABLE={build.python}", f"-DORVALT_COMPILE_JOBS={jobs}"])
    assert ("ORVALT_COMPILE_JOBS must be a whole number above 0, or empty to size the job pool from the "
            f"memory; it is '{jobs}'") in " ".join(output.split()), output


def test_the_parents_installed_program_starts_with_the_library_beside_it(build, embedded, workdir):
    run([build.cmake, "--build", embedded])
    prefix = workdir / "parent_prefix"
    run([build.cmake, "--install", embedded, "--prefix", prefix])
    # What the program loads, and nothing to build against orvalt with.
    assert installed_files(prefix) == {"bin/orvalt_consumer", f"{build.libdir}/liborvalt-motion.so.{build.version}"}
    run_consumer(prefix, prefix / "bin/orvalt_consumer")


def test_the_embedded_library_keeps_its_own_code_beside_a_programs_copy(build, embedded, prefix, workdir):
    # As for the installed library (test_installed.py): the program built against the installed
    # package, run with the embedded build's library in its place.
    run([build.cmake, "--build", embedded, "--target", "orvalt-motion"])
    assert moves_through_the_program(build, prefix, workdir, library_dir=embedded / "orvalt") == (0, 1)
    assert not own_functions_called_through_the_plt(embedded / f"orvalt/liborvalt-motion.so.{build.version}")


def test_embedded_without_a_build_type_is_optimised(build, workdir):
    binary = workdir / "embedded_without_build_type"
    output = run([build.cmake, "-S", build.source / "tests/install/embed", "-B", binary,
                  *build.configure_options(with_build_type=False), f"-DORVALT_SOURCE_DIR={build.source}",
                  f"-DPython3_EXECUTABLE={build.python}", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
    cache = (binary / "CMakeCache.txt").read_text()
    assert "CMAKE_BUILD_TYPE:STRING=\n" in cache
    release = re.search(r"^CMAKE_CXX_FLAGS_RELEASE:STRING=(.*)$", cache, re.M).group(1).split()
    assert "-O3" in release
    assert f"liborvalt-motion is compiled optimised, with the flags of Release ({' '.join(release)})" in output

    commands = library_commands(binary / "compile_commands.json", binary / "orvalt")
    assert commands and all(set(release) <= set(arguments) for arguments, _ in commands.values())
    # The parent's own targets keep the parent's choice.
    consumer = [shlex.split(e["command"]) for e in json.loads((binary / "compile_commands.json").read_text())
                if e["file"].endswith("cpp_consumer/main.cpp")]
    assert len(consumer) == 1 and not set(release) & set(consumer[0])


def test_embedded_with_a_python_without_coal_fails_saying_what_to_install(build, workdir):
    # The parent's Python is an environment without the collision library's wheel, and the wheel of
    # the Python this build took is out of reach, as on a machine that has only the former.
    python = workdir / "python_without_coal/bin/python3"
    run([sys.executable, "-m", "venv", "--without-pip", python.parent.parent])
    output = run_failing([build.cmake, "-S", build.source / "tests/install/embed", "-B",
                          workdir / "embedded_without_coal", *build.configure_options(),
                          f"-DORVALT_SOURCE_DIR={build.source}", f"-DPython3_EXECUTABLE={python}",
                          f"-DCMAKE_IGNORE_PREFIX_PATH={build.collision_prefix}",
                          f"-DCMAKE_IGNORE_PATH={build.collision_prefix}/lib/cmake/coal"])
    reason = " ".join(output.split())
    assert re.search(COAL_MISSING_REASON + r"-DPython3_EXECUTABLE=<that environment's python3>: orvalt takes coal "
                     rf"from the Python it builds for, here {re.escape(str(python))}, which has no wheel of it",
                     reason), output
    assert "Could not find a package configuration file" not in reason, output
