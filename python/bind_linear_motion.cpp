// LinearMotion: a straight line of the tool from a start to a goal point.
//
// The points read from a motion are copies, so nothing handed out refers to storage that a later
// assignment replaces.

#include <memory>
#include <string>

#include <pybind11/stl.h>

#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"

namespace orvalt::python {

// Registers LinearMotion in the given Python module, with four constructors and its properties.
// pybind11 picks a constructor by the number and types of the arguments, and each one builds the
// motion in a shared pointer that Python then shares. The start and goal getters return by value,
// so editing a point read from a motion changes nothing in it until the point is assigned back.
// The robot has a getter and no setter, so Python gives it at construction.
void register_linear_motion(py::module_& m) {
    using RobotPtr = std::shared_ptr<Robot>;
    // The shared_ptr holder has to match what the init lambdas return, so that Python and C++
    // owners use one reference count.
    py::class_<LinearMotion, std::shared_ptr<LinearMotion>>(
        m, "LinearMotion",
        "A request for a linear Cartesian-space motion from a start point to a goal point of a robot, planned "
        "without singularities between the two.")
        .def(
            py::init([](const Point& start, const Point& goal) { return std::make_shared<LinearMotion>(start, goal); }),
            py::arg("start"), py::arg("goal"), "A linear motion without name or robot from start to goal.")
        .def(py::init([](const RobotPtr& robot, const Point& start, const Point& goal) {
                 // This overload and the next both take three arguments; the type of the first,
                 // Robot or str, decides between them. None for the robot arrives as a null
                 // pointer.
                 return std::make_shared<LinearMotion>("", robot, start, goal);
             }),
             py::arg("robot"), py::arg("start"), py::arg("goal"),
             "A linear motion of a copy of the robot from start to goal.")
        .def(py::init([](const std::string& name, const Point& start, const Point& goal) {
                 // Uses the constructor that takes no robot at all, instead of passing a null one.
                 return std::make_shared<LinearMotion>(name, start, goal);
             }),
             py::arg("name"), py::arg("start"), py::arg("goal"),
             "A named linear motion without robot from start to goal.")
        .def(py::init([](const std::string& name, const RobotPtr& robot, const Point& start, const Point& goal) {
                 // The pointer is passed on as it came; the binding itself clones nothing.
                 return std::make_shared<LinearMotion>(name, robot, start, goal);
             }),
             py::arg("name"), py::arg("robot"), py::arg("start"), py::arg("goal"),
             "A named linear motion of a copy of the robot from start to goal.")
        .def_readwrite("name", &LinearMotion::name, "The unique name of the motion.")
        .def_property_readonly(
            "robot", [](const LinearMotion& self) { return self.robot; },
            "The robot of the motion, a copy of the given one.")
        .def_readwrite("ignore_collisions", &LinearMotion::ignore_collisions,
                       "Whether to plan without collision checking; true by default.")
        .def_property(
            "start", [](const LinearMotion& self) { return self.start; },
            [](LinearMotion& self, const Point& start) { self.start = start; }, "The start point of the motion.")
        .def_property(
            "goal", [](const LinearMotion& self) { return self.goal; },
            [](LinearMotion& self, const Point& goal) { self.goal = goal; }, "The goal point of the motion.");
}

}  // namespace orvalt::python
