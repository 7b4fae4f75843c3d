// Robot and RobotArm. Every robot handed to Python shows as its most derived registered class.
//
// Ownership of what the arm hands out: frames, twists, limits and the end-effector and item
// obstacles are copies (an obstacle copy keeps its arm alive, see obstacle_copies.hpp). The link obstacles are in place: each element shares ownership of the
// arm and points into its list, and the list's storage never moves, because an assignment
// writes the same number of obstacles over the stored ones.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/robot.hpp>

#include "../core/obstacle_values.hpp"
#include "../robots/robot_records.hpp"
#include "bindings.hpp"
#include "obstacle_copies.hpp"

namespace orvalt::python {

namespace {

using Vector = std::vector<double>;

//! A limit vector of the arm and of the arms mounted on it, in the layout of its joint vectors:
//! read joined, and split over the chain when assigned, after its length is checked.
template <std::size_t limit, Vector (Robot::*getter)() const>
void add_limit(py::class_<RobotArm, Robot, std::shared_ptr<RobotArm>>& cls, const char* name, const char* doc) {
    // Both template arguments must denote the same quantity, as one serves reading and the other
    // writing. The setter keeps the name pointer for as long as the class exists, so name has to
    // be a string literal or equally long-lived.
    cls.def_property(
        name, [](const RobotArm& self) { return (self.*getter)(); },
        [name](RobotArm& self, const Vector& values) {
            const std::size_t dofs = self.get_degrees_of_freedom();
            // Checked against the whole chain before the first write, so a list of the wrong
            // length leaves every arm as it was.
            if (values.size() != dofs) {
                throw OrvaltError("robot", std::string("The ") + name + " [" + join(values, 4) + "] has " +
                                               std::to_string(values.size()) + " values, but the robot has " +
                                               std::to_string(dofs) + " degrees of freedom.");
            }
            constexpr auto field = detail::RobotRecords::limits[limit];
            auto first = values.begin();
            // Each arm takes as many values as it has joints of its own, and the rest go to the
            // arm mounted on it. With two joints on the first arm and six on its child, values 0
            // and 1 go to the first and 2 to 7 to the child. The iterators stay in range as long
            // as these counts add up to the total checked above.
            for (RobotArm* arm = &self; arm != nullptr;) {
                const auto last = first + static_cast<std::ptrdiff_t>(arm->degrees_of_freedom);
                (arm->*field).assign(first, last);
                // Called for each arm in the chain, not just for the one whose property was
                // assigned.
                detail::RobotRecords::mark_written(*arm, limit);
                first = last;
                // Only a CustomRobot can carry a child here. For any other arm, or one without a
                // child, the pointer becomes null and the loop ends.
                const auto* custom = dynamic_cast<const robots::CustomRobot*>(arm);
                arm = custom != nullptr ? custom->child.get() : nullptr;
            }
        },
        doc);
}

// Takes the shared_ptr and not a reference, because the views need the arm's ownership to share.
// The list itself is new on each call: changing an obstacle in it changes the arm, but appending
// to it or removing from it does not.
std::vector<std::shared_ptr<Obstacle>> link_obstacle_views(const std::shared_ptr<RobotArm>& arm) {
    std::vector<std::shared_ptr<Obstacle>> views;
    views.reserve(arm->link_obstacles.size());
    for (auto& obstacle : arm->link_obstacles) {
        // The aliasing constructor of shared_ptr: it counts as an owner of the arm but points at
        // the obstacle. An owning pointer to the obstacle alone would try to delete an element of
        // the vector.
        views.emplace_back(arm, &obstacle);
    }
    return views;
}

// The number of obstacles is fixed by the arm, so an assignment replaces values and cannot add or
// drop a link.
void set_link_obstacles(RobotArm& arm, const std::vector<Obstacle>& obstacles) {
    if (obstacles.size() != arm.link_obstacles.size()) {
        throw OrvaltError("robot", "The robot has " + std::to_string(arm.link_obstacles.size()) +
                                       " link obstacles (the base and one per joint), but " +
                                       std::to_string(obstacles.size()) + " were given.");
    }
    // All are checked before any is taken, as the end effector and the item are.
    for (const auto& obstacle : obstacles) {
        // A loop of its own, so that a failure on the third obstacle does not leave the first two
        // already replaced.
        check_placement(obstacle, "robot");
    }
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        // Assigned element by element instead of replacing the vector, since views handed out
        // earlier point into its storage.
        arm.link_obstacles[i] = obstacles[i];
        // Set after the copy, because the given obstacle may refer to another robot or to none.
        arm.link_obstacles[i].robot = &arm;
    }
}

// An absent obstacle becomes None in Python. A present one comes back as a copy, so an edit to it
// reaches the arm only when it is assigned back.
std::optional<std::shared_ptr<Obstacle>> copy_of(const std::optional<Obstacle>& obstacle) {
    if (!obstacle) {
        return std::nullopt;
    }
    return independent_copy(*obstacle);
}

//! An obstacle attached to the arm belongs to it, whichever robot the given one came from.
std::optional<Obstacle> belonging_to(RobotArm& arm, std::optional<Obstacle> obstacle) {
    // The parameter is taken by value, so only this copy changes its robot and the caller's
    // obstacle keeps its own. An empty optional passes through unchanged.
    if (obstacle) {
        obstacle->robot = &arm;
    }
    return obstacle;
}

std::string robot_repr(const Robot& robot) {
    return "<orvalt.Robot model=" + robot.model + " with name=" + robot.name + ">";
}

}  // namespace

// Robot offers its limits read-only. RobotArm registers the same names again with setters, and
// Python finds those first on an arm. Assigning base goes through set_base with an identity frame
// as second argument, not straight to the field.
void register_robot(py::module_& m) {
    // The Element part sits at an offset in a robot; the Element members handle it (bind_element.cpp).
    py::class_<Robot, Element, std::shared_ptr<Robot>>(m, "Robot", "")
        .def_readwrite("model", &Robot::model, "The model name of the robot")
        .def_readonly("id", &Robot::id)
        .def_property_readonly("control_rate", &Robot::get_control_rate)
        .def_property_readonly("min_position", &Robot::get_min_position)
        .def_property_readonly("max_position", &Robot::get_max_position)
        .def_property_readonly("max_velocity", &Robot::get_max_velocity)
        .def_property_readonly("max_acceleration", &Robot::get_max_acceleration)
        .def_property_readonly("max_jerk", &Robot::get_max_jerk)
        .def_property("base", &Robot::base,
                      [](Robot& self, const Frame& base) { self.set_base(base, Frame::Identity()); })
        .def("set_speed", &Robot::set_speed, py::arg("speed"))
        .def_static("from_model", &Robot::from_model, py::arg("model"))
        .def("__repr__", &robot_repr);

    // Kept in a variable because add_limit needs the class object to attach its properties.
    py::class_<RobotArm, Robot, std::shared_ptr<RobotArm>> arm(m, "RobotArm", "");
    arm.def_property_readonly("degrees_of_freedom", &RobotArm::get_degrees_of_freedom,
                              "The degrees of freedom (or number of axis) of the robot.")
        .def_readonly("number_joints", &RobotArm::number_joints)
        .def_property_readonly(
            "default_position", [](const RobotArm& self) { return self.default_position; },
            "The default position of the robot, used to initialise its current position.");
    // The index selects the entry of RobotRecords::limits and the getter has to match it, from 0
    // for the minimum position to 4 for the jerk. The getters are named through Robot because the
    // template parameter is a pointer to a member of Robot.
    add_limit<0, &Robot::get_min_position>(arm, "min_position", "Minimum position for each joint. [rad]");
    add_limit<1, &Robot::get_max_position>(arm, "max_position", "Maximum position for each joint. [rad]");
    add_limit<2, &Robot::get_max_velocity>(arm, "max_velocity", "Maximum absolute velocity for each joint. [rad/s]");
    add_limit<3, &Robot::get_max_acceleration>(arm, "max_acceleration",
                                               "Maximum absolute acceleration for each joint. [rad/s^2]");
    add_limit<4, &Robot::get_max_jerk>(arm, "max_jerk", "Maximum absolute jerk for each joint. [rad/s^3]");

    // These lambdas are named because two properties share each pair: end_effector with
    // end_effector_obstacle, and item with item_obstacle. Either name therefore reads and writes
    // the same obstacle.
    const auto end_effector = [](const RobotArm& self) { return copy_of(self.end_effector_obstacle); };
    const auto set_end_effector = [](RobotArm& self, const std::optional<Obstacle>& obstacle) {
        // belonging_to makes this arm the owner before the setter sees the obstacle. The setter is
        // used instead of writing the member directly.
        self.set_end_effector(belonging_to(self, obstacle));
    };
    const auto item = [](const RobotArm& self) { return copy_of(self.item_obstacle); };
    const auto set_item = [](RobotArm& self, const std::optional<Obstacle>& obstacle) {
        self.set_item(belonging_to(self, obstacle));
    };
    constexpr const char* tcp_doc = "Retrieves the frame of the robot's TCP.";
    // link_obstacle_views can receive the arm as a shared_ptr because that is the holder type
    // RobotArm is registered with.
    arm.def_property("link_obstacles", &link_obstacle_views, &set_link_obstacles, "The obstacles for each robot link.")
        .def_property("end_effector", end_effector, set_end_effector,
                      "The (optional) end effector obstacle attached to the robot's flange.")
        .def_property("end_effector_obstacle", end_effector, set_end_effector,
                      "[Internal] An (optional) obstacle attached to the robot's flange.")
        .def_property("item", item, set_item, "The (optional) obstacle attached to the robot's TCP.")
        .def_property("item_obstacle", item, set_item, "[Internal] An (optional) obstacle attached to the robot's TCP.")
        .def_property(
            "flange_to_tcp", [](const RobotArm& self) { return self.flange_to_tcp; }, &RobotArm::set_flange_to_tcp,
            "[Internal] The transformation from the robot's flange to the TCP, for inverse kinematics or an item "
            "obstacle.")
        .def_property_readonly("tcp", &RobotArm::tcp_position, tcp_doc)
        .def_property_readonly("tcp_position", &RobotArm::tcp_position, tcp_doc)
        .def_property_readonly("tcp_velocity", &RobotArm::tcp_velocity, "Retrieves the Cartesian velocity of the TCP.")
        .def_property_readonly("tcp_acceleration", &RobotArm::tcp_acceleration)
        .def("set_speed", &RobotArm::set_speed, py::arg("speed"),
             "Sets the velocity, acceleration, and jerk limits to a factor (0, 1] of their respective default "
             "(maximum) values; any other factor raises OrvaltError.")
        .def("calculate_tcp", &RobotArm::calculate_tcp, py::arg("joint_position"),
             "Calculates the TCP frame of the robot at the given joint position (forward kinematics).")
        .def("calculate_tcp_speed", &RobotArm::calculate_tcp_speed, py::arg("joint_position"),
             py::arg("joint_velocity"),
             "Calculates the Cartesian speed of the TCP at the given joint position and velocity.")
        .def(
            "inverse_kinematics",
            [](RobotArm& self, const CartesianWaypoint& waypoint) { return inverse_kinematics(self, waypoint); },
            py::arg("waypoint"),
            "Finds a joint position that puts the TCP at the waypoint's position in world coordinates, staying "
            "close to the waypoint's reference_config. The collision model of the environment is not considered.")
        .def(
            "inverse_kinematics",
            [](RobotArm& self, const Frame& tcp, const std::optional<Vector>& reference_config) {
                // A Frame also converts implicitly to a CartesianWaypoint, which the overload
                // above would accept. pybind11 first tries all overloads without conversions, so a
                // Frame still arrives here.
                return self.inverse_kinematics(tcp, reference_config);
            },
            py::arg("tcp"), py::arg("reference_config") = py::none(),
            "Finds a joint position that puts the TCP at the given frame in world coordinates, staying close to "
            "reference_config. For robots with more than 6 degrees of freedom it is found numerically. The "
            "collision model of the environment is not considered.");
}

}  // namespace orvalt::python
