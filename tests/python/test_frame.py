import copy
import math
import pickle

import pytest

import orvalt
from orvalt import Frame, Twist


def approx_list(values, abs=1e-12):
    return pytest.approx(values, abs=abs)


IDENTITY = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]


def test_default_and_translation_only():
    assert Frame().matrix == IDENTITY
    assert Frame().quaternion == [1.0, 0.0, 0.0, 0.0]
    f = Frame(x=1, y=2, z=3)
    assert f.matrix[12:15] == [1.0, 2.0, 3.0]
    assert f.translation == [1.0, 2.0, 3.0]
    assert f.euler[:3] == [1.0, 2.0, 3.0]
    assert f.rotation.matrix == IDENTITY


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        (dict(a=0.5, qw=1.0), Frame.from_euler(0, 0, 0, 0.5, 0, 0)),
        (dict(x=1, qw=0.0, qz=1.0), Frame.from_quaternion(1, 0, 0, 0, 0, 0, 1)),
        (dict(a=math.nan), Frame.from_euler(0, 0, 0, math.nan, 0, 0)),
    ],
)
def test_constructor_chooses_euler_or_quaternion(kwargs, expected):
    got = Frame(**kwargs).matrix
    want = expected.matrix
    assert all((math.isnan(g) and math.isnan(w)) or g == w for g, w in zip(got, want))


def test_half_turn_about_z_from_quaternion_keywords():
    f = Frame(x=1, qw=0, qz=1)
    assert f.matrix == approx_list([-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1])


@pytest.mark.parametrize("kwargs", [dict(a=0.5, qz=0.1), dict(a=0.1, qw=0.5), dict(a=math.nan, qx=math.nan)])
def test_conflicting_euler_and_quaternion(kwargs):
    with pytest.raises(orvalt.OrvaltError, match="Euler angles and quaternion input is conflicting.") as info:
        Frame(**kwargs)
    assert str(info.value) == (
        "Euler angles and quaternion input is conflicting. [orvalt.exception.frame]"
    )


def test_composition_inverse_and_interpolation():
    f = Frame.from_euler(0.3, -1.2, 2.0, 0.4, -0.7, 1.9)
    assert (f * f.inverse()).matrix == approx_list(IDENTITY)
    assert f.inverse().inverse().matrix == approx_list(f.matrix)
    g = Frame.from_translation(1, 0, 0) * Frame.from_euler(0, 0, 0, 0, 0, math.pi / 2)
    assert (g * Frame.from_translation(1, 0, 0)).translation == approx_list([1.0, 1.0, 0.0])
    assert f.interpolate(0.0, g).matrix == approx_list(f.matrix)
    assert f.interpolate(1.0, g).matrix == approx_list(g.matrix)
    assert Frame.from_translation(0, 3, 4).translational_distance(Frame()) == pytest.approx(5.0)
    assert Frame.from_euler(0, 0, 0, 0, 0, 0.5).angular_distance(Frame()) == pytest.approx(0.5)
    with pytest.raises(TypeError):
        f * 2
    with pytest.raises(TypeError):
        2 * f


def test_quaternion_and_rotation():
    half_turn_x = Frame.from_matrix([1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1])
    assert half_turn_x.quaternion == [0.0, 1.0, 0.0, 0.0]
    f = Frame(1, 2, 3, 0.2, 0.3, 0.4)
    assert f.rotation.translation == [0.0, 0.0, 0.0]
    assert f.rotation.quaternion == f.quaternion
    w, x, y, z = f.quaternion
    assert Frame.from_quaternion(1, 2, 3, w, x, y, z).matrix == approx_list(f.matrix)


def test_from_matrix_round_trip_and_length():
    f = Frame.from_euler(0.3, -1.2, 2.0, 0.4, -0.7, 1.9)
    assert Frame.from_matrix(f.matrix).matrix == f.matrix
    for length in (15, 17):
        with pytest.raises(TypeError):
            Frame.from_matrix([0.0] * length)


def test_returned_lists_are_copies_and_frames_compare_by_identity():
    f = Frame(x=1)
    f.matrix[12] = 5.0
    f.translation[0] = 5.0
    assert f.translation == [1.0, 0.0, 0.0]
    assert Frame() != Frame()


@pytest.mark.parametrize(
    "frame, text",
    [
        (Frame(x=1.5), "<orvalt.Frame with position=[1.5000, 0.0000, 0.0000], orientation=[-0.0000, 0.0000, -0.0000]>"),
        (Frame(x=1e-5, y=-0.0, z=12345.678), "<orvalt.Frame with position=[0.0000, -0.0000, 12345.6780]"),
    ],
)
def test_repr(frame, text):
    assert repr(frame).startswith(text)
    assert str(frame) == repr(frame)


def test_pickle_and_copies():
    f = Frame.from_euler(0.3, -1.2, 2.0, 0.4, -0.7, 1.9)
    assert f.__getstate__() == (f.matrix,)
    for clone in (pickle.loads(pickle.dumps(f)), copy.copy(f), copy.deepcopy(f)):
        assert clone is not f
        assert clone.matrix == f.matrix


def test_setstate_errors():
    blank = Frame.__new__(Frame)
    with pytest.raises(TypeError):
        blank.__setstate__([IDENTITY])
    with pytest.raises(IndexError):
        blank.__setstate__(())
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        blank.__setstate__((IDENTITY[:15],))
    blank.__setstate__((IDENTITY, "ignored"))
    assert blank.matrix == IDENTITY


def test_docstrings():
    assert "The other Frame to compare against." in Frame.translational_distance.__doc__
    assert "The interpolation parameter (0.0 to 1.0)." in Frame.interpolate.__doc__
    assert "A 16-element array representing a 4x4 matrix" in Frame.from_matrix.__doc__


def test_twist():
    Twist(1, 2, 3, 0.1, 0.2, 0.3)
    Twist(x=1, y=2, z=3, rx=0, ry=0, rz=0)
    assert "Default constructor." in Twist.__init__.__doc__
    for args in ((), (1, 2, 3)):
        with pytest.raises(TypeError):
            Twist(*args)
