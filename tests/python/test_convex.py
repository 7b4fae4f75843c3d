import copy
import pickle
from pathlib import Path

import pytest

import orvalt
from orvalt import Convex, FileReference

TRIANGLE = dict(vertices=[[0, 0, 0], [1, 0, 0], [0, 1, 0]], triangles=[[1, 2, 3]])


def test_vertices_triangles_and_bounding_box():
    convex = Convex(**TRIANGLE)
    assert convex.triangles == [[0, 1, 2]]
    assert convex.vertices == [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    assert convex.bounding_box_minimum == [0.0, 0.0, 0.0]
    assert convex.bounding_box_maximum == [1.0, 1.0, 0.0]
    assert convex.file_reference is None
    negative = Convex([[-2, 0.1, 0], [-1, 0, 0], [-3, 0, 1], [-1, 1, 1]], [[1, 2, 3], [1, 2, 4], [1, 3, 4], [2, 3, 4]])
    assert len(negative.vertices) == len(negative.triangles) == 4
    assert negative.bounding_box_maximum == [-1.0, 1.0, 1.0]
    assert negative.vertices[0][1] == 0.10000000149011612
    with pytest.raises(AttributeError):
        convex.vertices = []


@pytest.mark.parametrize(
    "vertices, triangles, error",
    [
        ([[0, 0]], [[1, 1, 1]], TypeError),
        ("abc", [[1, 1, 1]], TypeError),
        ([[0, 0, 0]], [[1.0, 1, 1]], TypeError),
        ([[0, 0, 0]], [[-1, 1, 1]], TypeError),
        ([[0, 0, 0]], [[0, 1, 1]], orvalt.OrvaltError),
        ([[0, 0, 0]], [[1, 1, 2]], orvalt.OrvaltError),
    ],
)
def test_bad_construction(vertices, triangles, error):
    with pytest.raises(error):
        Convex(vertices, triangles)


def test_load_from_file(data_dir, tmp_path):
    cube = Convex.load_from_file(data_dir / "meshes" / "cube_ascii.stl", 2.0)
    assert len(cube) == 1
    assert cube[0].file_reference.scale == 2.0
    assert cube[0].file_reference.path.name == "cube_ascii.stl"
    assert len(Convex.load_from_file(str(data_dir / "meshes" / "two_parts.obj"))) == 2
    upper = tmp_path / "PART.OBJ"
    upper.write_bytes((data_dir / "meshes" / "two_parts.obj").read_bytes())
    assert len(Convex.load_from_file(upper)) == 2
    with pytest.raises(orvalt.OrvaltError, match="Could not find an object file at"):
        Convex.load_from_file(tmp_path / "missing.stl")
    other = tmp_path / "part.ply"
    other.write_text("ply")
    with pytest.raises(orvalt.OrvaltError, match="Unknown file format of"):
        Convex.load_from_file(other)
    with pytest.raises(TypeError):
        Convex.load_from_file(3)


def test_file_reference_is_a_copy():
    convex = Convex.reference_vizant_file("meshes/gripper.stl", 0.5)
    assert convex.vertices == [] and convex.triangles == []
    assert Convex.reference_vizant_file("a.stl").file_reference.scale is None
    reference = convex.file_reference
    assert isinstance(reference, FileReference) and reference.scale == 0.5
    convex.file_reference = None
    assert reference.path == Path("meshes/gripper.stl")  # still readable: it is a copy
    reference.scale = 2.0
    reference.path = Path("other.stl")
    assert convex.file_reference is None
    convex.file_reference = reference
    reference.scale = 3.0
    assert convex.file_reference.scale == 2.0
    assert convex.file_reference.path == Path("other.stl")
    with pytest.raises(TypeError):
        FileReference()


def state_of(convex):
    return convex.__getstate__()


def test_pickle_and_copies_keep_everything(data_dir):
    loaded = Convex.load_from_file(data_dir / "meshes" / "two_parts.obj", 1.0 / 3.0)
    meshes = [Convex(**TRIANGLE), Convex.reference_vizant_file("part.stl", 0.25), loaded[0]]
    for mesh in meshes:
        for clone in (pickle.loads(pickle.dumps(mesh)), copy.copy(mesh), copy.deepcopy(mesh)):
            assert clone is not mesh
            assert clone.__getstate__() == mesh.__getstate__()
    clones = pickle.loads(pickle.dumps(loaded))
    assert [c.vertices for c in clones] == [c.vertices for c in loaded]
    assert [c.file_reference.path for c in clones] == [c.file_reference.path for c in loaded]


def test_setstate_refuses_out_of_range_triangles():
    blank = Convex.__new__(Convex)
    with pytest.raises(orvalt.OrvaltError, match="Triangle index '3'"):
        blank.__setstate__(([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 3]], None))
