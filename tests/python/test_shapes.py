import copy
import pickle

import pytest

from orvalt import Box, Capsule, Cylinder, DepthMap, Sphere

SINGLE_0_1 = 0.10000000149011612


@pytest.mark.parametrize(
    "shape, fields",
    [
        (Box(0.1, 2, 3), dict(x=SINGLE_0_1, y=2.0, z=3.0)),
        (Capsule(0.1, 2), dict(radius=SINGLE_0_1, length=2.0)),
        (Cylinder(0.1, 2), dict(radius=SINGLE_0_1, length=2.0)),
        (Sphere(-0.1), dict(radius=-SINGLE_0_1)),
        (DepthMap([[1.0, 2.0]], 0.1, 0.5), dict(depths=[[1.0, 2.0]], x=SINGLE_0_1, y=0.5, max_depth=100.0)),
    ],
)
def test_fields_state_and_copies(shape, fields):
    assert {name: getattr(shape, name) for name in fields} == fields
    assert shape.__getstate__() == tuple(fields.values())
    for clone in (pickle.loads(pickle.dumps(shape)), copy.copy(shape), copy.deepcopy(shape)):
        assert type(clone) is type(shape) and clone is not shape
        assert clone.__getstate__() == shape.__getstate__()


def test_read_only_sizes_and_docs():
    box = Box(1, 2, 3)
    with pytest.raises(AttributeError):
        box.x = 2.0
    assert Box.x.__doc__ == "Dimensions of the box [m]"
    assert Capsule.length.__doc__ == "Length of the capsule along the z-axis [m]"
    assert Cylinder.radius.__doc__ == "Radius of the cylinder [m]"
    assert Sphere.radius.__doc__ == "Radius of the sphere [m]"
    assert DepthMap.x.__doc__ == "Size along the x-axis [m]."
    assert DepthMap.depths.__doc__ == "Matrix containing the depth values at evenly spaced grid points."


def test_depth_map_keeps_max_depth_and_odd_matrices():
    state = ([[1.0], [2.0, 3.0]], 1.0, 2.0, 7.5)
    restored = DepthMap.__new__(DepthMap)
    restored.__setstate__(state)
    assert restored.__getstate__() == state
    empty = DepthMap([], 1, 1)
    assert empty.depths == []
    empty.depths = [[4.0, 5.0]]
    empty.depths[0].append(6.0)
    assert empty.depths == [[4.0, 5.0]]


def test_bad_arguments_and_states():
    for make in (lambda: Box(1, 2), lambda: Box("1", 2, 3), lambda: DepthMap([1.0, 2.0], 1, 1), lambda: Sphere()):
        with pytest.raises(TypeError):
            make()
    blank = Sphere.__new__(Sphere)
    with pytest.raises(TypeError):
        blank.__setstate__([1.0])
    with pytest.raises(IndexError):
        Box.__new__(Box).__setstate__((1.0, 2.0))
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        Capsule.__new__(Capsule).__setstate__(("wide", 1.0))
    blank.__setstate__((2.0, "ignored"))
    assert blank.radius == 2.0
