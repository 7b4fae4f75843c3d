// Element: the name, pose and tags every scene object shares.

#include <memory>

#include <pybind11/stl.h>

#include <orvalt/core/element.hpp>

#include "bindings.hpp"

namespace orvalt::python {

void register_element(py::module_& m) {
    py::class_<Element, std::shared_ptr<Element>>(
        m, "Element",
        "The base element of a scene, e.g. a robot, a camera or an obstacle. It has a name, a pose and tags that "
        "identify and categorise it.")
        .def_readwrite("name", &Element::name, "The unique name of the element, for display and identification.")
        // In place: the frame refers into the element and keeps it alive.
        .def_readwrite("origin", &Element::origin,
                       "Pose of the element, relative to the parent. Is called \"base\" for robots in Vizant.")
        .def_readwrite("tags", &Element::tags,
                       "Given tags of the element, might be with a parameter `param=value`.")
        .def("has_tag", &Element::has_tag, py::arg("tag"),
             "Checks whether a tag is present on the element. Tags are case-insensitive.\n\n"
             "Parameter ``tag``:\n    The tag to check for.\n\n"
             "Returns:\n    Whether the tag is present.")
        .def("get_parameter", &Element::get_parameter, py::arg("tag"),
             "Reads the value of a tag parameter `param=value`. Tags are case-insensitive.\n\n"
             "Parameter ``tag``:\n    The tag to read the parameter of.\n\n"
             "Returns:\n    The value of the parameter, or None when no tag carries it.");
}

}  // namespace orvalt::python
