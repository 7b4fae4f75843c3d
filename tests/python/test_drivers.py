import json
import os
import subprocess
import sys
import textwrap

import pytest

import orvalt

SHARED = ["Action", "ControllerStatus", "FutureResult", "Result", "Trigger"]
DRIVER_NAMES = SHARED + ["ABBDriver", "DoosanDriver", "FanucDriver", "FrankaDriver", "KukaDriver",
                         "SimulatedDriver", "UniversalDriver", "YaskawaDriver"]

REPORT = textwrap.dedent("""
    import json, warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        import orvalt
    names = {n: getattr(orvalt.drivers, n).origin for n in dir(orvalt.drivers) if not n.startswith("_")}
    print(json.dumps({"names": names, "warnings": [str(w.message) for w in caught],
                      "doc": orvalt.drivers.__doc__}))
""")


def write_package(root, name, names, body=""):
    package = root / name
    package.mkdir()
    lines = [body] + [f"class {n}:\n    origin = {name!r}\n" for n in names]
    (package / "__init__.py").write_text("\n".join(lines))


def import_orvalt(root, code=REPORT):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(root), os.path.dirname(orvalt.__file__)])
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def report(root):
    result = import_orvalt(root)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_without_packages_the_submodule_is_empty(tmp_path):
    got = report(tmp_path)
    assert got["doc"] == "Drivers sub-module of the Orvalt Motion Library."
    assert got["names"] == {} and got["warnings"] == []


def test_packages_copy_their_names_and_the_last_shared_names_win(tmp_path):
    write_package(tmp_path, "orvalt_driver_abb", SHARED + ["ABBDriver"])
    write_package(tmp_path, "orvalt_driver_yaskawa", SHARED + ["YaskawaDriver"])
    write_package(tmp_path, "orvalt_driver_kuka", ["Action", "ControllerStatus", "FutureResult", "Result", "KukaDriver"])
    names = report(tmp_path)["names"]
    assert names["ABBDriver"] == "orvalt_driver_abb" and names["YaskawaDriver"] == "orvalt_driver_yaskawa"
    assert all(names[n] == "orvalt_driver_yaskawa" for n in SHARED)
    assert "KukaDriver" not in names
    assert set(names) <= set(DRIVER_NAMES)


def test_a_package_that_fails_to_import_is_reported_and_skipped(tmp_path):
    write_package(tmp_path, "orvalt_driver_fanuc", SHARED + ["FanucDriver"], body="raise ValueError('broken')")
    write_package(tmp_path, "orvalt_driver_franka", SHARED + ["FrankaDriver"], body="import orvalt_missing_dependency")
    write_package(tmp_path, "orvalt_driver_universal", SHARED + ["UniversalDriver"])
    got = report(tmp_path)
    assert "FanucDriver" not in got["names"] and "FrankaDriver" not in got["names"]
    assert got["names"]["UniversalDriver"] == "orvalt_driver_universal"
    assert len(got["warnings"]) == 2
    assert "'orvalt_driver_fanuc'" in got["warnings"][0] and "ValueError: broken" in got["warnings"][0]
    assert "'orvalt_driver_franka'" in got["warnings"][1] and "orvalt_missing_dependency" in got["warnings"][1]


@pytest.mark.parametrize("body, error", [("raise KeyboardInterrupt", "KeyboardInterrupt"),
                                         ("raise SystemExit(3)", None)])
def test_interrupts_pass_through(tmp_path, body, error):
    write_package(tmp_path, "orvalt_driver_doosan", [], body=body)
    result = import_orvalt(tmp_path, "import orvalt")
    assert result.returncode != 0
    if error:
        assert error in result.stderr and "initialization failed" not in result.stderr
    else:
        assert result.returncode == 3
