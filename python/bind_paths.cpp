// Cartesian paths (LinearPath, CircularPath, Path) and PathFollowingMotion.
//
// Segments are shared, never copied: a path, its copies and Python hold the same segment objects.
// A segment comes back to Python as its own class.

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/motions/path_following_motion.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

using RobotPtr = std::shared_ptr<Robot>;
using Point3 = std::array<double, 3>;

// An edited segment is built anew from its fields, with the constructor's checks and the radius and
// length recomputed, and assigned over the shared one: the paths that hold it follow its length.
void rebuild_linear(LinearPath& segment, const Frame& start, const Frame& goal) { segment = LinearPath(start, goal); }

// The new arc is complete before the assignment starts. The arguments may therefore refer to
// fields of the segment itself, as the setters below do with self.center and self.normal, and a
// constructor that throws leaves the segment as it was. Assigning into the object keeps its
// address, so the shared pointers in paths and in Python still point to it.
void rebuild_circular(CircularPath& segment, const Frame& start, double theta, const Point3& center,
                      const Point3& normal) {
    // The orientation flag is read from the segment because no caller passes it; left out, an edit
    // of theta could reset a flag the user had turned off.
    segment = CircularPath(start, theta, center, normal, segment.keep_tool_to_surface_orientation);
}

// The list is built afresh on each call, so appending to it in Python leaves the path as it is,
// while an edit of one of its elements does reach the path.
py::list segment_objects(const Path& path) {
    py::list result;
    for (const auto& segment : path.segments) {
        // The cast drops const but shares ownership with the path's pointer. The segment classes
        // are registered with non-const holders, and their setters write to the segment.
        auto shared = std::const_pointer_cast<PathSegment>(segment);
        // A dynamic cast to the wrong class yields null, so the tests run on until one matches.
        if (auto linear = std::dynamic_pointer_cast<LinearPath>(shared)) {
            result.append(py::cast(linear));
        } else if (auto circular = std::dynamic_pointer_cast<CircularPath>(shared)) {
            result.append(py::cast(circular));
        } else {
            // A new kind of segment needs a branch here as well as a registered class; until then,
            // reading the segments of a path that holds one raises this error.
            throw OrvaltError("path", "The path holds a segment of an unknown kind.");
        }
    }
    return result;
}

// An empty path is refused before the lookup because it has no pose to return. Whether s lies
// within the path is not examined here; it goes to Path::position unchanged.
Frame path_position(const Path& path, double s) {
    if (path.segments.empty()) {
        throw OrvaltError("path",
                          "The path has no segments, so it has no position at arc length " + std::to_string(s) + ".");
    }
    return path.position(s);
}

std::vector<Frame> sample_positions(const Path& path, double velocity, double delta_time) {
    // Pairing the values with their names lets one check serve both and name the culprit. The
    // velocity comes first: with velocity 0 and delta_time -1 the error speaks of the velocity
    // alone.
    for (const auto& [name, value] : {std::pair {"velocity", velocity}, std::pair {"delta_time", delta_time}}) {
        // NaN makes the comparison false and is rejected by the negation; infinity passes the
        // comparison and is stopped by isfinite. So 0.0, -1.0, NaN and infinity raise ValueError,
        // while 0.002 is accepted.
        if (!(value > 0.0 && std::isfinite(value))) {
            throw py::value_error(std::string("The ") + name + " " + std::to_string(value) +
                                  " of a path sampling must be positive and finite.");
        }
    }
    return path.sample_positions(velocity, delta_time);
}

// The four Python constructors meet here, and those without a robot pass a null pointer.
std::shared_ptr<PathFollowingMotion> path_following(const std::string& name, const RobotPtr& robot, const Path& path,
                                                    double velocity) {
    return std::make_shared<PathFollowingMotion>(name, robot, path, velocity);
}

// The figures belong together: 50 m/s times 0.002 s is 0.1 m, the 10 cm named here. They are typed
// by hand, so a change of the 50.0 default in the four constructors has to be repeated in this
// text. The constructors append it in a temporary string, which works because the binding library
// copies a docstring during the def call.
constexpr const char* default_speed =
    "Without a velocity the robot moves as fast as its velocity limits allow: the default of 50 m/s is lowered "
    "until the limits hold. A path shorter than the velocity times the control period is refused (\"The path must "
    "contain at least two waypoints.\"); at the default and a 2 ms period that is every path under 10 cm, so give "
    "a short path its velocity.";

void register_path_following_motion(py::module_& m) {
    using P = PathFollowingMotion;
    // The constructors differ in their leading arguments: a path, a name, a robot, or a name and a
    // robot. The binding library tries them in order of registration, first without implicit
    // conversions and then with them, so a single segment is also accepted where a Path is
    // expected.
    py::class_<P, std::shared_ptr<P>>(
        m, "PathFollowingMotion",
        "A request for the tool of a robot to follow a Cartesian path (straight, circular or blended) at a constant "
        "speed, as for welding, painting, dispensing or deburring.")
        .def(py::init([](const Path& path, double velocity) { return path_following("", nullptr, path, velocity); }),
             py::arg("path"), py::arg("velocity") = 50.0,
             (std::string("A motion along the path at the velocity [m/s]. ") + default_speed).c_str())
        .def(py::init([](const std::string& name, const Path& path, double velocity) {
                 return path_following(name, nullptr, path, velocity);
             }),
             py::arg("name"), py::arg("path"), py::arg("velocity") = 50.0,
             (std::string("A named motion along the path at the velocity [m/s]. ") + default_speed).c_str())
        .def(py::init([](const RobotPtr& robot, const Path& path, double velocity) {
                 // The robot argument is not marked none(false), so None arrives as a null pointer
                 // and gives the same motion as the constructor without a robot.
                 return path_following("", robot, path, velocity);
             }),
             py::arg("robot"), py::arg("path"), py::arg("velocity") = 50.0,
             (std::string("A motion of a copy of the robot along the path at the velocity [m/s]. ") + default_speed)
                 .c_str())
        .def(py::init(&path_following), py::arg("name"), py::arg("robot"), py::arg("path"), py::arg("velocity") = 50.0,
             (std::string("A named motion of a copy of the robot along the path at the velocity [m/s]. ") +
              default_speed)
                 .c_str())
        .def_readwrite("name", &P::name, "The unique name of the motion.")
        .def_readwrite("robot", &P::robot, "The robot that follows the path.")
        // In place: the path refers into the motion and keeps it alive.
        .def_readwrite("path", &P::path, "The Cartesian path to follow.")
        .def_readwrite("velocity", &P::velocity, "The desired speed of the tool along the path. [m/s]")
        .def_readwrite("feasible_velocity", &P::feasible_velocity, "The speed that planning achieved. [m/s]")
        .def_readwrite("soft_failure", &P::soft_failure,
                       "Whether the planner may lower the speed until the velocity limits hold, instead of failing.")
        .def_readwrite("check_collision", &P::check_collision, "Whether the planner checks collisions.")
        .def_readwrite("reference_config", &P::reference_config,
                       "The joint position near which the start of the motion is solved; without it, all "
                       "joints 0, or the middle of the limits for an arm whose limits exclude 0.")
        .def("robot_arm", [](const P& self) { return std::dynamic_pointer_cast<RobotArm>(self.robot); });
}

}  // namespace

void register_paths_and_path_following_motion(py::module_& m) {
    // The setters go through rebuild_linear because a bare write to the field would leave the old
    // length behind. The getters return a reference into the segment and keep the segment alive;
    // since the rebuild assigns in place, a Frame obtained earlier stays valid and shows the new
    // pose.
    py::class_<LinearPath, std::shared_ptr<LinearPath>>(m, "LinearPath", "")
        .def(py::init([](const Frame& start, const Frame& goal) { return std::make_shared<LinearPath>(start, goal); }),
             py::arg("start"), py::arg("goal"), "A straight segment from the start pose to the goal pose.")
        .def_property(
            "start", [](LinearPath& self) -> Frame& { return self.start; },
            [](LinearPath& self, const Frame& start) { rebuild_linear(self, start, self.goal); },
            py::return_value_policy::reference_internal)
        .def_property(
            "goal", [](LinearPath& self) -> Frame& { return self.goal; },
            [](LinearPath& self, const Frame& goal) { rebuild_linear(self, self.start, goal); },
            py::return_value_policy::reference_internal);

    // The two constructors are told apart by their second argument, a number for theta or a Frame
    // for the goal. Center and normal are read by value, so changing an element of what Python
    // received does not reach the arc; assigning a whole sequence of three numbers does. The
    // orientation flag is a plain field whose value rebuild_circular carries through later edits.
    py::class_<CircularPath, std::shared_ptr<CircularPath>>(m, "CircularPath", "")
        .def(py::init([](const Frame& start, double theta, const Point3& center, const Point3& normal, bool keep) {
                 return std::make_shared<CircularPath>(start, theta, center, normal, keep);
             }),
             py::arg("start"), py::arg("theta"), py::arg("center"), py::arg("normal"),
             py::arg("keep_tool_to_surface_orientation") = true)
        .def(py::init([](const Frame& start, const Frame& goal, const Point3& center, bool keep) {
                 return std::make_shared<CircularPath>(start, goal, center, keep);
             }),
             py::arg("start"), py::arg("goal"), py::arg("center"), py::arg("keep_tool_to_surface_orientation") = true)
        .def_property(
            "start", [](CircularPath& self) -> Frame& { return self.start; },
            [](CircularPath& self, const Frame& start) {
                // The rebuild works from theta, center and normal, not from a goal. An arc that
                // was constructed with a goal pose is therefore not pinned to it: after a new
                // start, the arc keeps its angle and its end moves along.
                rebuild_circular(self, start, self.theta, self.center, self.normal);
            },
            py::return_value_policy::reference_internal)
        .def_property(
            "theta", [](const CircularPath& self) { return self.theta; },
            [](CircularPath& self, double theta) {
                rebuild_circular(self, self.start, theta, self.center, self.normal);
            })
        .def_property(
            "center", [](const CircularPath& self) { return self.center; },
            [](CircularPath& self, const Point3& center) {
                rebuild_circular(self, self.start, self.theta, center, self.normal);
            })
        .def_property(
            "normal", [](const CircularPath& self) { return self.normal; },
            [](CircularPath& self, const Point3& normal) {
                rebuild_circular(self, self.start, self.theta, self.center, normal);
            })
        .def_readwrite("keep_tool_to_surface_orientation", &CircularPath::keep_tool_to_surface_orientation);

    // Without none(false), None would arrive as a null segment pointer. In-place addition returns
    // the object itself, for which the binding library finds the existing Python wrapper, so the
    // name left of += stays bound to the same path. Marked as an operator, it answers an
    // unsuitable operand with NotImplemented, and Python raises its usual TypeError.
    py::class_<Path, std::shared_ptr<Path>>(m, "Path", "The general representation of a Cartesian path.")
        .def(py::init<>(), "Default constructor")
        .def(py::init<std::shared_ptr<LinearPath>>(), py::arg("segment").none(false), "A path of one straight segment.")
        .def(py::init<std::shared_ptr<CircularPath>>(), py::arg("segment").none(false), "A path of one arc.")
        .def_static("from_waypoints", &Path::from_waypoints, py::arg("waypoints"), py::arg("blend_radius") = py::none(),
                    py::arg("keep_tool_to_surface_orientation") = true,
                    "A path through the waypoints, with every corner blended by an arc of the radius (by default a "
                    "fifth of the shortest leg).")
        .def(py::self + py::self)
        .def(
            "__iadd__", [](Path& self, const Path& other) -> Path& { return self += other; }, py::is_operator(),
            py::return_value_policy::reference_internal)
        .def_property_readonly("segments", &segment_objects, "The segments of the path, in order.")
        .def_property_readonly("length", &Path::current_length, "The total length of the path. [m]")
        .def("position", &path_position, py::arg("s"), "The pose at the arc length s from the path's start.")
        .def("sample_positions", &sample_positions, py::arg("velocity"), py::arg("delta_time"),
             "The poses at the constant tool speed velocity [m/s], one every delta_time [s].");
    // These conversions call the one-segment constructors above, so path + segment works without
    // wrapping the segment by hand. They must follow the registration of Path, which the binding
    // library looks up at this point.
    py::implicitly_convertible<LinearPath, Path>();
    py::implicitly_convertible<CircularPath, Path>();

    // Called last so that Path is already registered when the signatures of the motion's
    // constructors are generated; otherwise they would show the C++ type name.
    register_path_following_motion(m);
}

}  // namespace orvalt::python
