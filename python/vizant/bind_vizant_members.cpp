// The members of the Python class Vizant: connection, the sending methods, playback and queries.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/motions/trajectory.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "actions.hpp"
#include "vizant_bindings.hpp"

namespace orvalt::python {

namespace {

using actions::CameraPtr;
using actions::RobotPtr;
using nlohmann::json;
using TrajectoryPairs = std::vector<std::pair<std::shared_ptr<Trajectory>, RobotPtr>>;

//! The joint position in a reply: an array of numbers, integers included.
//! The reply's "value", null when it has none; a reference, not a copy of what a peer sent.
const json& vizant_reply_value(const json& reply) {
    // The function returns a reference, so the null it falls back on has to outlive the call; a
    // local that is not static would leave the caller with a dangling reference.
    static const json none(nullptr);
    // On a reply that is not a JSON object, find() also gives end(). A bare array or string
    // therefore counts as having no value, and nothing throws here; the callers' own type checks
    // turn the null into an error.
    const auto found = reply.find("value");
    return found != reply.end() ? *found : none;
}

// Copies the numbers out in their order, so the result no longer depends on the reply. It is all
// or nothing: one element of another type throws and the numbers read so far are dropped. An empty
// array gives an empty position.
std::vector<double> joint_position_of(const json& reply) {
    const json& value = vizant_reply_value(reply);
    // Iterating does not need an array: a JSON null has no elements and a lone number counts as
    // one. Without this check a missing value would return an empty position and 0.5 a position of
    // one joint, both looking like real answers.
    if (!value.is_array()) {
        throw json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), nullptr);
    }
    std::vector<double> position;
    for (const json& element : value) {
        // Integers and floating-point numbers both pass, so [0, 1.5] gives 0.0 and 1.5. A boolean,
        // a string or a nested array does not: [0, "1.5"] throws at its second element.
        if (!element.is_number()) {
            throw json::type_error::create(302, std::string("type must be number, but is ") + element.type_name(),
                                           nullptr);
        }
        position.push_back(element.get<double>());
    }
    return position;
}

// A missing value arrives here as null, and get() throws a type error for it as for anything else
// that is not a string. The returned text is a copy and may outlive the reply.
std::string image_of(const json& reply) { return vizant_reply_value(reply).get<std::string>(); }

// Turns the pairs as Python passes them, with trajectories held by pointer, into pairs that hold
// each trajectory by value, as run_trajectories() is given them. Order and duplicates are kept,
// and the robot is passed on unchecked, even when it is empty.
std::vector<std::pair<Trajectory, RobotPtr>> copied(const TrajectoryPairs& pairs) {
    std::vector<std::pair<Trajectory, RobotPtr>> trajectories;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // none(false) on the bound argument rejects None only in place of the whole list, so an
        // element that is None gets this far and must be caught before it is dereferenced. Pairs
        // count from 0: in [(t, r), (None, r)] the message names pair 1.
        if (!pairs[i].first) {
            throw py::type_error("run_trajectories(): the trajectory of pair " + std::to_string(i) + " is None.");
        }
        trajectories.emplace_back(*pairs[i].first, pairs[i].second);
    }
    return trajectories;
}

}  // namespace

void define_vizant_members(VizantClass& vizant, const std::vector<SharedAction>& shared) {
    const auto robot = py::arg("robot") = py::none();
    const auto camera = py::arg("camera") = py::none();
    // Each playback method has an empty default of its own, shared by its calls.
    const auto no_events = [] { return py::arg_v("events", Vizant::Events(), "Vizant.Events()"); };
    const auto loop_forever = py::arg("loop_forever") = false;
    // Both the constructor and reconnect append this text to their docstrings, so a change to the
    // relay lookup is described in one place.
    const std::string relay_lookup =
        "The relay program, orvalt-vizant-daemon or the one ORVALT_VIZANT_DAEMON names, is looked for beside "
        "the Python interpreter, then on PATH. Found nowhere, the client still tries for the whole timeout, as "
        "another process may start a relay meanwhile, and then raises OrvaltError naming the program and where it "
        "was looked for.";

    // Each docstring() result is a temporary that lives only until the end of this statement.
    // Passing its c_str() is enough because pybind11 keeps its own copy of the text.
    vizant
        .def(py::init<bool, bool, double>(), py::arg("auto_sync") = false, py::arg("auto_connect") = true,
             py::arg("timeout") = 3.0,
             docstring(std::string("Interface Orvalt Vizant via code. Creating it makes it the client through "
                                   "which robots and environments mirror their changes, and connects to Vizant "
                                   "Live unless told otherwise, starting the local relay when none answers; the "
                                   "relay's output goes to ~/.orvalt/logs/") +
                           Vizant::relay_log_name + ". " + relay_lookup,
                       {{"auto_sync", "Whether robots and environments mirror their changes to Vizant Live."},
                        {"auto_connect", "Whether to connect at once."},
                        {"timeout", "How long to try to connect, in seconds."}})
                 .c_str())
        .def("reconnect", &Vizant::reconnect, py::arg("timeout") = 3.0,
             docstring(std::string("Reconnect to Vizant Live. The local relay is started when none answers; "
                                   "its output goes to ~/.orvalt/logs/") +
                           Vizant::relay_log_name + ". " + relay_lookup,
                       {{"timeout", "How long to try to connect, in seconds."}}, "Whether a connection is open.")
                 .c_str())
        .def_readwrite("port", &Vizant::port,
                       "Port of the websocket connection. ORVALT_VIZANT_PORT replaces it when connecting.")
        .def_readwrite("speedup", &Vizant::speedup, "A factor to speed up or slow down running trajectories or events.")
        .def_property_readonly(
            "is_connected", &Vizant::is_connected,
            docstring("Whether the library is connected to Vizant Live", {}, "True while a connection is open.")
                .c_str());

    // Registers entries 0 to 13, which needs a list of at least 14 since the index is not checked.
    // The split is by position: adding or removing an entry before it changes which methods come
    // ahead of set_camera_point_cloud.
    for (std::size_t i = 0; i < 14; ++i) {
        shared[i].define_method(vizant);
    }
    vizant.def("set_camera_point_cloud", &Sender<&actions::set_camera_point_cloud>::send, py::arg("points").none(false),
               camera,
               docstring("Sets the point cloud visualization of a camera.",
                         {{"points", "The coordinates of the points, one after the other."}, {"camera", camera_doc}})
                   .c_str());
    // Carries on at 14, so no entry is skipped or registered twice. A list of exactly 14 adds
    // nothing here.
    for (std::size_t i = 14; i < shared.size(); ++i) {
        shared[i].define_method(vizant);
    }

    // run_trajectory takes one robot for the whole call, while run_trajectories takes none because
    // each pair brings its own. The latter goes through a lambda so that copied() can check and
    // convert the pairs before playback starts.
    vizant
        .def("run_action", &Vizant::run_action, py::arg("action").none(false),
             docstring("Run the given action in Orvalt Vizant.", {{"action", "The action to send."}},
                       "Whether every command of the action was sent.")
                 .c_str())
        .def("run_trajectory", &Vizant::run_trajectory, py::arg("trajectory").none(false), no_events(), loop_forever,
             robot,
             docstring("Runs a trajectory for the given robot (or the last active robot) in\nOrvalt Vizant, "
                       "alongside the events at the specified timings.",
                       {{"trajectory", "The trajectory to play."},
                        {"events", "Actions to send at their times during the playback."},
                        {"loop_forever", "Whether to play it again and again until interrupted."},
                        {"robot", robot_doc}})
                 .c_str())
        .def(
            "run_trajectories",
            [](const Vizant& self, const TrajectoryPairs& trajectories, const Vizant::Events& events,
               bool loop_forever) { return self.run_trajectories(copied(trajectories), events, loop_forever); },
            py::arg("trajectories").none(false), no_events(), loop_forever,
            docstring("Runs multiple trajectories for different robots in parallel, alongside\nthe events at the "
                      "specified timings.",
                      {{"trajectories", "Pairs of a trajectory and the robot that plays it."},
                       {"events", "Actions to send at their times during the playback."},
                       {"loop_forever", "Whether to play them again and again until interrupted."}})
                .c_str())
        .def("run_events", &Vizant::run_events, py::arg("events").none(false),
             docstring("Run the events at the specified timings in Orvalt Vizant.",
                       {{"events", "The actions to send at their times."}})
                 .c_str())
        .def(
            "get_joint_position",
            [](Vizant& self, const RobotPtr& robot) {
                // The action and the reply are temporaries that last until the whole expression is
                // done, so joint_position_of() can read the reply by reference. The std::move lets
                // the action built by add() be moved into the call instead of copied.
                return joint_position_of(self.get_from_action(
                    std::move(Vizant::Action("get-joint-position").add(json(""), robot)), "joint-position"));
            },
            robot,
            docstring("Get the joint position of a robot.", {{"robot", robot_doc}},
                      "The joint position that Vizant Live shows.")
                .c_str())
        .def(
            "get_camera_image_encoded",
            [](Vizant& self, CameraStream stream, const CameraPtr& camera) {
                // One flag picks both the command and the reply name, which keeps the two in step:
                // Color pairs get-camera-color-image with camera-color-image. Any other stream
                // value is treated as depth.
                const bool color = stream == CameraStream::Color;
                return image_of(self.get_from_action(
                    std::move(Vizant::Action(color ? "get-camera-color-image" : "get-camera-depth-image")
                                  .add(json(""), camera)),
                    color ? "camera-color-image" : "camera-depth-image"));
            },
            py::arg("stream").none(false), camera,
            docstring("Get an image from a camera encoded as a string.",
                      {{"stream", "The color or the depth image."}, {"camera", camera_doc}}, "The encoded image.")
                .c_str())
        .def(
            "reset", [](const Vizant& self) { return self.run_action(actions::reset()); },
            "Resets the environment to the state before a trajectory or events were\nrun. Obstacles added since are "
            "removed.");
}

}  // namespace orvalt::python
