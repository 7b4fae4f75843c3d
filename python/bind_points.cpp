// Points and regions: Waypoint, CartesianWaypoint, MultiRobotPoint, Region, CartesianRegionBound
// and CartesianRegion.
//
// Pickle states hold every field: after the fields come the reference configuration (Cartesian
// waypoints) and the element part (name, origin, tags), so copies lose nothing. The shorter states
// without them still load. The frames of a Cartesian waypoint and the bounds of a Cartesian region
// are handed out in place: they refer into their owner and keep it alive.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"
#include "point_states.hpp"

namespace orvalt::python {

namespace {

using Vector = std::vector<double>;
using OptionalVector = std::optional<Vector>;
using RobotPoint = MultiRobotPoint::mapped_type;

// Items 0 to 2 hold the three vectors and the element part starts at index 3, the same index that
// waypoint_from_state hands to read_element_state. A field added here must be added there at the
// same place, and the start index moved with it.
py::tuple waypoint_state(const Waypoint& w) {
    py::list items;
    items.append(w.position);
    items.append(w.velocity);
    items.append(w.acceleration);
    append_element_state(items, w);
    return py::tuple(items);
}

// The counterpart of waypoint_state. Items 0 to 2 are read unconditionally, so a tuple with fewer
// than three items raises an IndexError, and an item that is no list of numbers fails in its cast.
std::shared_ptr<Waypoint> waypoint_from_state(const py::tuple& state) {
    auto waypoint =
        std::make_shared<Waypoint>(state[0].cast<Vector>(), state[1].cast<Vector>(), state[2].cast<Vector>());
    // Done on the finished object, because the constructor takes only the three vectors. For a
    // state that ends after them, the start index 3 equals the size of the tuple.
    read_element_state(state, 3, *waypoint);
    return waypoint;
}

// The layout is three frames at 0 to 2, the reference configuration at 3 and the element part from
// 4 on. cartesian_waypoint_from_state relies on these positions.
py::tuple cartesian_waypoint_state(const CartesianWaypoint& w) {
    py::list items;
    items.append(w.position);
    items.append(w.velocity);
    items.append(w.acceleration);
    // An empty optional is appended as None rather than left out. The slot is therefore always
    // taken, and the element part starts at index 4 with or without a reference.
    items.append(w.reference_config);
    append_element_state(items, w);
    return py::tuple(items);
}

// The counterpart of cartesian_waypoint_state. The frames are required, whereas the reference
// configuration and the element part may be absent.
std::shared_ptr<CartesianWaypoint> cartesian_waypoint_from_state(const py::tuple& state) {
    const auto position = state[0].cast<Frame>();
    const auto velocity = state[1].cast<Frame>();
    const auto acceleration = state[2].cast<Frame>();
    OptionalVector reference;
    // A state of just three frames has no item 3, and reading it would raise an IndexError, so the
    // reference stays empty. A None in the slot also casts to an empty optional, which gives both
    // forms the same result.
    if (state.size() > 3) {
        reference = state[3].cast<OptionalVector>();
    }
    auto waypoint = std::make_shared<CartesianWaypoint>(position, velocity, acceleration, reference);
    // The start index is 4 even when the state ended after the frames. With three items it then
    // lies past the end of the tuple, so read_element_state is called with a start that may exceed
    // the size.
    read_element_state(state, 4, *waypoint);
    return waypoint;
}

// Flattens the six bound vectors into items 0 to 5, minimum before maximum, for position, velocity
// and acceleration in turn. The element part follows from index 6.
py::tuple region_state(const Region& r) {
    py::list items;
    // The order of this list is the pickle layout. It has to equal the argument order of the
    // six-vector constructor in region_from_state, since all six have the same type and a swap
    // would load without an error.
    for (const auto* field : {&r.min_position, &r.max_position, &r.min_velocity, &r.max_velocity, &r.min_acceleration,
                              &r.max_acceleration}) {
        items.append(*field);
    }
    append_element_state(items, r);
    return py::tuple(items);
}

// Uses a six-vector constructor that the Python class does not offer. Restoring through the
// two-vector form would lose the velocity and acceleration bounds.
std::shared_ptr<Region> region_from_state(const py::tuple& state) {
    auto region = std::make_shared<Region>(state[0].cast<Vector>(), state[1].cast<Vector>(), state[2].cast<Vector>(),
                                           state[3].cast<Vector>(), state[4].cast<Vector>(), state[5].cast<Vector>());
    read_element_state(state, 6, *region);
    return region;
}

// Laid out like region_state, but with bound objects instead of vectors and with the reference
// configuration in slot 6. The element part therefore starts at 7 and not at 6.
py::tuple cartesian_region_state(const CartesianRegion& r) {
    py::list items;
    for (const auto* field : {&r.min_position, &r.max_position, &r.min_velocity, &r.max_velocity, &r.min_acceleration,
                              &r.max_acceleration}) {
        // Appends a copy of the bound as a Python object, so the state does not refer into the
        // region. Pickling the tuple then calls the pickle support that CartesianRegionBound
        // registers for itself.
        items.append(*field);
    }
    items.append(r.reference_config);
    append_element_state(items, r);
    return py::tuple(items);
}

// The counterpart of cartesian_region_state: six bounds, the reference configuration, then the
// element part from index 7.
std::shared_ptr<CartesianRegion> cartesian_region_from_state(const py::tuple& state) {
    CartesianRegionBound bounds[6];
    for (std::size_t i = 0; i < 6; ++i) {
        bounds[i] = state[i].cast<CartesianRegionBound>();
    }
    // This slot is read without a size check, because cartesian_region_state fills it even when
    // there is no reference. None stands for that case and becomes an empty optional.
    const py::object item = state[6];
    const OptionalVector reference = item.is_none() ? OptionalVector() : OptionalVector(item.cast<Vector>());
    auto region =
        std::make_shared<CartesianRegion>(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5], reference);
    read_element_state(state, 7, *region);
    return region;
}

//! A dict of robots to points, each point loaded without conversions first and then with them.
MultiRobotPoint multi_robot_point_from(const py::dict& map) {
    // Filled entry by entry and returned only when every entry has passed, so a faulty dict raises
    // and leaves no partly filled point behind.
    MultiRobotPoint point;
    for (const auto& [key, value] : map) {
        // Checked before the cast to Robot& further down, so that a wrong key gives a TypeError
        // that shows the key instead of a general cast failure.
        if (key.is_none() || !py::isinstance<Robot>(key)) {
            throw py::type_error("A MultiRobotPoint is keyed by robots, but a key is " + std::string(py::repr(key)) +
                                 ".");
        }
        // The caster is driven by hand rather than through value.cast, so that a failed load can
        // be answered with a message that shows the value. The argument true allows conversions.
        py::detail::make_caster<RobotPoint> caster;
        if (!caster.load(value, true)) {
            throw py::type_error("The point " + std::string(py::repr(value)) +
                                 " of a MultiRobotPoint is no joint position, Waypoint or CartesianWaypoint.");
        }
        // A reference into the robot that the key wraps. It stays valid for the whole iteration
        // because the dict holds the key.
        const std::string& name = key.cast<Robot&>().name;
        // Keyed by name: a second robot of the same name would silently replace the first's point.
        if (point.contains(name)) {
            // Two robot objects can be separate keys of the Python dict and still share a name.
            // With {a: p, b: q} and both named 'arm', the first entry is stored and the second one
            // ends here.
            throw OrvaltError("point", "Two robots of the MultiRobotPoint are named '" + name +
                                           "'; give each robot a name of its own.");
        }
        // The caster owns the loaded value, so it is moved out instead of copied. This is valid
        // only after load has succeeded.
        point[name] = py::detail::cast_op<RobotPoint&&>(std::move(caster));
    }
    return point;
}

//! A sequence, other than text, of Python floats only. The binding layer's own test would also
//! take integers, which must not become a waypoint implicitly.
bool is_float_sequence(py::handle source) {
    // Strings and bytes pass PySequence_Check and have to be excluded by name. A dict fails that
    // check already. Input that does not fit gives false, not an exception, as this is a test for
    // whether a conversion applies.
    if (!PySequence_Check(source.ptr()) || PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr())) {
        return false;
    }
    // Borrowing does no type check of its own; the PySequence_Check above is what makes it valid.
    const auto sequence = py::reinterpret_borrow<py::sequence>(source);
    for (const auto& item : sequence) {
        // [0.0, 1.5] passes and [0, 1.5] does not, because its first item is an int. Subclasses of
        // float are accepted too. An empty sequence never enters the loop and counts as a float
        // sequence.
        if (!PyFloat_Check(item.ptr())) {
            return false;
        }
    }
    return true;
}

//! Only a dict whose keys are robots and whose points fit without any conversion.
bool is_robot_point_dict(py::handle source) {
    // Stricter than multi_robot_point_from, which loads its values with conversions allowed.
    // {robot: [0, 1]} is refused here because its items are ints, but it may still be given to the
    // MultiRobotPoint constructor explicitly. An empty dict passes.
    if (!PyDict_Check(source.ptr())) {
        return false;
    }
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(source)) {
        if (key.is_none() || !py::isinstance<Robot>(key)) {
            return false;
        }
        // A Frame as a value is turned down as well, although it converts to a CartesianWaypoint
        // elsewhere: only points that already have their final form count here.
        if (!is_float_sequence(value) && !py::isinstance<Waypoint>(value) &&
            !py::isinstance<CartesianWaypoint>(value)) {
            return false;
        }
    }
    return true;
}

void register_waypoint(py::module_& m) {
    // Element must be registered before this runs, or pybind11 refuses the class for its unknown
    // base. The holder is a shared_ptr, which is also what waypoint_from_state returns. The
    // vectors are converted to a new Python list on each read, so w.position[0] = 1.0 changes only
    // that list; to change the waypoint, assign a whole list.
    py::class_<Waypoint, Element, std::shared_ptr<Waypoint>>(
        m, "Waypoint", "A joint-space waypoint with position, velocity and acceleration values for each joint.")
        .def(py::init<const Vector&>(), py::arg("position"),
             "A waypoint at rest: zero velocity and acceleration.\n\n"
             "Parameter ``position``:\n    The joint position.")
        .def(py::init<const Vector&, const Vector&>(), py::arg("position"), py::arg("velocity"),
             "A waypoint with zero acceleration.\n\n"
             "Parameter ``position``:\n    The joint position.\n\nParameter ``velocity``:\n    The joint velocity.")
        .def(py::init<const Vector&, const Vector&, const Vector&>(), py::arg("position"), py::arg("velocity"),
             py::arg("acceleration"),
             "A waypoint with the given joint position, velocity and acceleration.\n\n"
             "Parameter ``position``:\n    The joint position.\n\nParameter ``velocity``:\n    The joint velocity.\n\n"
             "Parameter ``acceleration``:\n    The joint acceleration.")
        .def_readwrite("position", &Waypoint::position, "The joint position for each degree of freedom. [rad]")
        .def_readwrite("velocity", &Waypoint::velocity, "The joint velocity for each degree of freedom. [rad/s]")
        .def_readwrite("acceleration", &Waypoint::acceleration,
                       "The joint acceleration for each degree of freedom. [rad/s^2]")
        .def("is_within", &Waypoint::is_within, py::arg("other"),
             "Whether the other waypoint has the same lengths and every value within 1e-7 of this one's.")
        .def(py::pickle(&waypoint_state, &waypoint_from_state));
    // Lets a list such as [0.0, 0.5] be passed where a Waypoint is expected. The predicate keeps
    // [0, 1] out, which needs an explicit Waypoint([0, 1]).
    implicitly_convertible_when<Waypoint, &is_float_sequence>();
}

void register_cartesian_waypoint(py::module_& m) {
    // The argument counts of the three constructors overlap, because each ends in an optional
    // reference. pybind11 tries them in the order registered, so a second positional argument is
    // tested as reference_config first and as velocity after that. Passing reference_config by
    // keyword avoids the question.
    py::class_<CartesianWaypoint, Element, std::shared_ptr<CartesianWaypoint>>(
        m, "CartesianWaypoint",
        "A Cartesian-space waypoint with position, velocity and acceleration frames of the tool, and an optional "
        "reference joint position for the inverse kinematics.")
        .def(py::init<const Frame&, const OptionalVector&>(), py::arg("position"),
             py::arg("reference_config") = py::none(),
             "A Cartesian waypoint at rest.\n\n"
             "Parameter ``position``:\n    The pose of the tool.\n\n"
             "Parameter ``reference_config``:\n    The joint position near which the inverse kinematics solves.")
        .def(py::init<const Frame&, const Frame&, const OptionalVector&>(), py::arg("position"), py::arg("velocity"),
             py::arg("reference_config") = py::none(),
             "A Cartesian waypoint with a velocity.\n\n"
             "Parameter ``position``:\n    The pose of the tool.\n\nParameter ``velocity``:\n    The tool velocity.\n\n"
             "Parameter ``reference_config``:\n    The joint position near which the inverse kinematics solves.")
        .def(py::init<const Frame&, const Frame&, const Frame&, const OptionalVector&>(), py::arg("position"),
             py::arg("velocity"), py::arg("acceleration"), py::arg("reference_config") = py::none(),
             "A Cartesian waypoint with a velocity and an acceleration.\n\n"
             "Parameter ``position``:\n    The pose of the tool.\n\nParameter ``velocity``:\n    The tool velocity.\n\n"
             "Parameter ``acceleration``:\n    The tool acceleration.\n\n"
             "Parameter ``reference_config``:\n    The joint position near which the inverse kinematics solves.")
        .def_readwrite("position", &CartesianWaypoint::position, "The pose of the tool.")
        .def_readwrite("velocity", &CartesianWaypoint::velocity, "The velocity of the tool.")
        .def_readwrite("acceleration", &CartesianWaypoint::acceleration, "The acceleration of the tool.")
        .def_readwrite("reference_config", &CartesianWaypoint::reference_config,
                       "The optional joint position near which the inverse kinematics solves.")
        .def(py::pickle(&cartesian_waypoint_state, &cartesian_waypoint_from_state));
    // The conversion calls the Python class with the frame as its single argument, which gives a
    // waypoint at rest without a reference. It has to follow the class registration, because
    // pybind11 looks the target type up at this point.
    py::implicitly_convertible<Frame, CartesianWaypoint>();
}

void register_region(py::module_& m) {
    // Python builds a region from position bounds only; the other four bounds are set afterwards
    // through their properties. Each property is written on its own, so nothing here keeps the six
    // vectors at one length.
    py::class_<Region, Element, std::shared_ptr<Region>>(
        m, "Region", "A joint-space region with lower and upper bounds of position, velocity and acceleration.")
        .def(py::init<const Vector&, const Vector&>(), py::arg("min_position"), py::arg("max_position"),
             "A region of joint positions; the velocity and acceleration bounds are zero.\n\n"
             "Parameter ``min_position``:\n    The lower position bounds.\n\n"
             "Parameter ``max_position``:\n    The upper position bounds.")
        .def_readwrite("min_position", &Region::min_position, "The lower joint position bounds.")
        .def_readwrite("max_position", &Region::max_position, "The upper joint position bounds.")
        .def_readwrite("min_velocity", &Region::min_velocity, "The lower joint velocity bounds.")
        .def_readwrite("max_velocity", &Region::max_velocity, "The upper joint velocity bounds.")
        .def_readwrite("min_acceleration", &Region::min_acceleration, "The lower joint acceleration bounds.")
        .def_readwrite("max_acceleration", &Region::max_acceleration, "The upper joint acceleration bounds.")
        .def(
            "is_within",
            [](const Region& self, const Waypoint& other) {
                // The bounds can be assigned separately, so their lengths may differ by the time
                // this runs. The test ensures that each index below min_position.size() also
                // exists in max_position and in the waypoint: with six lower and six upper bounds,
                // a waypoint of five positions raises.
                if (other.position.size() < self.min_position.size() ||
                    self.max_position.size() < self.min_position.size()) {
                    throw OrvaltError(
                        "region", "The waypoint has " + std::to_string(other.position.size()) +
                                      " positions and the region bounds " + std::to_string(self.min_position.size()) +
                                      " and " + std::to_string(self.max_position.size()) + " joints; they must agree.");
                }
                return self.is_within(other);
            },
            py::arg("other"), "Whether the waypoint's position lies within the position bounds, both inclusive.")
        .def(py::pickle(&region_state, &region_from_state));
}

void register_cartesian_region(py::module_& m) {
    // A plain value type without the Element base, so its pickle state has no element part. It is
    // registered ahead of CartesianRegion so that the signatures generated for that class show its
    // Python name.
    py::class_<CartesianRegionBound>(
        m, "CartesianRegionBound",
        "The minimum or maximum bound of a Cartesian region: position limits (x, y, z) and orientation limits "
        "(gamma, alpha).")
        .def(py::init([](double x, double y, double z, double gamma, double alpha) {
                 return CartesianRegionBound {x, y, z, gamma, alpha};
             }),
             py::arg("x"), py::arg("y"), py::arg("z"), py::arg("gamma") = 0.0, py::arg("alpha") = 0.0)
        .def_readwrite("x", &CartesianRegionBound::x)
        .def_readwrite("y", &CartesianRegionBound::y)
        .def_readwrite("z", &CartesianRegionBound::z)
        .def_readwrite("gamma", &CartesianRegionBound::gamma)
        .def_readwrite("alpha", &CartesianRegionBound::alpha)
        // So that a Cartesian region can be pickled and deep-copied with its bounds.
        .def(py::pickle([](const CartesianRegionBound& b) { return py::make_tuple(b.x, b.y, b.z, b.gamma, b.alpha); },
                        [](const py::tuple& s) {
                            // The order x, y, z, gamma, alpha is shared by the constructor, the
                            // state tuple and this restore step. All five items are required.
                            return CartesianRegionBound {s[0].cast<double>(), s[1].cast<double>(), s[2].cast<double>(),
                                                         s[3].cast<double>(), s[4].cast<double>()};
                        }));

    using Bound = const CartesianRegionBound&;
    // The overloads take two, four or six bounds and an optional reference, hence two or three,
    // four or five, and six or seven arguments. The counts never overlap, so the number of
    // arguments alone selects the constructor.
    py::class_<CartesianRegion, Element, std::shared_ptr<CartesianRegion>>(
        m, "CartesianRegion",
        "A Cartesian-space region with bounds of position, velocity and acceleration within which the tool "
        "operates, and an optional reference configuration. The position bounds are relative to its origin.")
        .def(py::init<Bound, Bound, const OptionalVector&>(), py::arg("min_position"), py::arg("max_position"),
             py::arg("reference_config") = py::none(),
             "A region of tool positions; the velocity and acceleration bounds are zero.")
        .def(py::init<Bound, Bound, Bound, Bound, const OptionalVector&>(), py::arg("min_position"),
             py::arg("max_position"), py::arg("min_velocity"), py::arg("max_velocity"),
             py::arg("reference_config") = py::none(),
             "A region of tool positions and velocities; the acceleration bounds are zero.")
        .def(py::init<Bound, Bound, Bound, Bound, Bound, Bound, const OptionalVector&>(), py::arg("min_position"),
             py::arg("max_position"), py::arg("min_velocity"), py::arg("max_velocity"), py::arg("min_acceleration"),
             py::arg("max_acceleration"), py::arg("reference_config") = py::none(),
             "A region of tool positions, velocities and accelerations.")
        .def_readwrite("min_position", &CartesianRegion::min_position, "The lower position bound.")
        .def_readwrite("max_position", &CartesianRegion::max_position, "The upper position bound.")
        .def_readwrite("min_velocity", &CartesianRegion::min_velocity, "The lower velocity bound.")
        .def_readwrite("max_velocity", &CartesianRegion::max_velocity, "The upper velocity bound.")
        .def_readwrite("min_acceleration", &CartesianRegion::min_acceleration, "The lower acceleration bound.")
        .def_readwrite("max_acceleration", &CartesianRegion::max_acceleration, "The upper acceleration bound.")
        .def_readwrite("reference_config", &CartesianRegion::reference_config,
                       "The optional joint position near which the inverse kinematics solves.")
        .def(py::pickle(&cartesian_region_state, &cartesian_region_from_state));
}

}  // namespace

// Element has to be registered before this is called, since the waypoints and regions name it as
// their base. The waypoint types come before MultiRobotPoint because they are among the points it
// holds.
void register_points(py::module_& m) {
    register_waypoint(m);
    register_cartesian_waypoint(m);
    // Pickled as a dict from robot names to points: the robots themselves are not kept.
    py::class_<MultiRobotPoint>(m, "MultiRobotPoint")
        .def(py::init(&multi_robot_point_from), py::arg("map"))
        .def(py::pickle(
            [](const MultiRobotPoint& self) {
                // The entries are copied into a std::map, which pybind11 turns into a dict, so the
                // state is a tuple of one dict. The map sorts by name, so the dict comes out in
                // name order.
                return py::make_tuple(std::map<std::string, RobotPoint>(self.begin(), self.end()));
            },
            [](const py::tuple& state) {
                // Kept in a named local, because the two iterators below must come from the same
                // map and it must outlive the construction. The keys are plain names here, so the
                // robot checks of multi_robot_point_from do not apply.
                const auto map = state[0].cast<std::map<std::string, RobotPoint>>();
                return MultiRobotPoint(map.begin(), map.end());
            }));
    // Allows a plain {robot: [0.0, 0.5]} where a MultiRobotPoint is expected. The strict predicate
    // leaves every other dict to the explicit constructor.
    implicitly_convertible_when<MultiRobotPoint, &is_robot_point_dict>();
    register_region(m);
    register_cartesian_region(m);
}

}  // namespace orvalt::python
