// State and Trajectory: the sampled joint motion every plan returns.
//
// A trajectory restored from a pickle state is checked before it is built: every list holds one
// entry per time stamp and every row one value per degree of freedom, so that the members reading
// rows never read past their end.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/operators.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/trajectory.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

using Vector = std::vector<double>;
using Rows = std::vector<Vector>;

// Binds the sampled joint motion and its single states for Python. Most members go straight to the
// C++ classes; the helpers here cover what needs adapting, namely the printed forms, the pickle
// state and the lookup at a time. trajectory_state and trajectory_from_state are a pair: the first
// writes eight fields in a fixed order, the second reads them by index and compares the sizes of
// the lists before handing the object out.
std::string default_notation(double value) {
    std::ostringstream out;
    // A stream prints six significant digits by default and drops trailing zeros, so 2.5 stays 2.5
    // and 1.23456789 becomes 1.23457, where std::to_string would give 2.500000 and 1.234568.
    out << value;
    return out.str();
}

std::string repr_join_values(const Vector& values) {
    std::ostringstream out;
    // The precision counts significant digits, not decimals: 1.23456 prints as 1.235 and 12.3456
    // as 12.35.
    out.precision(4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The separator goes before each value except the first, so there is no trailing comma,
        // and an empty list gives an empty text.
        out << (i == 0 ? "" : ", ") << values[i];
    }
    return out.str();
}

std::string state_repr(const State& state) {
    return "<orvalt.State at time=" + default_notation(state.time) +
           " [s] with position= " + repr_join_values(state.position) + ">";
}

// The order of the entries is the pickle format. Moving or inserting one breaks
// trajectory_from_state, which reads by index, and also the pickles already saved.
py::tuple trajectory_state(const Trajectory& t) {
    return py::make_tuple(t.degrees_of_freedom, t.id, t.motion, t.duration, t.times, t.positions, t.velocities,
                          t.accelerations);
}

// The number of rows is compared first, then the width of each row. With 3 time stamps and 6
// degrees of freedom, a field needs 3 rows of 6 values each. A trajectory without samples passes
// with no rows at all.
void check_rows(const Rows& rows, const char* field, std::size_t samples, std::size_t dofs) {
    if (rows.size() != samples) {
        throw OrvaltError("trajectory", std::string("The pickled trajectory has ") + std::to_string(samples) +
                                            " time stamps, but " + std::to_string(rows.size()) + " " + field + ".");
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The first row of the wrong width ends the check, and its zero-based index goes into the
        // message.
        if (rows[i].size() != dofs) {
            throw OrvaltError("trajectory", std::string("Row ") + std::to_string(i) + " of the " + field +
                                                " of a pickled trajectory has " + std::to_string(rows[i].size()) +
                                                " values, but degrees_of_freedom is " + std::to_string(dofs) + ".");
        }
    }
}

std::shared_ptr<Trajectory> trajectory_from_state(const py::tuple& state) {
    // The degrees of freedom are needed by the constructor, so they are read and passed through
    // the check before anything else. A negative number already fails in the cast to std::size_t.
    // The text passed along tells the check which source the number came from.
    auto trajectory = std::make_shared<Trajectory>(
        Trajectory::checked_degrees_of_freedom(state[0].cast<std::size_t>(), "The pickled trajectory"));
    // The fields are written directly, including those that Python can only read, such as duration
    // and times. A missing entry or one of the wrong type throws here, before the size checks.
    trajectory->id = state[1].cast<std::string>();
    trajectory->motion = state[2].cast<std::string>();
    trajectory->duration = state[3].cast<double>();
    trajectory->times = state[4].cast<Vector>();
    trajectory->positions = state[5].cast<Rows>();
    trajectory->velocities = state[6].cast<Rows>();
    trajectory->accelerations = state[7].cast<Rows>();
    const std::size_t dofs = trajectory->degrees_of_freedom;
    // The time stamps set the expected number of samples, and all three lists of rows are measured
    // against them.
    const std::size_t samples = trajectory->times.size();
    // The checks run on the filled object but before it is returned. If one throws, the shared
    // pointer releases the trajectory and Python never receives it.
    check_rows(trajectory->positions, "positions", samples, dofs);
    check_rows(trajectory->velocities, "velocities", samples, dofs);
    check_rows(trajectory->accelerations, "accelerations", samples, dofs);
    return trajectory;
}

std::tuple<Vector, Vector, Vector> trajectory_at_time(const Trajectory& self, double time) {
    // at_time writes its results into vectors supplied by the caller, so they are created with one
    // value per degree of freedom beforehand.
    Vector position(self.degrees_of_freedom, 0.0);
    Vector velocity(self.degrees_of_freedom, 0.0);
    Vector acceleration(self.degrees_of_freedom, 0.0);
    self.at_time(time, position, velocity, acceleration);
    // Without the moves, building the tuple would copy all three vectors. Python receives a tuple
    // of three lists.
    return {std::move(position), std::move(velocity), std::move(acceleration)};
}

}  // namespace

void register_trajectory(py::module_& m) {
    // The lists of a state are converted on every read, so state.position[0] = 1.0 changes only a
    // temporary list. Assigning a whole list to state.position does change the state.
    py::class_<State>(m, "State",
                      "A single state of a trajectory: the joint position, velocity and acceleration "
                      "at a time.")
        .def(py::init<>())
        .def_readwrite("time", &State::time, "The time of the state since the start of the trajectory. [s]")
        .def_readwrite("position", &State::position, "The joint position. [rad]")
        .def_readwrite("velocity", &State::velocity, "The joint velocity. [rad/s]")
        .def_readwrite("acceleration", &State::acceleration, "The joint acceleration. [rad/s^2]")
        .def("__len__", &State::size, "The degrees of freedom of the state.")
        .def("__repr__", &state_repr);

    // The shared_ptr holder has to match the pointer type that trajectory_from_state returns, as
    // pybind11 takes that pointer over as the holder. The sample lists are read as copies and have
    // no setters, so samples are changed through methods such as append or update_first_position.
    // The += operator returns the trajectory itself by reference, so the Python variable keeps
    // naming the same object.
    py::class_<Trajectory, std::shared_ptr<Trajectory>>(
        m, "Trajectory",
        "The trajectory of a robot: joint positions, velocities and accelerations sampled at discrete time steps.")
        .def(py::init<std::size_t>(), py::arg("degrees_of_freedom"),
             "An empty trajectory of the given degrees of freedom.")
        .def_readwrite("id", &Trajectory::id, "A free identifier of the trajectory, for the user.")
        .def_readwrite("motion", &Trajectory::motion, "The name of the motion the trajectory was planned for.")
        .def_readonly("duration", &Trajectory::duration, "The total duration of the trajectory. [s]")
        .def_readonly("times", &Trajectory::times, "The time stamp of each sample. [s]")
        .def_readonly("positions", &Trajectory::positions, "The joint position of each sample. [rad]")
        .def_readonly("velocities", &Trajectory::velocities, "The joint velocity of each sample. [rad/s]")
        .def_readonly("accelerations", &Trajectory::accelerations, "The joint acceleration of each sample. [rad/s^2]")
        .def_static("from_json", &Trajectory::from_json, py::arg("json"), "Loads a trajectory from its JSON text.")
        .def_static("from_json_file", &Trajectory::from_json_file, py::arg("file"),
                    "Loads a trajectory from a JSON file.")
        .def("front", &Trajectory::front, "The first state of the trajectory.")
        .def("back", &Trajectory::back, "The last state of the trajectory.")
        .def("at_time", &trajectory_at_time, py::arg("time"),
             "The joint position, velocity and acceleration at the given time, interpolated between the samples.")
        .def_property_readonly("min_position", &Trajectory::get_min_position,
                               "The minimum position of each joint over the trajectory.")
        .def_property_readonly("max_position", &Trajectory::get_max_position,
                               "The maximum position of each joint over the trajectory.")
        .def_property_readonly("min_velocity", &Trajectory::get_min_velocity,
                               "The minimum velocity of each joint over the trajectory.")
        .def_property_readonly("max_velocity", &Trajectory::get_max_velocity,
                               "The maximum velocity of each joint over the trajectory.")
        .def_property_readonly("min_acceleration", &Trajectory::get_min_acceleration,
                               "The minimum acceleration of each joint over the trajectory.")
        .def_property_readonly("max_acceleration", &Trajectory::get_max_acceleration,
                               "The maximum acceleration of each joint over the trajectory.")
        .def("get_step_closest_to", &Trajectory::get_step_closest_to, py::arg("position"),
             "The index of the sample closest to the given joint position.")
        .def("update_first_position", &Trajectory::update_first_position, py::arg("joint_position"),
             "Replaces the joint position of the first sample.")
        .def("reverse", &Trajectory::reverse, "A new trajectory running backwards.")
        .def("append", &Trajectory::append, py::arg("other"), "Appends the other trajectory's samples.")
        .def(
            "__iadd__", [](Trajectory& self, const Trajectory& other) -> Trajectory& { return self += other; },
            py::is_operator(), py::return_value_policy::reference_internal)
        .def("slice", &Trajectory::slice, py::arg("start"), py::arg("steps"),
             "A new trajectory of at most `steps` samples from the sample `start` on.")
        .def("scale", &Trajectory::scale, py::arg("speed"), py::arg("keep_delta_time") = true,
             "A new trajectory run at the given relative speed; with keep_delta_time the time step between "
             "samples is kept.")
        .def("filter_path", &Trajectory::filter_path, py::arg("max_distance"),
             "Sparse waypoints whose linear interpolation stays within max_distance of the trajectory, per joint.")
        .def("to_json", &Trajectory::to_json, "The JSON text of the trajectory.")
        .def("to_json_file", &Trajectory::to_json_file, py::arg("file"), "Writes the trajectory as JSON to a file.")
        .def("as_table", &Trajectory::as_table, "The trajectory as a printable table of joint positions.")
        .def("__len__", [](const Trajectory& self) { return self.times.size(); })
        .def("__repr__",
             [](const Trajectory& self) {
                 // A duration of 2.5 prints as <orvalt.Trajectory with duration=2.5 [s]>.
                 return "<orvalt.Trajectory with duration=" + default_notation(self.duration) + " [s]>";
             })
        .def(py::pickle(&trajectory_state, &trajectory_from_state));
}

}  // namespace orvalt::python
