import numpy as np
import pytest

from orvalt import Camera, Element, Frame, Intrinsics


def intrinsics():
    return Intrinsics(600.0, 610.0, 320.0, 240.0, 640, 480)


def test_matrix_is_a_new_column_major_array():
    values = intrinsics()
    matrix = values.as_matrix()
    assert matrix.dtype == np.float64 and matrix.shape == (3, 3)
    assert matrix.tolist() == [[600, 0, 320], [0, 610, 240], [0, 0, 1]]
    assert matrix.flags["F_CONTIGUOUS"] and matrix.strides == (8, 24)
    assert matrix.flags["OWNDATA"] or matrix.base is not None
    matrix[0, 0] = 1.0
    values.focal_length_x = 700.0
    assert values.as_matrix()[0, 0] == 700.0
    assert matrix[0, 0] == 1.0


def test_fields_and_integer_range():
    values = intrinsics()
    assert [values.focal_length_x, values.focal_length_y, values.optical_center_x, values.optical_center_y,
            values.width, values.height] == [600.0, 610.0, 320.0, 240.0, 640, 480]
    for args in ((600, 610, 320, 240, 640.0, 480), (600, 610, 320, 240, 2**31, 480), (600, 610)):
        with pytest.raises(TypeError):
            Intrinsics(*args)
    with pytest.raises(TypeError):
        values.width = 2**31
    assert Intrinsics.width.__doc__ == "The image width [px]"


def test_camera_fields_and_in_place_intrinsics():
    camera = Camera("realsense", "top", Frame.from_translation(0, 0, 1), intrinsics())
    assert isinstance(camera, Element)
    assert (camera.model, camera.name, camera.tags) == ("realsense", "top", [])
    assert camera.origin.translation == [0.0, 0.0, 1.0]
    view = camera.intrinsics
    view.width = 1280
    assert camera.intrinsics.width == 1280
    replacement = intrinsics()
    camera.intrinsics = replacement
    replacement.height = 1
    assert camera.intrinsics.height == 480 and view.width == 640
    for args in (("m", "n", None, intrinsics()), ("m", "n", Frame(), None)):
        with pytest.raises(TypeError):
            Camera(*args)
    assert "Default constructor." in Camera.__init__.__doc__
