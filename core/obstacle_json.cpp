/*
 * Converts obstacles to and from JSON, with the "type" string deciding which shape is held.
 * Writing visits the collision variant and puts the shape under "visual", except for a list of
 * convex meshes, which goes under "collision" so that "visual" can hold a file reference. Reading
 * first picks the part of the JSON that describes the shape, passes it to read_shape, and then
 * fills in the remaining fields.
 */
#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>

#include <nlohmann/json.hpp>

#include "json_numbers.hpp"

namespace orvalt {

using nlohmann::json;

namespace {

// Widening float to double is exact: 0.1f is stored as about 0.100000001, the value the float
// really holds.
json size_object(std::initializer_list<std::pair<const char*, float>> fields) {
    json object = json::object();
    for (const auto& [key, value] : fields) {
        object[key] = static_cast<double>(value);
    }
    return object;
}

// at() throws when the key is missing, so a size has no default.
float read_float(const json& source, const char* key) { return detail::to_float(source.at(key), key, "obstacle"); }

// The name of "type" for the error message; a present non-string value fails with the JSON
// library's own type error, as every other field of the wrong type does.
std::string type_name_for_message(const json& j) {
    const auto type = j.find("type");
    if (type == j.end()) {
        return "unknown";
    }
    return type->get<std::string>();
}

// j is the whole obstacle and gives the type; source is the part with the sizes, and may be j
// itself.
void read_shape(const json& j, const json& source, Obstacle& obstacle) {
    const auto type = j.find("type");
    // A missing or non-string type becomes the empty string, which matches no branch and ends in
    // the error below.
    const std::string t = (type != j.end() && type->is_string()) ? type->get<std::string>() : std::string {};

    if (t == "box") {
        obstacle.collision = Box {read_float(source, "x"), read_float(source, "y"), read_float(source, "z")};
    } else if (t == "capsule") {
        obstacle.collision = Capsule {read_float(source, "radius"), read_float(source, "length")};
    } else if (t == "convex" && source.is_array()) {
        // The array supplies the collision meshes, so "visual" is read separately as a file
        // reference. Without that key this function leaves obstacle.visual as it was.
        if (j.contains("visual")) {
            obstacle.visual = j.at("visual").get<FileReference>();
        }
        ConvexVector meshes;
        for (const auto& element : source) {
            from_json(element, meshes);
        }
        obstacle.collision = std::move(meshes);
    } else if (t == "convex") {
        ConvexVector meshes;
        from_json(source, meshes);
        // A single mesh is stored as Convex, any other count, zero included, as ConvexVector. The
        // choice shows when writing: the first goes under "visual", the second under "collision".
        if (meshes.size() == 1) {
            obstacle.collision = std::move(meshes.front());
        } else {
            obstacle.collision = std::move(meshes);
        }
    } else if (t == "cylinder") {
        obstacle.collision = Cylinder {read_float(source, "radius"), read_float(source, "length")};
    } else if (t == "depth_map") {
        // Built as a local and moved in at the end, so a missing "max_depth" throws before
        // obstacle.collision is touched.
        DepthMap depth_map {source.at("depths").get<std::vector<std::vector<double>>>(), read_float(source, "x"),
                            read_float(source, "y")};
        depth_map.max_depth = read_float(source, "max_depth");
        obstacle.collision = std::move(depth_map);
    } else if (t == "sphere") {
        obstacle.collision = Sphere {read_float(source, "radius")};
    } else {
        // A "type" of "cone" is named in this error and a missing one appears as "unknown", but a
        // number such as 5 makes the helper throw first.
        throw OrvaltError("environment", "Could not deserialize object of type '" + type_name_for_message(j) + "'");
    }
}

}  // namespace

// Used by the Obstacle overload when it assigns a DepthMap to "visual"; the keys must match those
// read_shape asks for.
void to_json(json& j, const DepthMap& depth_map) {
    j["depths"] = depth_map.depths;
    j["x"] = static_cast<double>(depth_map.x);
    j["y"] = static_cast<double>(depth_map.y);
    j["max_depth"] = static_cast<double>(depth_map.max_depth);
}

void to_json(json& j, const Obstacle& obstacle) {
    // Checked before anything is written: a JSON value under construction is not destroyed
    // when its converter throws.
    if (obstacle.collision.valueless_by_exception()) {
        throw OrvaltError("environment", "Could not serialize object of unknown type.");
    }
    Element::to_json(j, obstacle);
    j["class"] = "obstacle";
    std::visit(
        [&j, &obstacle](const auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            // if constexpr compiles just the matching branch for each shape, which is needed
            // because a Box has no radius to name.
            if constexpr (std::is_same_v<Shape, Box>) {
                j["visual"] = size_object({{"x", shape.x}, {"y", shape.y}, {"z", shape.z}});
                j["type"] = "box";
            } else if constexpr (std::is_same_v<Shape, Capsule>) {
                j["visual"] = size_object({{"radius", shape.radius}, {"length", shape.length}});
                j["type"] = "capsule";
            } else if constexpr (std::is_same_v<Shape, Convex>) {
                j["visual"] = shape;
                j["type"] = "convex";
            } else if constexpr (std::is_same_v<Shape, ConvexVector>) {
                if (obstacle.visual) {
                    j["visual"] = *obstacle.visual;
                }
                // Starting from an explicit array makes an empty list come out as [] rather than
                // null, so reading it back still takes the array branch.
                json meshes = json::array();
                for (const auto& mesh : shape) {
                    meshes.push_back(mesh);
                }
                j["collision"] = std::move(meshes);
                j["type"] = "convex";
            } else if constexpr (std::is_same_v<Shape, Cylinder>) {
                j["visual"] = size_object({{"radius", shape.radius}, {"length", shape.length}});
                j["type"] = "cylinder";
            } else if constexpr (std::is_same_v<Shape, DepthMap>) {
                j["visual"] = shape;
                j["type"] = "depth_map";
            } else {
                // Takes whatever the tests above leave over, so a new shape needs its own branch
                // before this one.
                j["visual"] = size_object({{"radius", shape.radius}});
                j["type"] = "sphere";
            }
        },
        obstacle.collision);

    j["color"] = obstacle.color;
    j["for_visual"] = obstacle.for_visual;
    j["for_collision"] = obstacle.for_collision;
    j["safety_margin"] = static_cast<double>(obstacle.safety_margin);
}

void from_json(const json& j, Obstacle& obstacle) {
    Element::from_json(j, obstacle);
    obstacle.color = j.value("color", std::string("000000"));

    // "collision" wins over "visual", and with neither the sizes lie beside "type", as in {"type":
    // "sphere", "radius": 0.2}. The reference points into j, so nothing is copied.
    const json& source = j.contains("collision") ? j.at("collision") : j.contains("visual") ? j.at("visual") : j;
    read_shape(j, source, obstacle);

    // The origin is required and at() throws without it, while the fields after it fall back to
    // defaults, replacing what the obstacle held before.
    obstacle.origin = j.at("origin").get<Frame>();
    obstacle.for_visual = j.value("for_visual", true);
    obstacle.for_collision = j.value("for_collision", true);
    obstacle.safety_margin =
        j.contains("safety_margin") ? detail::to_float(j.at("safety_margin"), "safety_margin", "obstacle") : 0.0f;
}

}  // namespace orvalt
