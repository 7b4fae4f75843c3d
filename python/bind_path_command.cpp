// PathCommand and its nested SegmentCommand.
//
// A SegmentCommand read from `segments` is a handle to one segment of its path command, by index,
// and keeps the path command alive: a change through it changes the path command. Because the
// handle holds no pointer into the list, assigning `segments` anew cannot leave it dangling; a
// handle whose index the new list no longer has refuses to be used.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/path_command.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

using Vector = std::vector<double>;

// What Python sees as a SegmentCommand. It stands for a position, not for a particular segment: a
// handle with index 2 refers to whatever is third in the list now, even if segments has been
// replaced since the handle was read.
struct SegmentHandle {
    std::shared_ptr<PathCommand> owner;
    std::size_t index;

    // The index is checked at each use, since the list can shrink between two uses. The returned
    // reference lasts until the list is next replaced, so callers read or write through it at once
    // and do not store it.
    SegmentCommand& get() const {
        if (index >= owner->segments.size()) {
            throw OrvaltError("path-command", "The segment " + std::to_string(index) +
                                                  " no longer exists: its path command now has " +
                                                  std::to_string(owner->segments.size()) + " segments.");
        }
        return owner->segments[index];
    }
};

std::string join_values(const Vector& values) {
    std::ostringstream out;
    out.precision(4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i == 0 ? "" : ", ") << values[i];
    }
    return out.str();
}

// Prints the start in the first row and the goal of each segment below it, so a path with 3
// segments shows 4 rows of joint values.
std::string path_command_repr(const PathCommand& command) {
    std::string text = "<orvalt.PathCommand with " + std::to_string(command.segments.size()) + " segments:\n";
    text += "  [" + join_values(command.start) + "]\n";
    for (const auto& segment : command.segments) {
        text += "  [" + join_values(segment.goal) + "]\n";
    }
    return text + ">";
}

// The getter returns a copy, so segment.goal[0] = 1.0 alters a temporary list, while assigning a
// whole goal reaches the path command. The setter can take a const handle because what it changes
// lies behind the owner pointer.
template <class T>
void add_segment_field(py::class_<SegmentHandle>& cls, const char* name, T SegmentCommand::*field, const char* doc) {
    cls.def_property(
        name, [field](const SegmentHandle& self) { return self.get().*field; },
        [field](const SegmentHandle& self, const T& value) { self.get().*field = value; }, doc);
}

}  // namespace

void register_path_command(py::module_& m) {
    py::class_<PathCommand, std::shared_ptr<PathCommand>> cls(
        m, "PathCommand", "A robot path as a controller follows it: a start joint position and blended segments.");
    // No constructor is registered, so Python code obtains these objects by reading segments and
    // cannot create one from values.
    py::class_<SegmentHandle> segment(cls, "SegmentCommand",
                                      "One segment of a path command: a goal joint position with its blending.");
    add_segment_field(segment, "goal", &SegmentCommand::goal, "The goal joint position of the segment. [rad]");
    add_segment_field(segment, "blending", &SegmentCommand::blending,
                      "The distance around the goal used for blending. [m]");
    add_segment_field(segment, "max_speed", &SegmentCommand::max_speed, "The relative maximum Cartesian speed.");
    add_segment_field(segment, "is_cartesian_linear", &SegmentCommand::is_cartesian_linear,
                      "Whether the segment is a straight line in Cartesian space.");

    cls.def_readwrite("start", &PathCommand::start, "The start joint position of the path. [rad]")
        .def_property(
            "segments",
            [](const std::shared_ptr<PathCommand>& self) {
                // The getter takes the shared_ptr itself, so that each handle can share ownership.
                // The list is built anew on each read: appending to it or reordering it leaves the
                // path unchanged until it is assigned back.
                std::vector<SegmentHandle> handles;
                for (std::size_t i = 0; i < self->segments.size(); ++i) {
                    handles.push_back(SegmentHandle {self, i});
                }
                return handles;
            },
            [](PathCommand& self, const std::vector<SegmentHandle>& handles) {
                // The segments are collected in a separate vector because the handles may point
                // into the very list being replaced. For path.segments = path.segments[::-1],
                // writing in place would overwrite the first segment before it had been read for
                // the last position.
                std::vector<SegmentCommand> segments;
                segments.reserve(handles.size());
                for (const auto& handle : handles) {
                    // Copies the segment, so handles of another path command are welcome too. An
                    // outdated handle throws here, before the assignment, and the path keeps its
                    // old segments.
                    segments.push_back(handle.get());
                }
                self.segments = std::move(segments);
            },
            "The segments of the path, in the order they are driven.")
        .def_static("from_trajectory", &PathCommand::from_trajectory, py::arg("trajectory"), py::arg("max_distance"),
                    "A path command of the sparse positions of the trajectory that keep within max_distance of it, "
                    "per joint.")
        .def("__repr__", &path_command_repr);
}

}  // namespace orvalt::python
