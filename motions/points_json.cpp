/*
 * Converts points and regions to JSON and back, checking lengths and finite values on the way in.
 * Each concrete type has its own pair of functions for its fields, while the variants add
 * discriminators around them. Reading a variant goes the other way: the discriminators pick the
 * alternative, then that type's from_json reads the same object. Entries of a multi-robot point
 * take the same route one level down. Discriminators that name no known alternative leave the
 * caller's variant as it was.
 */
#include <orvalt/motions/points.hpp>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

#include "json_checks.hpp"
#include "topics.hpp"

namespace orvalt {

namespace {

using nlohmann::json;

std::vector<double> read_vector(const json& j, const char* key) { return detail::read_vector(j, key, point_topic); }

// The frame reader takes the first 16 entries of any longer array; a frame has exactly 16.
Frame read_frame(const json& j, const char* key) {
    // A missing key throws here, so callers test for optional frames before they call.
    const json& value = j.at(key);
    // Has to be tested before the conversion, since the surplus values can no longer be seen in
    // the frame.
    if (value.is_array() && value.size() > 16) {
        throw OrvaltError(point_topic, "'" + std::string(key) + "' has " + std::to_string(value.size()) +
                                           " values, while a frame has 16.");
    }
    const Frame frame = value.get<Frame>();
    const auto entries = frame.to_matrix();
    // Checks the finished matrix rather than the JSON, so the entries that will really be used are
    // the ones tested.
    detail::check_finite(std::vector<double>(entries.begin(), entries.end()), key, point_topic);
    return frame;
}

// A missing key keeps the configuration the target already has instead of clearing it.
std::optional<std::vector<double>> read_reference_config(const json& j,
                                                         const std::optional<std::vector<double>>& current) {
    if (!j.contains("reference_config")) {
        return current;
    }
    return read_vector(j, "reference_config");
}

// Writes all five values, because the reader of a bound demands each of them.
void write_bound(json& j, const CartesianRegionBound& bound) {
    j = json {{"x", bound.x}, {"y", bound.y}, {"z", bound.z}, {"gamma", bound.gamma}, {"alpha", bound.alpha}};
}

// Runs after the object's own fields are written, so these keys win over any of the same name. A
// null space leaves that key out, as the robots of a multi-robot point may differ in theirs.
void add_discriminators(json& j, const char* type, const char* space) {
    j["type"] = type;
    if (space != nullptr) {
        j["space"] = space;
    }
    // The readers below choose by 'type', 'points' and 'space' and do not look at this one.
    j["class"] = "point";
}

// The variant writers: each alternative's object followed by its discriminators.
void write_alternative(json& j, const std::vector<double>& position) {
    // Starts from null, so no key of an earlier value in j survives. A bare joint list is written
    // as a waypoint with zero velocity and acceleration, and therefore reads back as a Waypoint,
    // not as a list.
    j = json {};
    to_json(j, Waypoint(position));
    add_discriminators(j, "waypoint", "joint");
}

void write_alternative(json& j, const Waypoint& waypoint) {
    j = json {};
    to_json(j, waypoint);
    add_discriminators(j, "waypoint", "joint");
}

void write_alternative(json& j, const CartesianWaypoint& waypoint) {
    j = json {};
    to_json(j, waypoint);
    add_discriminators(j, "waypoint", "cartesian");
}

void write_alternative(json& j, const MultiRobotPoint& point) {
    j = json {};
    to_json(j, point);
    // Without a space, it is the 'points' key that tells this object from the other waypoints when
    // it is read.
    add_discriminators(j, "waypoint", nullptr);
}

void write_alternative(json& j, const Region& region) {
    j = json {};
    to_json(j, region);
    add_discriminators(j, "region", "joint");
}

void write_alternative(json& j, const CartesianRegion& region) {
    j = json {};
    to_json(j, region);
    add_discriminators(j, "region", "cartesian");
}

// Reads into a fresh value, so optional keys that are absent fall back to the type's defaults, and
// an error midway leaves the caller's variant untouched.
template <class Value>
Value read_value(const json& j) {
    Value value {};
    from_json(j, value);
    return value;
}

// A discriminator matches only the exact string; a value of another kind never does.
bool is(const json& value, const char* text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Reads the exact points; gives false when the discriminators name no exact point.
template <class Variant>
bool read_exact_point(const json& j, Variant& point) {
    // A missing 'type' throws, whereas one with another value only gives false, which lets the
    // caller go on to try a region.
    if (!is(j.at("type"), "waypoint")) {
        return false;
    }
    // Asked before 'space', because a multi-robot point is written without one and the lookup
    // below would throw.
    if (j.contains("points")) {
        point = read_value<MultiRobotPoint>(j);
        return true;
    }
    const json& space = j.at("space");
    if (is(space, "joint")) {
        point = read_value<Waypoint>(j);
        return true;
    }
    if (is(space, "cartesian")) {
        point = read_value<CartesianWaypoint>(j);
        return true;
    }
    return false;
}

// A multi-robot entry that is itself a multi-robot point is left out of the map; it is not read,
// so nesting does not deepen the recursion.
bool is_nested_multi_robot_point(const json& entry) {
    return is(entry.at("type"), "waypoint") && entry.contains("points");
}

// Emplace does not overwrite: a name already in the map keeps its present point.
void add_entry(MultiRobotPoint& point, const std::string& name, const json& entry) {
    if (is_nested_multi_robot_point(entry)) {
        return;
    }
    Point value;
    // The result is not needed: if nothing was read, value is still the default Point, and the
    // branches below store it if it holds one of their three types.
    read_exact_point(entry, value);
    if (const auto* joints = std::get_if<std::vector<double>>(&value)) {
        point.emplace(name, *joints);
    } else if (const auto* waypoint = std::get_if<Waypoint>(&value)) {
        point.emplace(name, *waypoint);
    } else if (const auto* cartesian = std::get_if<CartesianWaypoint>(&value)) {
        point.emplace(name, *cartesian);
    }
}

}  // namespace

void to_json(json& j, const Waypoint& waypoint) {
    Element::to_json(j, waypoint);
    j["position"] = waypoint.position;
    j["velocity"] = waypoint.velocity;
    j["acceleration"] = waypoint.acceleration;
}

// The fields are assigned before their lengths are checked, so after an error the waypoint may be
// partly overwritten. The variant readers avoid this by going through read_value.
void from_json(const json& j, Waypoint& waypoint) {
    Element::from_json(j, waypoint);
    waypoint.position = read_vector(j, "position");
    waypoint.velocity = read_vector(j, "velocity");
    waypoint.acceleration = read_vector(j, "acceleration");
    const std::size_t dofs = waypoint.position.size();
    detail::check_length(waypoint.velocity, dofs, "velocity", "position", point_topic);
    detail::check_length(waypoint.acceleration, dofs, "acceleration", "position", point_topic);
}

void to_json(json& j, const CartesianWaypoint& waypoint) {
    Element::to_json(j, waypoint);
    j["position"] = waypoint.position;
    j["velocity"] = waypoint.velocity;
    j["acceleration"] = waypoint.acceleration;
    // Left out when unset; the reader takes a missing key as nothing to change.
    if (waypoint.reference_config) {
        j["reference_config"] = *waypoint.reference_config;
    }
}

void from_json(const json& j, CartesianWaypoint& waypoint) {
    Element::from_json(j, waypoint);
    waypoint.position = read_frame(j, "position");
    waypoint.velocity = read_frame(j, "velocity");
    waypoint.acceleration = read_frame(j, "acceleration");
    // Falls back to the position, which must therefore have been read already.
    waypoint.origin = j.contains("origin") ? read_frame(j, "origin") : waypoint.position;
    waypoint.reference_config = read_reference_config(j, waypoint.reference_config);
}

void to_json(json& j, const Region& region) {
    Element::to_json(j, region);
    j["min_position"] = region.min_position;
    j["max_position"] = region.max_position;
    j["min_velocity"] = region.min_velocity;
    j["max_velocity"] = region.max_velocity;
    j["min_acceleration"] = region.min_acceleration;
    j["max_acceleration"] = region.max_acceleration;
}

void from_json(const json& j, Region& region) {
    Element::from_json(j, region);
    region.min_position = read_vector(j, "min_position");
    region.max_position = read_vector(j, "max_position");
    region.min_velocity = read_vector(j, "min_velocity");
    region.max_velocity = read_vector(j, "max_velocity");
    region.min_acceleration = read_vector(j, "min_acceleration");
    region.max_acceleration = read_vector(j, "max_acceleration");
    // The lower position bound sets the joint count the five other vectors must match; 7 lower and
    // 6 upper bounds are refused.
    const std::size_t dofs = region.min_position.size();
    detail::check_length(region.max_position, dofs, "max_position", "min_position", point_topic);
    detail::check_length(region.min_velocity, dofs, "min_velocity", "min_position", point_topic);
    detail::check_length(region.max_velocity, dofs, "max_velocity", "min_position", point_topic);
    detail::check_length(region.min_acceleration, dofs, "min_acceleration", "min_position", point_topic);
    detail::check_length(region.max_acceleration, dofs, "max_acceleration", "min_position", point_topic);
}

// All five keys are required, as a missing one throws.
void from_json(const json& j, CartesianRegionBound& bound) {
    bound.x = detail::finite_number(j.at("x").get<double>(), "x", point_topic);
    bound.y = detail::finite_number(j.at("y").get<double>(), "y", point_topic);
    bound.z = detail::finite_number(j.at("z").get<double>(), "z", point_topic);
    bound.gamma = detail::finite_number(j.at("gamma").get<double>(), "gamma", point_topic);
    bound.alpha = detail::finite_number(j.at("alpha").get<double>(), "alpha", point_topic);
}

void to_json(json& j, const CartesianRegion& region) {
    Element::to_json(j, region);
    // The key is 'frame_origin' here, while a Cartesian waypoint reads 'origin'; writer and reader
    // have to change together.
    j["frame_origin"] = region.origin;
    write_bound(j["min_position"], region.min_position);
    write_bound(j["max_position"], region.max_position);
    write_bound(j["min_velocity"], region.min_velocity);
    write_bound(j["max_velocity"], region.max_velocity);
    write_bound(j["min_acceleration"], region.min_acceleration);
    write_bound(j["max_acceleration"], region.max_acceleration);
    if (region.reference_config) {
        j["reference_config"] = *region.reference_config;
    }
}

void from_json(const json& j, CartesianRegion& region) {
    Element::from_json(j, region);
    // Without the key the region keeps the origin it had; unlike a waypoint's, it is not derived
    // from another field.
    if (j.contains("frame_origin")) {
        region.origin = read_frame(j, "frame_origin");
    }
    region.min_position = j.at("min_position").get<CartesianRegionBound>();
    region.max_position = j.at("max_position").get<CartesianRegionBound>();
    region.min_velocity = j.at("min_velocity").get<CartesianRegionBound>();
    region.max_velocity = j.at("max_velocity").get<CartesianRegionBound>();
    region.min_acceleration = j.at("min_acceleration").get<CartesianRegionBound>();
    region.max_acceleration = j.at("max_acceleration").get<CartesianRegionBound>();
    region.reference_config = read_reference_config(j, region.reference_config);
}

void to_json(json& j, const MultiRobotPoint& point) {
    // Begins as an object and not as null, so a point without robots is written as {}.
    json entries = json::object();
    for (const auto& [name, value] : point) {
        json& entry = entries[name];
        // Each entry gets its own discriminators, which add_entry needs to read it back.
        std::visit([&entry](const auto& alternative) { write_alternative(entry, alternative); }, value);
    }
    j["points"] = std::move(entries);
}

void from_json(const json& j, MultiRobotPoint& point) {
    const json& entries = j.at("points");
    // Null stands for no entries, and leaves the map as it is.
    if (entries.is_null()) {
        return;
    }
    // Entries of an array are named by index: two entries become "0" and "1", and are later
    // written as an object under these names.
    if (entries.is_array()) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            add_entry(point, std::to_string(i), entries[i]);
        }
        return;
    }
    // Anything that is neither null, array nor object throws here instead of being iterated as a
    // single value.
    for (const auto& [name, entry] : entries.get_ref<const json::object_t&>()) {
        add_entry(point, name, entry);
    }
}

void to_json(json& j, const Point& point) {
    std::visit([&](const auto& alternative) { write_alternative(j, alternative); }, point);
}

// Reads into a local value first, so point changes only after a complete read.
void from_json(const json& j, Point& point) {
    Point value;
    if (read_exact_point(j, value)) {
        point = std::move(value);
    }
}

void to_json(json& j, const PointOrRegion& point) {
    std::visit([&](const auto& alternative) { write_alternative(j, alternative); }, point);
}

// Tries the exact points first and regions second. An unknown type or space ends without an error
// and without a change to point.
void from_json(const json& j, PointOrRegion& point) {
    PointOrRegion value;
    if (read_exact_point(j, value)) {
        point = std::move(value);
        return;
    }
    if (!is(j.at("type"), "region")) {
        return;
    }
    const json& space = j.at("space");
    if (is(space, "joint")) {
        point = read_value<Region>(j);
    } else if (is(space, "cartesian")) {
        point = read_value<CartesianRegion>(j);
    }
}

}  // namespace orvalt
