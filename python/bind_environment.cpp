// The environment: robots, obstacles, cameras and every collision query.
//
// None is refused with TypeError wherever the library needs an object (a robot, an obstacle);
// it stands for the default robot only where the argument is optional.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/environment/environment.hpp>

#include "bindings.hpp"
#include "single_margin.hpp"

namespace orvalt::python {

namespace {

using EnvironmentClass = py::class_<Environment, std::shared_ptr<Environment>>;
using RobotPtr = std::shared_ptr<Robot>;
using Vector = std::vector<double>;

// These overloads pick a text by the static type of the pointer and never read through it, which
// is why callers may pass a null pointer. Each text carries its own article because it is placed
// directly after "Add ". A shape that converts to none of these pointer types fails to compile in
// add_unnamed_shape.
const char* shape_text(const Box*) { return "a box-shaped obstacle"; }
const char* shape_text(const Capsule*) { return "a capsule-shaped obstacle"; }
const char* shape_text(const Convex*) { return "a convex obstacle"; }
const char* shape_text(const ConvexVector*) { return "an obstacle of several convex parts"; }
const char* shape_text(const Cylinder*) { return "a cylinder-shaped obstacle"; }
const char* shape_text(const DepthMap*) { return "a depth-map obstacle"; }
const char* shape_text(const Sphere*) { return "a sphere-shaped obstacle"; }

// The common end of the docstrings of both add_obstacle families. It starts at the origin because
// each family writes its own leading parameters, with or without a name.
constexpr const char* shape_parameters =
    "Parameter ``origin``:\n    The pose of the obstacle, defaults to Frame::Identity().\n\n"
    "Parameter ``color``:\n    The color of the obstacle as hex string, defaults to \"000000\".\n\n"
    "Parameter ``safety_margin``:\n    An additional safety margin of the obstacle [m], defaults to 0.0.\n\n"
    "Returns:\n    A shared pointer to the added obstacle.";

// Registers the add_obstacle overload that takes a shape without a name. It is instantiated once
// per shape type, so that each gets a signature and a docstring of its own.
template <class Shape>
void add_unnamed_shape(EnvironmentClass& cls) {
    // The typed null pointer does nothing but select the overload of shape_text. For Sphere the
    // text begins "Add a sphere-shaped obstacle to the environment." The string may be a local,
    // because pybind11 copies a docstring while it registers the function.
    const std::string doc = std::string("Add ") + shape_text(static_cast<const Shape*>(nullptr)) +
                            " to the environment.\n\nParameter ``object``:\n    The shape of the obstacle.\n\n" +
                            shape_parameters;
    // The default origin is converted to a Python object right here, at registration, so Frame has
    // to be registered before this runs. The text "Frame()" is what the signature displays in
    // place of the repr of that object.
    cls.def(
        "add_obstacle",
        [](Environment& self, const Shape& object, const Frame& origin, const std::string& color,
           double safety_margin) {
            // The margin arrives as a double and passes through single_margin before the library
            // receives a float. No name was given, so the label uses the default name for this
            // shape. This happens before the obstacle is added: if it throws, the environment is
            // unchanged.
            const float margin = single_margin(safety_margin, of_obstacle(default_obstacle_name(object)));
            return self.add_obstacle(object, origin, color, margin);
        },
        py::arg("object"), py::arg_v("origin", Frame::Identity(), "Frame()"), py::arg("color") = "000000",
        py::arg("safety_margin") = 0.0f, doc.c_str());
}

// Registers the add_obstacle overload whose first argument is a name. That leading string
// separates it from the unnamed overload of the same shape, so both can live under one Python
// name.
template <class Shape>
void add_named_shape(EnvironmentClass& cls) {
    // The opening sentence of the docstring, chosen at compile time. Box and Capsule have fixed
    // sentences, and the other shapes build theirs from shape_text.
    std::string what;
    if constexpr (std::is_same_v<Shape, Box>) {
        what = "Add an obstacle with a name to the environment.";
    } else if constexpr (std::is_same_v<Shape, Capsule>) {
        what = "Overload for adding an obstacle with a name and various shapes.";
    } else {
        // For Cylinder this gives "Add a cylinder-shaped obstacle with a name to the environment."
        what =
            std::string("Add ") + shape_text(static_cast<const Shape*>(nullptr)) + " with a name to the environment.";
    }
    // The parameter texts follow the order of the arguments: name, object, then the shared ones.
    const std::string doc = what + "\n\nParameter ``name``:\n    The name of the obstacle.\n\n" +
                            "Parameter ``object``:\n    The shape of the obstacle.\n\n" + shape_parameters;
    cls.def(
        "add_obstacle",
        [](Environment& self, const std::string& name, const Shape& object, const Frame& origin,
           const std::string& color, double safety_margin) {
            // The label carries the caller's name here. The arguments are evaluated before the
            // call, so an exception from single_margin again leaves the environment as it was.
            return self.add_obstacle(name, object, origin, color, single_margin(safety_margin, of_obstacle(name)));
        },
        py::arg("name"), py::arg("object"), py::arg_v("origin", Frame::Identity(), "Frame()"),
        py::arg("color") = "000000", py::arg("safety_margin") = 0.0f, doc.c_str());
}

// Registers every unnamed overload in the order of the type list, then every named one. For the
// list Box, Capsule that means unnamed Box, unnamed Capsule, named Box, named Capsule. pybind11
// tries overloads in the order of registration, so the order of the list matters as soon as an
// argument could convert to more than one shape.
template <class... Shapes>
void add_shape_overloads(EnvironmentClass& cls) {
    (add_unnamed_shape<Shapes>(cls), ...);
    (add_named_shape<Shapes>(cls), ...);
}

// Builds an environment from a set of robots. The set is ordered by pointer, so it does not keep
// any order the caller had in mind. An empty set is passed on to the library as it is.
std::shared_ptr<Environment> make_environment(const std::set<RobotPtr>& robots, double safety_margin) {
    // A none(false) on the argument would cover the set as a whole but not its elements, and
    // pybind11 turns a None inside it into a null pointer. Hence the search before anything is
    // built.
    for (const auto& robot : robots) {
        if (!robot) {
            throw py::type_error("The set of robots of an Environment holds None; every element must be a Robot.");
        }
    }
    // The global margin belongs to no obstacle, so single_margin is called without a label.
    return std::make_shared<Environment>(robots, single_margin(safety_margin));
}

}  // namespace

// The class object is kept in a variable because add_shape_overloads has to add to it between two
// chains of definitions. The constructors and the setter of safety_margin all take a double and
// send it through single_margin, so a new way to set a margin should do the same.
void register_environment(py::module_& m) {
    EnvironmentClass cls(m, "Environment",
                         "The environment a robot (or several robots) lives in. It manages static obstacles, "
                         "collision checking, waypoints, cameras and robots, with methods to add, remove and query "
                         "them and to update the collision state.");
    // A single robot and a set of robots are separate constructors, told apart by the type of the
    // first argument. None fits neither: this one refuses it, and the other wants a set.
    cls.def(py::init([](const RobotPtr& robot, double safety_margin) {
                return std::make_shared<Environment>(robot, single_margin(safety_margin));
            }),
            py::arg("robot").none(false), py::arg("safety_margin") = 0.0f,
            "Create an environment with a controllable robot.\n\n"
            "Parameter ``robot``:\n    The robot to add to the environment.\n\n"
            "Parameter ``safety_margin``:\n    The global safety margin for collision checking [m].")
        .def(py::init(&make_environment), py::arg("robots"), py::arg("safety_margin") = 0.0f,
             "Create an environment with multiple robots.\n\n"
             "Parameter ``robots``:\n    The robots to add to the environment.\n\n"
             "Parameter ``safety_margin``:\n    The global safety margin for collision checking [m].")
        .def_property(
            "safety_margin", &Environment::safety_margin,
            [](Environment& self, double margin) { self.set_safety_margin(single_margin(margin)); },
            "The global safety margin for collision checking [m].")
        .def("get_robot", &Environment::get_robot, py::arg("name") = "",
             "Get the robot with the given name from the environment. With a single robot the name may be "
             "omitted.\n\nParameter ``name``:\n    The name of the robot.\n\nReturns:\n    The robot.")
        .def("get_robots", &Environment::get_robots, "Get all robots within the environment.")
        .def("get_waypoint", &Environment::get_waypoint, py::arg("name"),
             "Get the waypoint with the given name from the environment. Throws an error if no waypoint with the "
             "name exists.\n\nParameter ``name``:\n    The name of the waypoint.\n\nReturns:\n    A copy of the "
             "waypoint.")
        .def("get_waypoint_by_tag", &Environment::get_waypoint_by_tag, py::arg("tag"),
             "Get the first waypoint, in name order, that carries the given tag, or None.\n\n"
             "Parameter ``tag``:\n    The tag to look for.\n\nReturns:\n    A copy of the waypoint, or None.")
        .def("get_waypoints_by_tag", &Environment::get_waypoints_by_tag, py::arg("tag"),
             "Get all waypoints within the environment that carry the given tag.\n\n"
             "Parameter ``tag``:\n    The tag to look for.\n\nReturns:\n    Copies of the waypoints with the tag.")
        .def("get_waypoints", &Environment::get_waypoints, "Get all waypoints within the environment.")
        .def("get_obstacle", &Environment::get_obstacle, py::arg("name"),
             "Get the obstacle with the given name from the environment. Throws an error if no obstacle with the "
             "name exists.\n\nParameter ``name``:\n    The name of the obstacle.\n\nReturns:\n    The obstacle.")
        .def("get_obstacles_by_tag", &Environment::get_obstacles_by_tag, py::arg("tag"),
             "Get all obstacles within the environment that carry the given tag.\n\n"
             "Parameter ``tag``:\n    The tag to look for.\n\nReturns:\n    The obstacles with the tag.")
        .def("get_obstacles", &Environment::get_obstacles, "Get all obstacles within the environment.")
        .def(
            "add_obstacle",
            [](Environment& self, const std::shared_ptr<Obstacle>& obstacle) { return self.add_obstacle(obstacle); },
            py::arg("obstacle").none(false),
            "Add an obstacle to the environment (and its collision model).\n\n"
            "Parameter ``obstacle``:\n    The obstacle to add.\n\nReturns:\n    The same obstacle.");
    // Comes after the overload for a finished Obstacle, which is therefore tried first. Seven
    // shapes add fourteen overloads, an unnamed and a named one for each. A new shape needs an
    // entry in this list and one in shape_text.
    add_shape_overloads<Box, Capsule, Convex, ConvexVector, Cylinder, DepthMap, Sphere>(cls);
    // The two overloads differ in reach: an obstacle object removes that obstacle, whereas a name
    // removes all obstacles that carry it. The lambdas select the matching C++ overload.
    cls.def(
           "remove_obstacle",
           [](Environment& self, const std::shared_ptr<Obstacle>& obstacle) { self.remove_obstacle(obstacle); },
           py::arg("obstacle").none(false),
           "Removes the given obstacle from the environment and from all collision checking.\n\n"
           "Parameter ``obstacle``:\n    The obstacle to remove.")
        .def(
            "remove_obstacle", [](Environment& self, const std::string& name) { self.remove_obstacle(name); },
            py::arg("name"),
            "Removes all obstacles with the given name from the environment and from all collision checking.\n\n"
            "Parameter ``name``:\n    The name of the obstacles to remove.")
        .def("update_robot", &Environment::update_robot, py::arg("robot") = py::none(),
             "Updates the collision model of the robot, e.g. after its end effector or item changed.\n\n"
             "Parameter ``robot``:\n    The robot to update, or None for the environment's only robot.")
        .def("update_fixed_obstacles", &Environment::update_fixed_obstacles,
             "Updates all fixed obstacles for the internal collision checking. This should be called after "
             "changing e.g. the position, size or safety margin of an obstacle.")
        .def("update_depth_map", &Environment::update_depth_map, py::arg("obstacle").none(false),
             "Updates the depths of a depth-map obstacle for the internal collision checking.\n\n"
             "Parameter ``obstacle``:\n    The depth-map obstacle whose depths changed.")
        .def("update_joint_position", &Environment::update_joint_position, py::arg("robot").none(false),
             py::arg("joint_position"),
             "Updates the joint position of the given robot for the internal collision checking.\n\n"
             "Parameter ``robot``:\n    The robot to update.\n\n"
             "Parameter ``joint_position``:\n    The new joint position of the robot.")
        .def(
            "check_collision",
            [](Environment& self, const RobotPtr& robot, const Vector& joint_position) {
                // The six check_collision overloads are lambdas because the C++ name is overloaded
                // and its bare address would be ambiguous. They cover three kinds of target, a
                // joint position, a Cartesian waypoint and a tool frame, each with and without a
                // leading robot.
                return self.check_collision(robot, joint_position);
            },
            py::arg("robot").none(false), py::arg("joint_position"))
        .def(
            "check_collision",
            [](Environment& self, const Vector& joint_position) { return self.check_collision(joint_position); },
            py::arg("joint_position"))
        .def(
            "check_collision",
            [](Environment& self, const RobotPtr& robot, const CartesianWaypoint& waypoint) {
                // A waypoint given with its robot. pybind11 first tries all overloads without
                // implicit conversion, so an argument of the exact type finds its own overload
                // even if a conversion would also allow another.
                return self.check_collision(robot, waypoint);
            },
            py::arg("robot").none(false), py::arg("waypoint"))
        .def(
            "check_collision",
            [](Environment& self, const RobotPtr& robot, const Frame& tcp, const std::optional<Vector>& reference) {
                // When reference_config is left out or None, an empty optional reaches the
                // library. An empty list is not the same thing: it arrives as a vector without
                // elements.
                return self.check_collision(robot, tcp, reference);
            },
            py::arg("robot").none(false), py::arg("tcp"), py::arg("reference_config") = py::none())
        .def(
            "check_collision",
            [](Environment& self, const Frame& tcp, const std::optional<Vector>& reference) {
                // Without a robot the reference configuration moves up to second place, so a
                // positional call must be adapted when a robot is added or dropped.
                return self.check_collision(tcp, reference);
            },
            py::arg("tcp"), py::arg("reference_config") = py::none())
        .def(
            "check_collision",
            [](Environment& self, const CartesianWaypoint& waypoint) { return self.check_collision(waypoint); },
            py::arg("waypoint"))
        .def("get_collision_free_joint_position_nearby", &Environment::get_collision_free_joint_position_nearby,
             py::arg("joint_position"), py::arg("robot") = py::none())
        .def("get_camera", &Environment::get_camera, py::arg("name") = "",
             "Get the camera with the given name from the environment. With a single camera the name may be "
             "omitted.\n\nParameter ``name``:\n    The name of the camera.\n\nReturns:\n    The camera.");
}

}  // namespace orvalt::python
