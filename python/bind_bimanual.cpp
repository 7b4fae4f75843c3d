// MultiRobotLinearSection and BimanualMotion: a point-to-point motion of the two arms of a
// dual-arm robot.
//
// The start and goal are handed out in place; waypoints and linear sections as copies. None where
// an arm belongs raises TypeError: the dual arm cannot be built without both.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"
#include "point_states.hpp"

namespace orvalt::python {

namespace {

using ArmPtr = std::shared_ptr<RobotArm>;
using DualArmPtr = std::shared_ptr<robots::DualArm>;

// Builds the section map from a Python dict and keeps only each robot's name as the key, so
// renaming a robot afterwards does not rename its entry. A key that is no Robot raises TypeError,
// and a name seen twice raises OrvaltError. In either case the half-filled map is discarded and
// the caller gets nothing. An empty dict gives an empty map.
MultiRobotLinearSection sections_from(const py::dict& map) {
    MultiRobotLinearSection sections;
    for (const auto& [key, value] : map) {
        if (key.is_none() || !py::isinstance<Robot>(key)) {
            throw py::type_error("A MultiRobotLinearSection is keyed by robots, but a key is " +
                                 std::string(py::repr(key)) + ".");
        }
        // The reference points into the robot itself, which the dict entry keeps alive while the
        // loop runs.
        const std::string& name = key.cast<Robot&>().name;
        // Two different robot objects are two different dict keys even when they share a name.
        // With both named "arm", the second section would silently replace the first without this
        // test.
        if (sections.contains(name)) {
            throw OrvaltError("point", "Two robots of the MultiRobotLinearSection are named '" + name +
                                           "'; give each robot a name of its own.");
        }
        // The cast yields a LinearSection by value, so later changes to the Python object do not
        // reach the map.
        sections[name] = value.cast<LinearSection>();
    }
    return sections;
}

// Decides whether an object may turn into a MultiRobotLinearSection implicitly. It answers false
// instead of throwing, which leaves the binding layer free to try something else. It looks at
// types only: a dict with two robots of one name passes here and raises later in sections_from.
bool is_robot_section_dict(py::handle source) {
    // Has to come first, because the borrow below takes the object as a dict without checking it.
    if (!PyDict_Check(source.ptr())) {
        return false;
    }
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(source)) {
        // Values must already be LinearSection objects. This is stricter than sections_from, whose
        // cast may also apply conversions.
        if (key.is_none() || !py::isinstance<Robot>(key) || !py::isinstance<LinearSection>(value)) {
            return false;
        }
    }
    // Also reached by an empty dict, which therefore converts to a map without sections.
    return true;
}

}  // namespace

void register_bimanual_motion(py::module_& m) {
    py::class_<MultiRobotLinearSection>(
        m, "MultiRobotLinearSection",
        "A mapping of robot arms to linear Cartesian sections for either the approach to the goal or the retraction "
        "from the start.")
        .def(py::init(&sections_from), py::arg("map"));
    // Lets a plain dict of robots to sections stand where a MultiRobotLinearSection is expected,
    // for example when linear_approach is assigned.
    implicitly_convertible_when<MultiRobotLinearSection, &is_robot_section_dict>();

    using B = BimanualMotion;
    using Point = const MultiRobotPoint&;
    // The getters of waypoints and of both linear sections return by value. Appending to the
    // returned waypoints therefore changes a temporary list; assign a whole new list to change the
    // motion.
    py::class_<B, std::shared_ptr<B>>(
        m, "BimanualMotion",
        "A request for a point-to-point motion of a dual-arm robot, with waypoints, linear approach and "
        "retraction, and a choice of coordinated motion, collision-free but for its linear sections, whose "
        "samples are not checked, nor the start or goal a section leaves or reaches.")
        .def(py::init([](const ArmPtr& left, const ArmPtr& right, Point start, Point goal) {
                 // Two of the four constructors take four arguments: this one and the one with a
                 // name and a dual arm. The first argument tells them apart, an arm here and a
                 // string there.
                 return std::make_shared<B>(left, right, start, goal);
             }),
             py::arg("arm_left").none(false), py::arg("arm_right").none(false), py::arg("start"), py::arg("goal"),
             "A motion of the dual arm made of arm_left and arm_right, from start to goal.")
        .def(py::init([](const std::string& name, const ArmPtr& left, const ArmPtr& right, Point start, Point goal) {
                 return std::make_shared<B>(name, left, right, start, goal);
             }),
             py::arg("name"), py::arg("arm_left").none(false), py::arg("arm_right").none(false), py::arg("start"),
             py::arg("goal"), "A named motion of the dual arm made of arm_left and arm_right, from start to goal.")
        .def(py::init([](const DualArmPtr& robot, Point start, Point goal) {
                 return std::make_shared<B>(robot, start, goal);
             }),
             py::arg("robot"), py::arg("start"), py::arg("goal"),
             "A motion of a copy of the dual arm from start to goal.")
        .def(py::init([](const std::string& name, const DualArmPtr& robot, Point start, Point goal) {
                 return std::make_shared<B>(name, robot, start, goal);
             }),
             py::arg("name"), py::arg("robot"), py::arg("start"), py::arg("goal"),
             "A named motion of a copy of the dual arm from start to goal.")
        .def_readwrite("name", &B::name, "The unique name of the motion.")
        .def_property_readonly(
            "robot", [](const B& self) { return self.robot; }, "The dual-arm robot, a copy of the given one.")
        // In place: the point refers into the motion and keeps it alive.
        .def_readwrite("start", &B::start, "The start point of both arms.")
        .def_readwrite("goal", &B::goal, "The goal point of both arms.")
        .def_readwrite("is_coordinated", &B::is_coordinated,
                       "Whether the follower arm keeps a constant offset to the leader arm's tool.")
        .def_readwrite("leader_arm", &B::leader_arm,
                       "The leader arm of a coordinated motion; the left arm leads when it is None.")
        .def_property(
            "linear_retraction", [](const B& self) { return self.linear_retraction; },
            [](B& self, const std::optional<MultiRobotLinearSection>& s) { self.linear_retraction = s; },
            "Optional linear Cartesian retractions from the start pose, per arm.")
        .def_property(
            "linear_approach", [](const B& self) { return self.linear_approach; },
            [](B& self, const std::optional<MultiRobotLinearSection>& s) { self.linear_approach = s; },
            "Optional linear Cartesian approaches to the goal pose, per arm.")
        .def_property(
            "waypoints", [](const B& self) { return self.waypoints; },
            [](B& self, const std::vector<MultiRobotPoint>& waypoints) { self.waypoints = waypoints; },
            "Intermediate waypoints of both arms, passed exactly.");
}

}  // namespace orvalt::python
