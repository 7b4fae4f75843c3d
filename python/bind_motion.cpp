// LinearSection and Motion: the request for a point-to-point motion.
//
// Every point, section and list read from a motion is a copy, so nothing handed out refers to
// storage that a later assignment replaces. Copies of a motion keep every field; its pickle state
// holds every field but the robot, which cannot be pickled, and the shorter state of name, start
// and goal still loads.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/motions/motion.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

using RobotPtr = std::shared_ptr<Robot>;

// The item order is a format shared with section_from_state, which reads by index: offset, speed,
// approximation, smooth_transition. The approximation is stored as a plain int, so the state does
// not depend on how the enumeration object itself pickles.
py::tuple section_state(const LinearSection& s) {
    return py::make_tuple(s.offset, s.speed, static_cast<int>(s.approximation), s.smooth_transition);
}

LinearSection section_from_state(const py::tuple& state) {
    // Read as an int first, so that the number can be checked before it becomes an enumeration
    // value.
    const int approximation = state[2].cast<int>();
    // A static_cast would accept a number such as 2 without complaint and yield an approximation
    // that is neither Never nor Always. Such a state ends in a ValueError that names the number.
    if (approximation != 0 && approximation != 1) {
        throw py::value_error("The approximation " + std::to_string(approximation) +
                              " of a LinearSection state is neither 0 (Never) nor 1 (Always).");
    }
    // The braces fill the fields in their order of declaration. A tuple with fewer than four items
    // raises IndexError at the missing one, and items after the fourth are not read.
    return LinearSection {state[0].cast<Frame>(), state[1].cast<double>(),
                          static_cast<LinearSection::Approximation>(approximation), state[3].cast<bool>()};
}

// Gives twelve items, the length from which motion_from_state treats a state as full. Sections
// inside the motion are pickled through their own section_state. A new field belongs at the end:
// inserted earlier, it would shift the indices of states that are already stored.
py::tuple motion_state(const Motion& m) {
    // Name, start and goal first; the further fields follow in the order of declaration.
    return py::make_tuple(m.name, m.start, m.goal, m.ignore_collisions, m.waypoints, m.linear_retraction,
                          m.linear_approach, m.path_length_loss_weight, m.orientation_loss_weight, m.orientation_target,
                          m.cartesian_tcp_speed_cutoff, m.initial_waypoints);
}

// Builds the motion from the first three items, then overwrites the other fields if the state is
// full. A failing cast leaves by exception, so a half-filled motion is not returned.
std::shared_ptr<Motion> motion_from_state(const py::tuple& state) {
    // Looks for None ahead of the casts, so the error can say which item is at fault. The size
    // test keeps a tuple that is too short from being indexed here; it raises IndexError at the
    // construction below instead.
    for (const std::size_t index : {1, 2}) {
        if (index < state.size() && state[index].is_none()) {
            throw py::type_error(std::string("Item ") + std::to_string(index) + " of a Motion state is None, but a " +
                                 "motion needs a " + (index == 1 ? "start." : "goal."));
        }
    }
    // The state carries no robot, so a null pointer takes its place and the pickled motion's robot
    // does not come back.
    auto motion = std::make_shared<Motion>(state[0].cast<std::string>(), nullptr, state[1].cast<PointOrRegion>(),
                                           state[2].cast<PointOrRegion>());
    // The further fields are read from a full state only: shorter states carry anything after
    // the goal, which is ignored.
    if (state.size() >= 12) {
        // Items 3 to 11 follow the order of motion_state. A state of 3 to 11 items skips this
        // block: with 5 items, name, start and goal are loaded, items 3 and 4 stay unread, and the
        // other fields keep the values the constructor gave them.
        motion->ignore_collisions = state[3].cast<bool>();
        motion->waypoints = state[4].cast<std::vector<Point>>();
        // None loads as an empty optional, so a motion without a retraction comes back without
        // one.
        motion->linear_retraction = state[5].cast<std::optional<LinearSection>>();
        motion->linear_approach = state[6].cast<std::optional<LinearSection>>();
        motion->path_length_loss_weight = state[7].cast<double>();
        motion->orientation_loss_weight = state[8].cast<double>();
        // The array caster accepts a sequence of exactly three numbers; any other length fails the
        // cast.
        motion->orientation_target = state[9].cast<std::array<double, 3>>();
        motion->cartesian_tcp_speed_cutoff = state[10].cast<std::optional<double>>();
        // None and an empty list stay distinct: the first gives an empty optional, the second an
        // optional that holds an empty vector.
        motion->initial_waypoints = state[11].cast<std::optional<std::vector<Point>>>();
    }
    return motion;
}

//! Every field copied; the copy plans with a robot of its own, cloned from the motion's.
std::shared_ptr<Motion> copy_of(const Motion& motion) {
    // The copy constructor copies the robot pointer too, so at this point both motions refer to
    // the same robot.
    auto copy = std::make_shared<Motion>(motion);
    // A motion may have no robot, and clone must not be called through a null pointer; the copy
    // then has none either.
    if (motion.robot) {
        copy->robot = motion.robot->clone();
    }
    return copy;
}

// Binds a field as a property that copies in both directions. The getter's return type is deduced
// as a value, not a reference, so motion.waypoints.append(p) extends a temporary list and leaves
// the motion as it was; the changed list has to be assigned back. This differs from def_readwrite,
// which hands out bound class types by reference.
template <class Field>
void add_field(py::class_<Motion, std::shared_ptr<Motion>>& cls, const char* name, Field Motion::*field,
               const char* doc) {
    // The lambdas capture the member pointer by value because they outlive this call: Python runs
    // them long after registration has returned.
    cls.def_property(
        name, [field](const Motion& self) { return self.*field; },
        [field](Motion& self, const Field& value) { self.*field = value; }, doc);
}

}  // namespace

// LinearSection and its enumeration are registered ahead of Motion, whose linear_retraction and
// linear_approach fields hold sections; the generated signatures then show the Python names.
void register_linear_section_and_motion(py::module_& m) {
    py::class_<LinearSection> section(
        m, "LinearSection",
        "A linear Cartesian section for either the approach to the goal or the retraction from the start.");
    // Must come before the section's constructor: pybind11 turns the default Approximation.Never
    // into a Python object while registering, and that fails if the type is still unknown.
    py::enum_<LinearSection::Approximation>(
        section, "Approximation",
        "Whether to approximate the Cartesian linear motion in joint space for a singularity-free calculation.")
        .value("Always", LinearSection::Approximation::Always, "")
        .value("Never", LinearSection::Approximation::Never, "")
        .export_values();
    // The text given to arg_v is just what the signature displays for the default; the value used
    // in a call is the enumeration value beside it.
    section
        .def(py::init([](const Frame& offset, double speed, LinearSection::Approximation approximation,
                         bool smooth_transition) {
                 return LinearSection {offset, speed, approximation, smooth_transition};
             }),
             py::arg("offset"), py::arg("speed") = 1.0,
             py::arg_v("approximation", LinearSection::Approximation::Never, "LinearSection.Approximation.Never"),
             py::arg("smooth_transition") = true)
        .def_readwrite("offset", &LinearSection::offset, "Relative linear Cartesian offset from the reference pose.")
        .def_readwrite("speed", &LinearSection::speed, "Speed of the section relative to the speed of the motion.")
        .def_property(
            "approximation", [](const LinearSection& self) { return self.approximation; },
            [](LinearSection& self, LinearSection::Approximation value) { self.approximation = value; },
            "Whether to approximate the Cartesian linear motion in joint space.")
        .def_readwrite("smooth_transition", &LinearSection::smooth_transition,
                       "Whether to blend smoothly into the next or previous section; when false the robot stops "
                       "at the transition.")
        // Needed by the pickle state of a motion that holds a section.
        .def(py::pickle(&section_state, &section_from_state));

    py::class_<Motion, std::shared_ptr<Motion>> cls(
        m, "Motion",
        "A request for a point-to-point motion with arbitrary waypoints, linear approach and retraction, and "
        "task constraints, collision-free but for its linear sections: their samples are not checked, nor the "
        "start or goal a section leaves or reaches.");
    // A start or goal may be anything that converts to an alternative of PointOrRegion, and the
    // two can be of different kinds. The four overloads are told apart by the number of arguments
    // and by whether the first is a Robot or a str.
    cls.def(py::init([](const PointOrRegion& start, const PointOrRegion& goal) {
                return std::make_shared<Motion>(start, goal);
            }),
            py::arg("start"), py::arg("goal"), "A motion without name or robot from start to goal.")
        .def(py::init([](const RobotPtr& robot, const PointOrRegion& start, const PointOrRegion& goal) {
                 return std::make_shared<Motion>("", robot, start, goal);
             }),
             py::arg("robot"), py::arg("start"), py::arg("goal"), "A motion of a copy of the robot from start to goal.")
        .def(py::init([](const std::string& name, const PointOrRegion& start, const PointOrRegion& goal) {
                 // No constructor taking a name without a robot is used here; the null pointer
                 // fills the robot's place, and robot then reads as None in Python.
                 return std::make_shared<Motion>(name, nullptr, start, goal);
             }),
             py::arg("name"), py::arg("start"), py::arg("goal"), "A named motion without robot from start to goal.")
        .def(py::init([](const std::string& name, const RobotPtr& robot, const PointOrRegion& start,
                         const PointOrRegion& goal) { return std::make_shared<Motion>(name, robot, start, goal); }),
             py::arg("name"), py::arg("robot"), py::arg("start"), py::arg("goal"),
             "A named motion of a copy of the robot from start to goal.");
    add_field(cls, "name", &Motion::name, "The unique name of the motion.");
    // Not bound through add_field: the getter returns the pointer and not a copied robot, so a
    // change made through motion.robot acts on the robot this motion holds. Without a setter, the
    // robot cannot be exchanged from Python.
    cls.def_property_readonly(
        "robot", [](const Motion& self) { return self.robot; }, "The robot of the motion, a copy of the given one.");
    add_field(cls, "ignore_collisions", &Motion::ignore_collisions, "Whether to plan without collision checking.");
    add_field(cls, "start", &Motion::start, "The start point or region of the motion.");
    add_field(cls, "goal", &Motion::goal, "The goal point or region of the motion.");
    add_field(cls, "waypoints", &Motion::waypoints, "Intermediate waypoints that the motion passes exactly.");
    // Being optional, this field accepts None, which removes the section. As reading gives a copy,
    // a new speed for the retraction is set by reading the section, changing it and assigning it
    // back.
    add_field(cls, "linear_retraction", &Motion::linear_retraction,
              "An optional linear Cartesian retraction from the start pose.");
    add_field(cls, "linear_approach", &Motion::linear_approach,
              "An optional linear Cartesian approach to the goal pose.");
    add_field(cls, "path_length_loss_weight", &Motion::path_length_loss_weight,
              "The weight of the path length in the planner's loss.");
    add_field(cls, "orientation_loss_weight", &Motion::orientation_loss_weight,
              "The weight of the tool's largest deviation from the orientation target in the planner's loss.");
    // Takes exactly three numbers; a sequence of another length is refused with a TypeError.
    add_field(cls, "orientation_target", &Motion::orientation_target,
              "The direction, in world coordinates, that the tool's axis should point in.");
    add_field(cls, "cartesian_tcp_speed_cutoff", &Motion::cartesian_tcp_speed_cutoff,
              "An optional cap on the tool's translational speed, applied after planning. [m/s]");
    add_field(cls, "initial_waypoints", &Motion::initial_waypoints,
              "Optional waypoints that seed the optimisation; not meant to be combined with waypoints.");
    // Both copy methods are defined explicitly because Python's copy module would otherwise fall
    // back on the pickle state and lose the robot. The memo of __deepcopy__ is not consulted, so
    // deep-copying a list of two motions that share a robot gives each copy a clone of its own.
    cls.def(py::pickle(&motion_state, &motion_from_state))
        .def("__copy__", [](const Motion& self) { return copy_of(self); })
        .def(
            "__deepcopy__", [](const Motion& self, const py::dict&) { return copy_of(self); }, py::arg("memo"));
}

}  // namespace orvalt::python
