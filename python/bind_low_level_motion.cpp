// LowLevelMotion with its three settings, and DynamicRobotTrajectory.
//
// The library's enumerations of the settings are scoped; their Python values compare equal to
// their integers, as values of a plain enumeration do.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/environment/collision.hpp>
#include <orvalt/motions/low_level_motion.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

using RobotPtr = std::shared_ptr<Robot>;

//! Equality with the enumeration's own values and with integers of the same value.
template <class Enum>
bool equals(Enum self, const py::object& other) {
    // An object of another enumeration fails this test and the integer test below, since pybind11
    // enumeration objects are not Python ints. ControlInterface.Position is therefore unequal to
    // every Synchronization value, even one with the same number.
    if (py::isinstance<Enum>(other)) {
        return self == other.cast<Enum>();
    }
    // Python's bool is a subclass of int, so PyLong_Check alone would accept True and make it
    // equal to the value numbered 1. The checks run before the cast, so None, a string or a float
    // compares as unequal instead of raising a cast error.
    return PyLong_Check(other.ptr()) && !PyBool_Check(other.ptr()) &&
           other.cast<long long>() == static_cast<long long>(self);
}

//! Equality with the enumeration's own values and with integers of the same value; replaces the
//! binding layer's strict comparison rather than adding an overload after it.
template <class Enum>
void compare_with_integers(py::enum_<Enum>& e) {
    // is_method is what binds the function to an instance on access; without it a bare
    // cpp_function set as an attribute would be called without self.
    e.attr("__eq__") = py::cpp_function([](Enum self, const py::object& other) { return equals(self, other); },
                                        py::name("__eq__"), py::is_method(e), py::arg("other"));
    // The binding layer also defines its own __ne__, which treats an int as different. If that
    // stayed, a value and its own integer would be equal and unequal at once.
    e.attr("__ne__") = py::cpp_function([](Enum self, const py::object& other) { return !equals(self, other); },
                                        py::name("__ne__"), py::is_method(e), py::arg("other"));
    // Python requires equal objects to have equal hashes. Hashing to the integer lets a dict or
    // set entry stored under the integer be found with the enumeration value, and the other way
    // round.
    e.attr("__hash__") = py::cpp_function([](Enum self) { return static_cast<long long>(self); }, py::name("__hash__"),
                                          py::is_method(e));
}

}  // namespace

// The class object comes first because the three enumerations are created in its scope. They in
// turn are complete before the fields that use them are defined, so the signatures pybind11 writes
// into the docstrings show Python names and not C++ types.
void register_low_level_motion(py::module_& m) {
    using L = LowLevelMotion;
    py::class_<L, std::shared_ptr<L>> cls(
        m, "LowLevelMotion",
        "A request for a low-level motion between joint-space waypoints: planned without collision checks, fast to "
        "compute, with flexible constraints such as a minimum duration.");
    py::enum_<L::ControlInterface> control(cls, "ControlInterface", "Position or velocity control.");
    // export_values also puts each value on LowLevelMotion itself, so LowLevelMotion.Position
    // works like LowLevelMotion.ControlInterface.Position. All three enumerations export into this
    // one scope, so a value name may not occur in two of them, or the later one would replace the
    // earlier.
    control
        .value("Position", L::ControlInterface::Position,
               "Position control over the whole kinematic state (the default).")
        .value("Velocity", L::ControlInterface::Velocity,
               "Velocity control: ignores the current position, the target position and the velocity limits.")
        .export_values();
    // Has to follow the construction of the enumeration, which installs the comparison functions
    // that this call replaces.
    compare_with_integers(control);
    py::enum_<L::Synchronization> synchronization(
        cls, "Synchronization", "Phase, time, time-if-necessary or no synchronisation of the joints.");
    // The value named None is an ordinary enumeration object and compares unequal to Python's
    // None, which is neither of this type nor an int.
    synchronization
        .value("Phase", L::Synchronization::Phase,
               "Phase-synchronise the joints when possible, else synchronise in time (the default).")
        .value("Time", L::Synchronization::Time, "Synchronise the joints to reach the target at the same time.")
        .value("TimeIfNecessary", L::Synchronization::TimeIfNecessary,
               "Synchronise only when necessary, e.g. for a non-zero target velocity or acceleration.")
        .value("None", L::Synchronization::None, "Compute every joint independently.")
        .export_values();
    compare_with_integers(synchronization);
    py::enum_<L::DurationDiscretization> discretization(cls, "DurationDiscretization",
                                                        "Continuous or discrete durations.");
    discretization
        .value("Continuous", L::DurationDiscretization::Continuous, "Every duration is allowed (the default).")
        .value("Discrete", L::DurationDiscretization::Discrete, "The duration is a whole number of control cycles.")
        .export_values();
    compare_with_integers(discretization);

    // With a single argument, a Robot selects this overload and a str the next. None also ends up
    // here, as a null robot, because a std::string parameter does not accept None.
    cls.def(py::init([](const RobotPtr& robot) { return std::make_shared<L>(robot); }), py::arg("robot"),
            "A low-level motion of a copy of the robot.")
        .def(py::init([](const std::string& name) { return std::make_shared<L>(name); }), py::arg("name"),
             "A named low-level motion without robot.")
        .def(py::init([](const std::string& name, const RobotPtr& robot) { return std::make_shared<L>(name, robot); }),
             py::arg("name"), py::arg("robot"), "A named low-level motion of a copy of the robot.")
        .def(py::init([]() { return std::make_shared<L>(); }), "The default constructor.")
        .def_readwrite("name", &L::name, "The unique name of the motion.")
        .def_property_readonly(
            "robot", [](const L& self) { return self.robot; }, "The robot of the motion, a copy of the given one.")
        // In place: the waypoint refers into the motion and keeps it alive.
        .def_readwrite("start", &L::start, "The start waypoint of the motion.")
        .def_readwrite("goal", &L::goal, "The goal waypoint of the motion.")
        .def_readwrite("intermediate_positions", &L::intermediate_positions,
                       "The joint positions that the motion passes through.")
        .def_readwrite("minimum_duration", &L::minimum_duration, "An optional minimum duration of the motion. [s]")
        .def_readwrite("control_interface", &L::control_interface, "Position or velocity control.")
        .def_readwrite("synchronization", &L::synchronization, "The synchronisation of the joints.")
        .def_readwrite("duration_discretization", &L::duration_discretization,
                       "Whether the duration is continuous or a multiple of the control cycle.");
}

void register_dynamic_robot_trajectory(py::module_& m) {
    // No holder is named, so pybind11's default applies and the object is not held by a shared_ptr
    // as LowLevelMotion is.
    py::class_<DynamicRobotTrajectory>(
        m, "DynamicRobotTrajectory",
        "A trajectory executed by a robot, in particular for checking collisions with moving robots.")
        .def(py::init([](const Trajectory& trajectory, const RobotPtr& robot, double time_offset) {
                 // The braces fill the fields by position, so the arguments must keep the order in
                 // which the struct declares them. The none(false) on the robot argument makes
                 // pybind11 reject None with a TypeError before this line runs, so the pointer is
                 // not null here.
                 return DynamicRobotTrajectory {trajectory, robot, time_offset};
             }),
             py::arg("trajectory"), py::arg("robot").none(false), py::arg("time_offset") = 0.0)
        // In place: the trajectory refers into this object and keeps it alive.
        .def_readwrite("trajectory", &DynamicRobotTrajectory::trajectory, "The trajectory the robot executes.")
        .def_readonly("robot", &DynamicRobotTrajectory::robot, "The robot that executes the trajectory.")
        .def_readwrite("time_offset", &DynamicRobotTrajectory::time_offset,
                       "The time of the trajectory at the start of the planned motion. [s]");
}

}  // namespace orvalt::python
