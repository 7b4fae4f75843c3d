/*
 * Converts a motion, with its optional linear sections and waypoint lists, to and from JSON.
 * Writing skips optional parts that are unset, and reading leaves the matching members as they are
 * when their key is absent. The point and direction helpers do their own type checks and name the
 * key being read, down to the list index for points. The robot is written when there is one, but
 * reading does not touch it.
 */
#include <orvalt/motions/motion.hpp>

#include <string>

#include <nlohmann/json.hpp>

#include <orvalt/robots/robot.hpp>

#include "json_reads.hpp"
#include "topics.hpp"

namespace orvalt {

NLOHMANN_JSON_SERIALIZE_ENUM(LinearSection::Approximation, {
                                                               {LinearSection::Approximation::Never, "never"},
                                                               {LinearSection::Approximation::Always, "always"},
                                                           })

namespace {

using nlohmann::json;

json points_to_json(const std::vector<Point>& points) {
    // Starts as an array rather than null, so that an empty list is written as [].
    json array = json::array();
    for (const Point& point : points) {
        json entry;
        to_json(entry, point);
        array.push_back(std::move(entry));
    }
    return array;
}

std::vector<Point> read_points(const json& j, const std::string& key) {
    const json& array = j.at(key);
    // Tested by hand because size() also answers for other kinds: null has size 0 and would pass
    // as an empty list, and an object reports its member count.
    if (!array.is_array()) {
        throw json::type_error::create(
            302, "type must be array, but is " + std::string(array.type_name()) + " (reading '" + key + "')", nullptr);
    }
    std::vector<Point> points;
    for (std::size_t i = 0; i < array.size(); ++i) {
        Point point;
        // Each point is read under its own label, such as "waypoints[2]" for the third entry.
        detail::read_key(key + "[" + std::to_string(i) + "]", [&] { from_json(array[i], point); });
        points.push_back(std::move(point));
    }
    return points;
}

std::array<double, 3> read_direction(const json& j, const std::string& key) {
    const json& value = j.at(key);
    // Elements past the third are not read.
    const auto direction = detail::read_key(key, [&] {
        if (!value.is_array()) {
            throw json::type_error::create(302, "type must be array, but is " + std::string(value.type_name()),
                                           nullptr);
        }
        // at() throws when an index is out of range, so [0, 1] fails on the third read instead of
        // giving a partial direction.
        return std::array<double, 3> {value.at(0).get<double>(), value.at(1).get<double>(), value.at(2).get<double>()};
    });
    detail::check_finite(std::vector<double>(direction.begin(), direction.end()), key, motion_topic);
    return direction;
}

LinearSection read_section(const json& j, const std::string& key) {
    LinearSection section;
    // Reads into a new section, so a section the motion already had is replaced whole rather than
    // merged.
    detail::read_into(j, key, section);
    return section;
}

}  // namespace

void to_json(json& j, const LinearSection& section) {
    j["offset"] = section.offset;
    j["speed"] = section.speed;
    j["approximation"] = section.approximation;
    j["smooth_transition"] = section.smooth_transition;
}

void from_json(const json& j, LinearSection& section) {
    section.offset = detail::read_frame(j, "offset", motion_topic);
    // Speed and the two settings below are assigned on every successful read, falling back to 1.0,
    // Never and true when their keys are absent.
    section.speed = j.contains("speed") ? detail::read_number(j, "speed", motion_topic) : 1.0;
    // Any value other than the two texts, of any kind, means a straight line.
    section.approximation = j.contains("approximation") ? j.at("approximation").get<LinearSection::Approximation>()
                                                        : LinearSection::Approximation::Never;
    section.smooth_transition = j.contains("smooth_transition") ? detail::read_bool(j, "smooth_transition") : true;
}

void to_json(json& j, const Motion& motion) {
    j["type"] = "joint";
    j["name"] = motion.name;
    to_json(j["start"], motion.start);
    to_json(j["goal"], motion.goal);
    if (motion.robot) {
        motion.robot->to_json(j["robot"]);
    }
    j["ignore_collisions"] = motion.ignore_collisions;
    // An empty list is left out here, whereas initial_waypoints below is written whenever it is
    // set, even as []. That keeps unset and empty apart there on a round trip.
    if (!motion.waypoints.empty()) {
        j["waypoints"] = points_to_json(motion.waypoints);
    }
    if (motion.linear_retraction) {
        to_json(j["linear_retraction"], *motion.linear_retraction);
    }
    if (motion.linear_approach) {
        to_json(j["linear_approach"], *motion.linear_approach);
    }
    j["path_length_loss_weight"] = motion.path_length_loss_weight;
    j["orientation_loss_weight"] = motion.orientation_loss_weight;
    j["orientation_target"] = motion.orientation_target;
    if (motion.cartesian_tcp_speed_cutoff) {
        j["cartesian_tcp_speed_cutoff"] = *motion.cartesian_tcp_speed_cutoff;
    }
    if (motion.initial_waypoints) {
        j["initial_waypoints"] = points_to_json(*motion.initial_waypoints);
    }
}

void from_json(const json& j, Motion& motion) {
    motion.name = detail::read_required<std::string>(j, "name");
    detail::read_into(j, "start", motion.start);
    detail::read_into(j, "goal", motion.goal);
    // Assigned either way: without the key the flag becomes false, even if the motion held true
    // before.
    motion.ignore_collisions = j.contains("ignore_collisions") ? detail::read_bool(j, "ignore_collisions") : false;
    if (j.contains("waypoints")) {
        motion.waypoints = read_points(j, "waypoints");
    }
    if (j.contains("linear_retraction")) {
        motion.linear_retraction = read_section(j, "linear_retraction");
    }
    if (j.contains("linear_approach")) {
        motion.linear_approach = read_section(j, "linear_approach");
    }
    if (j.contains("path_length_loss_weight")) {
        motion.path_length_loss_weight = detail::read_number(j, "path_length_loss_weight", motion_topic);
    }
    if (j.contains("orientation_loss_weight")) {
        motion.orientation_loss_weight = detail::read_number(j, "orientation_loss_weight", motion_topic);
    }
    if (j.contains("orientation_target")) {
        motion.orientation_target = read_direction(j, "orientation_target");
    }
    if (j.contains("cartesian_tcp_speed_cutoff")) {
        motion.cartesian_tcp_speed_cutoff = detail::read_number(j, "cartesian_tcp_speed_cutoff", motion_topic);
    }
    if (j.contains("initial_waypoints")) {
        motion.initial_waypoints = read_points(j, "initial_waypoints");
    }
}

}  // namespace orvalt
