// The visualiser client in Python: CameraStream, Vizant, Vizant.Action and Vizant.Events. The
// builders of Vizant.Events and the sending methods of Vizant of the same name make the same
// actions; every call keeps the interpreter lock.

#include <cmath>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "../bindings.hpp"
#include "actions.hpp"
#include "vizant_bindings.hpp"

namespace orvalt::python {

namespace {

// Backs item assignment on Vizant.Events. Infinite times are refused along with NaN, although they
// would sort correctly; negative times pass. The check comes before the container is touched, so a
// refused event leaves the earlier ones as they were.
void insert_event(Vizant::Events& events, double time, const Vizant::Action& action) {
    // The events are ordered by time, which a NaN would break.
    if (!std::isfinite(time)) {
        // The key tells the caller which action was refused: a NaN time for add-robot reads "The
        // event 'add-robot' cannot be set at the time nan: a time must be finite."
        throw OrvaltError("vizant", "The event '" + action.key + "' cannot be set at the time " + std::to_string(time) +
                                        ": a time must be finite.");
    }
    // Unlike assignment to a Python dict, emplace does not overwrite an entry already held at the
    // same time, which matters because one time may carry several actions.
    events.emplace(time, action);
}

// In the order in which Vizant.Events defines its builders.
std::vector<SharedAction> shared_actions() {
    // None arrives in the builders as a null pointer, which they accept as "no particular robot".
    // Entries that write out their own robot argument differ on purpose: add_robot refuses None
    // because it serialises the robot, and remove_robot_path makes the argument mandatory because
    // a mandatory name follows it. The defaults of add_robot_path are tied to the tests in its
    // builder: stroke -1 leaves the key out, while arrow_size 1 is sent as given.
    const auto robot = py::arg("robot") = py::none();
    // Only set_camera_depth_map takes this optional form. set_camera_image_encoded requires the
    // argument but still accepts None, and the entries that add, update or remove a camera refuse
    // None, since they serialise the camera.
    const auto camera = py::arg("camera") = py::none();
    // Shared by the entries that add, update and remove an obstacle, whose builders take a
    // reference and so need a real object. none(false) has pybind11 refuse None with a TypeError.
    // The end-effector and item entries use a plain argument instead, because None there means
    // removal.
    const auto obstacle = py::arg("obstacle").none(false);
    return {
        shared_action<&actions::set_joint_position>(
            "set_joint_position", "Sets the joint position of the given robot, or the last active robot\ninstead.",
            "Returns an action that sets the joint position of the given robot, or\nthe last active robot instead.",
            {{"joint_position", "The joint position, at least as many values as the robot has joints."},
             {"robot", robot_doc}},
            py::arg("joint_position").none(false), robot),
        shared_action<&actions::set_end_effector>(
            "set_end_effector", "Sets the end-effector of the given robot, or the last active robot\ninstead.",
            "Returns an action that sets the end-effector obstacle of the given\nrobot, or the last active robot "
            "instead.",
            {{"obstacle", "The end-effector obstacle, or None to remove it."}, {"robot", robot_doc}},
            py::arg("obstacle"), robot),
        shared_action<&actions::set_item>(
            "set_item", "Sets the item obstacle of the given robot, or the last active robot\ninstead.",
            "Returns an action that sets the item obstacle of the given robot, or\nthe last active robot instead.",
            {{"obstacle", "The item obstacle, or None to remove it."}, {"robot", robot_doc}}, py::arg("obstacle"),
            robot),
        shared_action<&actions::set_material>(
            "set_material", "Sets the material of the given robot, or the last active robot\ninstead.",
            "Returns an action that sets the material of the given robot, or the\nlast active robot instead.",
            {{"material", "The name of the material, or empty for the default one."}, {"robot", robot_doc}},
            py::arg("material"), robot),
        shared_action<&actions::add_robot>("add_robot", "Adds the given robot to the environment.",
                                           "Returns an action that adds the given robot to the environment.",
                                           {{"robot", "The robot to add."}}, py::arg("robot").none(false)),
        shared_action<&actions::add_robot_path>(
            "add_robot_path", "Adds a visualization of a path for the given robot.",
            "Returns an action that adds a visualization of a path for the given\nrobot.",
            {{"points", "The points of the path, one list of numbers each."},
             {"robot", robot_doc},
             {"name", "The name of the path, or empty for none."},
             {"color", "The color of the path, or empty for the default one."},
             {"stroke", "The width of the line; not positive for the default one."},
             {"arrow_size", "The size of the arrows along the path; below zero for none."}},
            py::arg("points").none(false), robot, py::arg("name") = "", py::arg("color") = "",
            py::arg("stroke") = -1.0f, py::arg("arrow_size") = 1.0f),
        shared_action<&actions::remove_robot_path>(
            "remove_robot_path", "Removes a named visualization of a path for the given robot.",
            "Returns an action that removes a visualization of a named path for the\ngiven robot.",
            {{"robot", robot_doc}, {"name", "The name of the path."}}, py::arg("robot"), py::arg("name")),
        shared_action<&actions::add_obstacle>("add_obstacle", "Adds the given obstacle to the environment.",
                                              "Returns an action that adds the given obstacle to the environment.",
                                              {{"obstacle", "The obstacle to add."}}, obstacle),
        shared_action<&actions::add_waypoint>(
            "add_waypoint", "Adds the given Cartesian waypoint to the environment.",
            "Returns an action that adds the given Cartesian waypoint to the\nenvironment.",
            {{"point", "The point or region: a joint position, a waypoint or a region."}},
            py::arg("point").none(false)),
        shared_action<&actions::update_obstacle>("update_obstacle", "Updates the obstacle with the same name.",
                                                 "Returns an action that updates the obstacle with the same name.",
                                                 {{"obstacle", "The obstacle with its new description."}}, obstacle),
        shared_action<&actions::remove_obstacle>(
            "remove_obstacle", "Removes the given obstacle (by name) from the environment.",
            "Returns an action that removes the given obstacle (by name) from the\nenvironment.",
            {{"obstacle", "The obstacle to remove."}}, obstacle),
        shared_action<&actions::set_io_signal>(
            "set_io_signal", "Sets an I/O signal of the given robot, or the last active robot\ninstead.",
            "Returns an action that sets an I/O signal of the given robot, or the\nlast active robot instead.",
            {{"name", "The name of the signal."},
             {"value", "The value of the signal, an integer or a number."},
             {"robot", robot_doc}},
            py::arg("name"), py::arg("value"), robot),
        shared_action<&actions::set_camera_image_encoded>(
            "set_camera_image_encoded", "Sets an image for a camera encoded as a string.",
            "Returns an action that sets an image for a camera encoded as a string.",
            {{"image", "The encoded image."}, {"camera", camera_doc}}, py::arg("image"), py::arg("camera")),
        shared_action<&actions::set_camera_depth_map>(
            "set_camera_depth_map", "Sets the depth map visualization of a camera.",
            "Returns an action that sets the depth map visualization of a camera.",
            {{"depths", "The depths, one list of numbers per row."},
             {"x", "The size of the depth map along its x-axis."},
             {"y", "The size of the depth map along its y-axis."},
             {"camera", camera_doc}},
            py::arg("depths").none(false), py::arg("x"), py::arg("y"), camera),
        shared_action<&actions::add_camera>("add_camera", "Adds a camera in Orvalt Vizant.",
                                            "Returns an action that adds a camera.", {{"camera", "The camera to add."}},
                                            py::arg("camera").none(false)),
        shared_action<&actions::update_camera>(
            "update_camera", "Updates the camera with the same name in Orvalt Vizant.",
            "Returns an action that updates a camera with the same name.",
            {{"camera", "The camera with its new description."}}, py::arg("camera").none(false)),
        shared_action<&actions::remove_camera>("remove_camera", "Removes a camera in Orvalt Vizant.",
                                               "Returns an action that removes a camera.",
                                               {{"camera", "The camera to remove."}}, py::arg("camera").none(false)),
    };
}

// Runs before the Vizant classes are defined, so that signatures there can name the enum; pybind11
// can convert a default value only once its type is registered.
void define_camera_stream(py::module_& m) {
    // export_values also places Color and Depth directly in the module, so both
    // orvalt.CameraStream.Color and orvalt.Color work. Another module-level attribute with either
    // name would clash with these.
    py::enum_<CameraStream>(m, "CameraStream", "Stream types of a camera.")
        .value("Color", CameraStream::Color, "")
        .value("Depth", CameraStream::Depth, "")
        .export_values();
}

// Used for the class and for its constructor, so that Python's help shows the same text for both.
constexpr const char* events_doc = "A container that maps a specific timing to one or multiple actions.";

// Takes the list by const reference because the caller passes the same one on to the Vizant class
// afterwards.
void define_events(EventsClass& events, const std::vector<SharedAction>& shared) {
    events.def(py::init<>(), events_doc);
    // Each entry adds its own builder, so a new action needs only a new entry in shared_actions
    // and no change here.
    for (const auto& action : shared) {
        action.define_builder(events);
    }
    // Makes events[2] = action call insert_event with the time 2.0, as pybind11 converts a Python
    // int to double. None is refused for the action, which is taken by reference.
    events.def("__setitem__", &insert_event, py::arg("time"), py::arg("action").none(false));
}

}  // namespace

// The classes for robots, obstacles, points and cameras must be registered by now, as the methods
// defined from here take them as arguments. Within the function the order matters too: scopes come
// before what is nested in them, and types before the methods that use them.
void define_vizant_class(py::module_& m) {
    define_camera_stream(m);
    // Created first because it is the scope of the two nested classes; its own methods are added
    // last.
    VizantClass vizant(m, "Vizant", "Helper class to connect and visualize trajectories and events in\nOrvalt Vizant.");
    // The temporary binding object may go at once, since the class itself stays as an attribute of
    // Vizant. No constructor is bound here: Python code obtains actions from the builders.
    py::class_<Vizant::Action>(vizant, "Action", "An action that can be performed in Orvalt Vizant.");
    EventsClass events(vizant, "Events", events_doc);
    // Built once and used for both classes, which keeps the names, arguments and texts of the
    // builders and the sending methods in step. It is built here, during the module's import,
    // because the None defaults inside it are Python objects and need a running interpreter.
    const auto shared = shared_actions();
    define_events(events, shared);
    // Comes after Action and Events are registered, so that signatures of Vizant's methods can
    // show both under their Python names.
    define_vizant_members(vizant, shared);
}

}  // namespace orvalt::python
