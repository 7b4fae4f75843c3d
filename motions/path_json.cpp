/*
 * Converts paths and their linear and circular segments to and from JSON. A path hands each entry
 * of its segment list to a helper that picks the segment class by its type text and lets that
 * class read itself. Poses, normals and the arc's axis are checked while reading, so a value that
 * fails ends in an exception before the path is replaced. Each segment also records its length
 * after reading as its built length.
 */
#include <orvalt/motions/path.hpp>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

#include "json_reads.hpp"
#include "path_checks.hpp"
#include "topics.hpp"

namespace orvalt {

namespace {

using nlohmann::json;

std::array<double, 3> path_json_vector3(const json& j, const char* key) {
    return detail::read_fixed_numbers<3>(j, key, path_topic);
}

// The sweep turns by the axis' length times the angle, so the axis is used as a unit vector.
std::array<double, 3> path_json_normal(const json& j) {
    const auto values = path_json_vector3(j, "normal");
    // A normal of [0, 0, 2] comes back as [0, 0, 1]. A zero vector is refused, and so is one so
    // long that the squares overflow to infinity.
    const double norm = std::sqrt(values[0] * values[0] + values[1] * values[1] + values[2] * values[2]);
    if (!(std::isfinite(norm) && norm > 0)) {
        throw OrvaltError(path_topic, "The 'normal' " + j.at("normal").dump() +
                                          " of a circular path is not a vector of finite, non-zero length.");
    }
    // A normal written as a unit vector reads back bit for bit.
    if (std::abs(norm - 1.0) <= 1e-12) {
        return values;
    }
    return {values[0] / norm, values[1] / norm, values[2] / norm};
}

// The index serves the error text alone. The segment is filled first and then returned as a
// pointer to const, so the path holding it cannot alter it through that pointer.
std::shared_ptr<const PathSegment> path_json_segment(const json& entry, std::size_t index) {
    const std::string type = detail::read_string(entry, "type");
    if (type == "linear") {
        auto segment = std::make_shared<LinearPath>();
        segment->from_json(entry);
        return segment;
    }
    if (type == "circular") {
        auto segment = std::make_shared<CircularPath>();
        segment->from_json(entry);
        return segment;
    }
    throw OrvaltError(path_topic, "The path segment at index " + std::to_string(index) + " has the unknown type '" +
                                      type + "'; it must be 'linear' or 'circular'.");
}

}  // namespace

void LinearPath::to_json(json& j) const {
    j["type"] = "linear";
    j["length"] = length;
    j["start"] = start;
    j["goal"] = goal;
}

void LinearPath::from_json(const json& j) {
    detail::expect_type(j, j.is_object(), "object", "linear path");
    if (j.contains("length")) {
        length = detail::read_number(j, "length", path_topic);
    }
    // Read and checked in locals first, so a rejected pose leaves both start and goal as they
    // were.
    const Frame read_start = detail::read_frame(j, "start", path_topic);
    const Frame read_goal = detail::read_frame(j, "goal", path_topic);
    detail::check_rigid_path_frame(read_start, "start");
    detail::check_rigid_path_frame(read_goal, "goal");
    start = read_start;
    goal = read_goal;
    built_length_ = length;
}

void CircularPath::to_json(json& j) const {
    j["type"] = "circular";
    j["length"] = length;
    j["radius"] = radius;
    j["start"] = start;
    j["theta"] = theta;
    j["center"] = center;
    j["normal"] = normal;
    j["keep_tool_to_surface_orientation"] = keep_tool_to_surface_orientation;
}

void CircularPath::from_json(const json& j) {
    detail::expect_type(j, j.is_object(), "object", "circular path");
    if (j.contains("length")) {
        length = detail::read_number(j, "length", path_topic);
    }
    if (j.contains("radius")) {
        radius = detail::read_number(j, "radius", path_topic);
    }
    // The start is read unconditionally; the other keys are optional and leave the member's
    // present value when absent.
    start = detail::read_frame(j, "start", path_topic);
    detail::check_rigid_path_frame(start, "start");
    if (j.contains("theta")) {
        theta = detail::read_number(j, "theta", path_topic);
    }
    if (j.contains("center")) {
        center = path_json_vector3(j, "center");
    }
    if (j.contains("normal")) {
        normal = path_json_normal(j);
    }
    if (j.contains("keep_tool_to_surface_orientation")) {
        keep_tool_to_surface_orientation = detail::read_bool(j, "keep_tool_to_surface_orientation");
    }
    // Comes after all four inputs are settled, because the test weighs the normal against the
    // radius from center to start and the sweep angle.
    detail::check_circular_axis(start, center, normal, theta);
    built_length_ = length;
}

void Path::to_json(json& j) const {
    j["class"] = "path";
    // Counts the length changes of edited segments, which the stored length member does not.
    j["length"] = current_length();
    // push_back turns null into an array, so a path without segments is written as null, which
    // from_json accepts as an empty list.
    j["segments"] = nullptr;
    for (const auto& segment : segments) {
        json entry;
        segment->to_json(entry);
        j["segments"].push_back(std::move(entry));
    }
}

void Path::from_json(const json& j) {
    detail::expect_type(j, j.is_object(), "object", "path");
    // Read into a new path, so that a failure leaves this one as it was.
    Path read;
    // Taken as written, not summed from the segments.
    if (j.contains("length")) {
        read.length = detail::read_number(j, "length", path_topic);
    }
    const json& entries = j.at("segments");
    if (!entries.is_null()) {
        detail::expect_type(entries, entries.is_array(), "array", "segments");
        read.segments.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            read.segments.push_back(path_json_segment(entries[i], i));
        }
    }
    *this = std::move(read);
}

}  // namespace orvalt
