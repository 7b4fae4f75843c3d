import gc
import weakref

import pytest

from orvalt import Box, Element, Frame, Obstacle


@pytest.fixture
def element():
    return Obstacle("thing", Box(1, 1, 1))


def test_tags_and_parameters(element):
    element.tags = ["Fragile", "Color=Red", "size=1", "size=2", "key=", "keyx=1"]
    assert element.has_tag("fragile") and element.has_tag("color")
    assert not element.has_tag("colour")
    assert element.get_parameter("COLOR") == "Red"
    assert element.get_parameter("fragile") is None
    assert element.get_parameter("size") == "1"
    assert element.get_parameter("key") == ""
    assert element.get_parameter("missing") is None


def test_tags_and_name_are_copies(element):
    element.tags = ["a"]
    element.tags.append("b")
    assert element.tags == ["a"]
    element.name = "other"
    assert element.name == "other"


def test_origin_is_in_place_and_keeps_the_element_alive(element):
    view = element.origin
    element.origin = Frame.from_translation(1, 2, 3)
    assert view.translation == [1.0, 2.0, 3.0]
    view_of_dropped = Obstacle(Box(1, 1, 1), Frame.from_translation(4, 5, 6)).origin
    gc.collect()
    assert view_of_dropped.translation == [4.0, 5.0, 6.0]


def test_type_errors(element):
    with pytest.raises(TypeError):
        Element()
    for name, value in (("name", 3), ("origin", [0.0] * 16), ("tags", ["a", 1]), ("origin", None)):
        with pytest.raises(TypeError):
            setattr(element, name, value)
    assert element.name == "thing" and element.tags == []
    with pytest.raises(TypeError):
        element.has_tag(1)


def test_docstrings():
    assert Element.name.__doc__ == "The unique name of the element, for display and identification."
