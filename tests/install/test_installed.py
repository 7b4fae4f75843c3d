# The installed library as a user meets it: the files in the prefix, and programs outside the tree
# built against it with find_package and with pkg-config, run without LD_LIBRARY_PATH, and the
# find_package one installed and started from its own prefix. The prefix
# is moved after installing (conftest.py), so every test here also checks that nothing points back
# at where it was installed.
import concurrent.futures
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest
from conftest import (COAL_MISSING_REASON, installed_files, moves_through_the_program,
                      own_functions_called_through_the_plt, run, run_consumer, run_failing)

# The reason the CMake package gives when it cannot find the collision library (its lines joined).
COAL_MISSING = re.compile(COAL_MISSING_REASON + r"-DCMAKE_PREFIX_PATH=")


def test_installed_files(build, prefix):
    lib = build.libdir
    # The headers of the source tree, whatever they are.
    headers = {str(p.relative_to(build.source)) for p in (build.source / "include").rglob("*") if p.is_file()}
    expected = headers | {
        f"{lib}/liborvalt-motion.so.{build.version}",
        f"{lib}/liborvalt-motion.so",
        f"{lib}/cmake/orvalt/orvaltConfig.cmake",
        f"{lib}/cmake/orvalt/orvaltConfigVersion.cmake",
        f"{lib}/cmake/orvalt/orvaltTargets.cmake",
        f"{lib}/cmake/orvalt/orvaltTargets-{build.build_type.lower() or 'noconfig'}.cmake",
        f"{lib}/pkgconfig/orvalt-motion.pc",
    }
    assert installed_files(prefix) == expected
    assert os.readlink(prefix / lib / "liborvalt-motion.so") == f"liborvalt-motion.so.{build.version}"


def test_library_names_its_version_and_finds_the_collision_library(build, prefix):
    dynamic = run(["readelf", "-d", prefix / build.libdir / f"liborvalt-motion.so.{build.version}"])
    assert f"Library soname: [liborvalt-motion.so.{build.version}]" in dynamic
    # The collision library's folder as the build found it, and nothing else: no folder of the build
    # tree, and none beside the library, where nothing ships the collision library.
    runpath = re.search(r"Library runpath: \[(.*)\]", dynamic).group(1).split(":")
    assert [p for p in runpath if p] == [str(build.collision_libdir)]


def test_the_consumer_needs_one_header(build):
    source = (build.source / "examples/cpp_consumer/main.cpp").read_text()
    assert re.findall(r"#include <orvalt/[^>]+>", source) == ["#include <orvalt/orvalt.hpp>"]


def configure_consumer(build, prefix, binary, *options):
    """The command that configures the consumer's project against the prefix alone: the project
    names no collision library."""
    return [build.cmake, "-S", build.source / "examples/cpp_consumer", "-B", binary, *build.configure_options(),
            f"-DCMAKE_PREFIX_PATH={prefix}", *options]


@pytest.fixture(scope="module")
def find_package_consumer(build, prefix, workdir):
    """The consumer's project configured against the prefix and built."""
    binary = workdir / "find_package"
    run(configure_consumer(build, prefix, binary))
    run([build.cmake, "--build", binary])
    return binary


def test_find_package_consumer(build, prefix, find_package_consumer):
    binary = find_package_consumer
    cache = (binary / "CMakeCache.txt").read_text()
    assert f"orvalt_DIR:PATH={prefix}/{build.libdir}/cmake/orvalt" in cache
    # The package found the collision library by itself, where the library loads it from.
    assert f"coal_DIR:PATH={build.collision_prefix}/lib/cmake/coal" in cache
    run_consumer(prefix, binary / "orvalt_consumer")


def test_installed_consumer_starts_from_its_prefix(build, prefix, find_package_consumer, workdir):
    # Into a prefix of its own: it loads the library from orvalt's prefix.
    own = workdir / "consumer_prefix"
    run([build.cmake, "--install", find_package_consumer, "--prefix", own])
    assert installed_files(own) == {"bin/orvalt_consumer"}
    run_consumer(prefix, own / "bin/orvalt_consumer")
    # Into orvalt's prefix, which is then moved: it loads the library beside it.
    shared = workdir / "shared_prefix"
    shutil.copytree(prefix, shared, symlinks=True)
    run([build.cmake, "--install", find_package_consumer, "--prefix", shared])
    moved = workdir / "shared_prefix_moved"
    shared.rename(moved)
    run_consumer(moved, moved / "bin/orvalt_consumer")


def test_find_package_without_the_collision_library_fails_saying_what_to_install(build, prefix, workdir):
    # As on a machine where the collision library's Python environment is gone: neither its prefix
    # nor its package folder can be searched.
    output = run_failing(configure_consumer(build, prefix, workdir / "no_coal",
                                            f"-DCMAKE_IGNORE_PREFIX_PATH={build.collision_prefix}",
                                            f"-DCMAKE_IGNORE_PATH={build.collision_prefix}/lib/cmake/coal"))
    assert COAL_MISSING.search(" ".join(output.split())), output


def test_find_package_finds_coal_in_a_lib_triplet_layout(build, prefix, workdir):
    # The package of an orvalt configured against a coal whose package folder is
    # lib/<triplet>/cmake/coal, three folders below lib/ instead of below its prefix: a folder of
    # that layout whose files forward to the wheel's, which is kept out of reach.
    wheel_package = build.collision_prefix / "lib/cmake/coal"
    coal_dir = workdir / "triplet/lib/x86_64-linux-gnu/cmake/coal"
    coal_dir.mkdir(parents=True)
    for name in ("coalConfig.cmake", "coalConfigVersion.cmake"):
        (coal_dir / name).write_text(f'include("{wheel_package / name}")\n')
    ignore_wheel_package = f"-DCMAKE_IGNORE_PATH={wheel_package}"
    configured = workdir / "triplet_build"
    run([build.cmake, "-S", build.source, "-B", configured, *build.configure_options(),
         f"-DPython3_EXECUTABLE={build.python}", f"-Dcoal_DIR={coal_dir}", ignore_wheel_package,
         *(f"-DORVALT_BUILD_{part}=OFF" for part in ("TESTS", "PYTHON", "BENCHMARKS", "EXAMPLES"))])
    copied = workdir / "triplet_prefix"
    shutil.copytree(prefix, copied, symlinks=True)
    shutil.copy(configured / "orvaltConfig.cmake", copied / build.libdir / "cmake/orvalt")

    # coal's own dependencies (Boost, octomap) still come from the wheel's prefix.
    binary = workdir / "triplet_consumer"
    run(configure_consumer(build, f"{copied};{build.collision_prefix}", binary, ignore_wheel_package))
    assert f"coal_DIR:PATH={coal_dir}\n" in (binary / "CMakeCache.txt").read_text()


def test_the_library_keeps_its_own_code_beside_a_programs_copy(build, prefix, workdir):
    # A program without a build type exports its unoptimised copies of the inline code it shares
    # with the library; the library's calls must stay with the library's own copies. The program
    # stands for them with a definition of Trajectory's move constructor that counts its calls:
    # the program's own move reaches it, the library's moves while planning do not.
    assert moves_through_the_program(build, prefix, workdir) == (0, 1)
    # And so for every function the library defines.
    library = prefix / build.libdir / f"liborvalt-motion.so.{build.version}"
    assert not own_functions_called_through_the_plt(library)


def pkg_config(prefix, build, *arguments, with_collision_library=True):
    folders = [prefix / build.libdir / "pkgconfig"]
    if with_collision_library:
        folders.append(build.collision_prefix / "lib/pkgconfig")
    env = dict(os.environ, PKG_CONFIG_PATH=":".join(map(str, folders)))
    command = ["pkg-config", *arguments, "orvalt-motion"]
    if not with_collision_library:
        return run_failing(command, env=env)
    return run(command, env=env).split()


# The compilers a consumer may build with: this build's, and clang where it is installed (clang 19
# is the first whose concepts libstdc++ 12 takes for std::expected).
CONSUMER_COMPILERS = ["this build's", "clang++-19"]


def consumer_compiler(build, name):
    if name == "this build's":
        return build.cxx
    if not shutil.which(name):
        pytest.skip(f"{name} is not installed")
    return shutil.which(name)


@pytest.mark.parametrize("compiler", CONSUMER_COMPILERS)
def test_pkg_config_consumer(build, prefix, workdir, compiler):
    cxx = consumer_compiler(build, compiler)
    assert pkg_config(prefix, build, "--modversion") == [build.version]
    assert pkg_config(prefix, build, "--variable=prefix") == [f"{prefix}/{build.libdir}/pkgconfig/../.."]
    assert "Package 'coal', required by 'orvalt-motion', not found" in pkg_config(
        prefix, build, "--cflags", with_collision_library=False)
    libdir = pkg_config(prefix, build, "--variable=libdir")[0]
    program = workdir / f"pkg_config_consumer_{Path(cxx).name}"
    run([cxx, "-std=c++23", build.source / "examples/cpp_consumer/main.cpp", "-o", program,
         *pkg_config(prefix, build, "--cflags", "--libs"), f"-Wl,-rpath,{libdir}"])
    run_consumer(prefix, program)


def orvalt_includes(header):
    return set(re.findall(r'#include\s*[<"](orvalt/[^>"]+)[>"]', header.read_text()))


# What a consumer that treats warnings as errors compiles with.
CONSUMER_WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Werror"]


@pytest.mark.parametrize("compiler", CONSUMER_COMPILERS)
def test_every_installed_header_compiles_alone_without_warnings(build, prefix, workdir, compiler):
    # Each header alone, as the first include of a file: what it includes must be installed, it
    # must include what it uses, and through -I its warnings reach the consumer.
    cxx = consumer_compiler(build, compiler)
    include = prefix / "include"
    headers = sorted(str(h.relative_to(include)) for h in include.rglob("*.hpp"))
    assert len(headers) > 50
    cflags = pkg_config(prefix, build, "--cflags")
    sources = workdir / f"headers_alone_{Path(cxx).name}"
    sources.mkdir()

    def compile_alone(header):
        source = sources / (header.replace("/", "__") + ".cpp")
        source.write_text(f"#include <{header}>\n")
        result = subprocess.run([cxx, "-std=c++23", "-fsyntax-only", *CONSUMER_WARNINGS, *cflags, str(source)],
                                capture_output=True, text=True)
        return header, result.returncode, result.stderr

    # Two at a time, as the tests keep to on a shared machine.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        failed = [f"{header}:\n{errors}" for header, code, errors in pool.map(compile_alone, headers) if code]
    assert not failed, f"{len(failed)} of {len(headers)} headers fail alone:\n" + "\n".join(failed)


def test_an_older_language_level_is_refused_at_the_first_include(build, prefix, workdir):
    # Every header that reaches the language check refuses C++20 there, before any code of its own;
    # the few that do not must then compile as C++17 (the library's websocket programs are C++17).
    include = prefix / "include"
    headers = {str(h.relative_to(include)): h for h in include.rglob("*.hpp")}
    check = "orvalt/core/cxx_standard.hpp"

    def reaches_check(name, seen):
        if name == check:
            return True
        seen.add(name)
        return any(reaches_check(n, seen) for n in orvalt_includes(headers[name]) if n not in seen)

    unchecked = sorted(n for n in headers if not reaches_check(n, set()))
    assert "orvalt/orvalt.hpp" not in unchecked and len(unchecked) < 5, unchecked
    cflags = pkg_config(prefix, build, "--cflags")
    for name in unchecked:
        run([build.cxx, "-std=c++17", "-fsyntax-only", *cflags, "-x", "c++", headers[name]])

    assert_refused_at_the_first_include(build, prefix, workdir, build.cxx, "-std=c++20")


# What a program could write to break the collision worlds' bookkeeping of an arm, once public.
BOOKKEEPING_WRITES = ["arm.made = 1;", "arm.base_revision = 1;", "arm.tool_revisions[0] = 1;",
                      "arm.attachments_revision = 1;", "arm.identity = 1;", "arm.take_new_identity();",
                      "orvalt::keep_identities_apart({});"]


def test_a_program_cannot_write_the_bookkeeping_of_an_arm(build, prefix, workdir):
    cflags = pkg_config(prefix, build, "--cflags")

    def compiles(statement, name):
        program = workdir / f"bookkeeping_{name}.cpp"
        program.write_text("#include <orvalt/orvalt.hpp>\n"
                           "void write(orvalt::robots::UniversalUR10e& arm) {\n"
                           f"    {statement}\n    arm.max_velocity[0] = 1.0;\n}}\n")
        result = subprocess.run([build.cxx, "-std=c++23", "-fsyntax-only", *cflags, str(program)],
                                capture_output=True, text=True)
        return result.returncode == 0, result.stderr

    assert compiles("arm.set_speed(0.5);", "public") == (True, "")
    for k, statement in enumerate(BOOKKEEPING_WRITES):
        ok, errors = compiles(statement, k)
        assert not ok, statement
        assert re.search(r"private|has no member|is not a member", errors), errors


def assert_refused_at_the_first_include(build, prefix, workdir, cxx, *flags):
    program = workdir / "first_include.cpp"
    program.write_text("#include <orvalt/orvalt.hpp>\nint main() {}\n")
    output = run_failing([cxx, *flags, "-fsyntax-only", *pkg_config(prefix, build, "--cflags"), program])
    errors = [line for line in output.splitlines() if re.search(r": (fatal )?error: ", line)]
    # The message, naming the compilers that work, and the stop right after it, nothing from deeper
    # inside.
    assert len(errors) == 2 and "orvalt needs C++23 with std::expected" in errors[0], output
    assert "g++ 12 or newer or clang++ 19 or newer" in errors[0], output


@pytest.mark.parametrize("version", [14, 15, 16, 17, 18])
def test_a_clang_without_std_expected_is_refused_at_the_first_include(build, prefix, workdir, version):
    # These take -std=c++23 (as c++2b) but libstdc++ 12 leaves <expected> empty for them.
    cxx = shutil.which(f"clang++-{version}")
    if not cxx:
        pytest.skip(f"clang++-{version} is not installed")
    assert_refused_at_the_first_include(build, prefix, workdir, cxx, "-std=c++2b")
