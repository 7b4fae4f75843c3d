// Element: the name, pose and tags every scene object shares.
//
// A robot's Element part does not start at the robot's address (the robot's virtual table comes
// first), while obstacles, cameras and points begin with theirs. Telling the binding layer about
// that offset for every robot class would send each robot argument through a search of all
// robot classes on every call. Instead the members below find the Element of a robot through the
// robot type, and no binding takes an Element argument.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/element.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

Element& element_of(py::handle self) {
    if (py::isinstance<Robot>(self)) {
        return self.cast<Robot&>();
    }
    return self.cast<Element&>();
}

}  // namespace

void register_element(py::module_& m) {
    py::class_<Element, std::shared_ptr<Element>>(
        m, "Element",
        "The base element of a scene, e.g. a robot, a camera or an obstacle. It has a name, a pose and tags that "
        "identify and categorise it.")
        .def_property(
            "name", [](py::handle self) { return element_of(self).name; },
            [](py::handle self, const std::string& name) { element_of(self).name = name; },
            "The unique name of the element, for display and identification.")
        // In place: the frame refers into the element and keeps it alive.
        .def_property(
            "origin",
            py::cpp_function([](py::handle self) -> Frame& { return element_of(self).origin; },
                             py::return_value_policy::reference_internal),
            [](py::handle self, const Frame& origin) { element_of(self).origin = origin; },
            "Pose of the element, relative to the parent. Is called \"base\" for robots in Vizant.")
        .def_property(
            "tags", [](py::handle self) { return element_of(self).tags; },
            [](py::handle self, const std::vector<std::string>& tags) { element_of(self).tags = tags; },
            "Given tags of the element, might be with a parameter `param=value`.")
        .def(
            "has_tag", [](py::handle self, const std::string& tag) { return element_of(self).has_tag(tag); },
            py::arg("tag"),
            "Checks whether a tag is present on the element. Tags are case-insensitive.\n\n"
            "Parameter ``tag``:\n    The tag to check for.\n\n"
            "Returns:\n    Whether the tag is present.")
        .def(
            "get_parameter",
            [](py::handle self, const std::string& tag) { return element_of(self).get_parameter(tag); }, py::arg("tag"),
            "Reads the value of a tag parameter `param=value`. Tags are case-insensitive.\n\n"
            "Parameter ``tag``:\n    The tag to read the parameter of.\n\n"
            "Returns:\n    The value of the parameter, or None when no tag carries it.");
}

}  // namespace orvalt::python
