# The installed library as a user meets it: the files in the prefix, and programs outside the tree
# built against it with find_package and with pkg-config, run without LD_LIBRARY_PATH.
import os
import re

from conftest import environment_without_library_path, run

CONSUMER_OUTPUT = re.compile(r"motion around the pillar: \d+(\.\d+)? s through \d+ intermediate position")


def installed_files(prefix):
    return {str(p.relative_to(prefix)) for p in prefix.rglob("*") if not p.is_dir()}


def test_installed_files(build, prefix):
    lib = build.libdir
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
    runpath = re.search(r"Library runpath: \[(.*)\]", dynamic).group(1).split(":")
    assert str(build.collision_libdir) in runpath
    assert not [p for p in runpath if p.startswith(str(build.binary))], runpath


def run_consumer(prefix, program):
    """Runs a consumer program: it plans its motion, with the library from the prefix."""
    env = environment_without_library_path()
    output = run([program], env=env)
    assert CONSUMER_OUTPUT.search(output), output
    loaded = run(["ldd", program], env=env)
    assert re.search(rf"liborvalt-motion\.so\.\S+ => {re.escape(str(prefix))}/", loaded), loaded


def test_find_package_consumer(build, prefix, workdir):
    binary = workdir / "find_package"
    run([build.cmake, "-S", build.source / "examples/cpp_consumer", "-B", binary, *build.configure_options(),
         f"-DCMAKE_PREFIX_PATH={prefix}"])
    cache = (binary / "CMakeCache.txt").read_text()
    assert f"orvalt_DIR:PATH={prefix}/{build.libdir}/cmake/orvalt" in cache
    run([build.cmake, "--build", binary])
    run_consumer(prefix, binary / "orvalt_consumer")


def pkg_config(prefix, build, *arguments):
    env = dict(os.environ, PKG_CONFIG_PATH=str(prefix / build.libdir / "pkgconfig"))
    return run(["pkg-config", *arguments, "orvalt-motion"], env=env).split()


def test_pkg_config_consumer(build, prefix, workdir):
    assert pkg_config(prefix, build, "--modversion") == [build.version]
    libdir = pkg_config(prefix, build, "--variable=libdir")[0]
    program = workdir / "pkg_config_consumer"
    run([build.cxx, "-std=c++23", build.source / "examples/cpp_consumer/main.cpp", "-o", program,
         *pkg_config(prefix, build, "--cflags", "--libs"), f"-Wl,-rpath,{libdir}"])
    run_consumer(prefix, program)


def test_every_installed_header_compiles_in_a_consumer(build, prefix, workdir):
    # One file that includes them all: what a header includes must be installed too. (Each header
    # alone would take a hundred times longer.)
    headers = sorted((prefix / "include").rglob("*.hpp"))
    everything = workdir / "every_header.cpp"
    everything.write_text("".join(f"#include <{h.relative_to(prefix / 'include')}>\n" for h in headers))
    run([build.cxx, "-std=c++23", "-fsyntax-only", *pkg_config(prefix, build, "--cflags"), everything])
    assert len(headers) > 50
