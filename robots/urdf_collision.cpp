#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <Eigen/Geometry>
#include <pugixml.hpp>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>

#include "urdf_reading.hpp"

namespace orvalt::robots::urdf_reading {

namespace {

// A size of a collision shape: a finite, non-negative number of metres that a float holds.
float read_size(const pugi::xml_node& shape, const char* attribute, const std::string& owner) {
    const auto found = shape.attribute(attribute);
    const std::string text = found.value();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const bool number =
        found && end != text.c_str() &&
        text.find_first_not_of(" \t\n\r", static_cast<std::size_t>(end - text.c_str())) == std::string::npos;
    if (!number || !(value >= 0.0) || !std::isfinite(static_cast<float>(value))) {
        throw OrvaltError("urdf", std::string("The ") + shape.name() + " " + attribute + " '" + text + "' of " + owner +
                                      " is not a finite, non-negative length.");
    }
    return static_cast<float>(value);
}

// Three numbers of an attribute that each pass the test; a missing attribute, or one with fewer
// numbers or numbers that fail, is refused as not being what the description says.
template <class Valid>
std::array<double, 3> read_checked_three(const pugi::xml_node& node, const char* attribute, const std::string& owner,
                                         Valid valid, const char* description) {
    const auto refuse = [&] {
        throw OrvaltError("urdf", std::string("The ") + node.name() + " " + attribute + " '" +
                                      node.attribute(attribute).value() + "' of " + owner + " is not " + description +
                                      ".");
    };
    if (!node.attribute(attribute)) {
        refuse();
    }
    std::array<double, 3> values {};
    try {
        values = read_three(node, attribute, owner);
    } catch (const std::logic_error&) {  // a piece that is no number, or a text of blanks only
        refuse();
    }
    for (const double value : values) {
        if (!valid(value)) {
            refuse();
        }
    }
    return values;
}

// URDF and the obstacle shapes agree: a box by its full side lengths and a cylinder along its
// local z axis, both centred on their origin.
Box read_box(const pugi::xml_node& box, const std::string& owner) {
    const auto sides = read_checked_three(
        box, "size", owner, [](double side) { return side >= 0.0 && std::isfinite(static_cast<float>(side)); },
        "three finite, non-negative lengths");
    return Box(static_cast<float>(sides[0]), static_cast<float>(sides[1]), static_cast<float>(sides[2]));
}

// A mesh name "package://NAME/rest" is rest under the nearest directory named NAME that holds
// the URDF file; any other name is a path relative to the URDF file's directory.
std::filesystem::path mesh_path(const std::string& filename, const std::filesystem::path& urdf_file,
                                const std::string& owner) {
    const std::filesystem::path directory = urdf_file.parent_path();
    constexpr std::string_view scheme = "package://";
    if (!filename.starts_with(scheme)) {
        return directory / filename;
    }
    const auto slash = filename.find('/', scheme.size());
    const std::string package = filename.substr(scheme.size(), slash - scheme.size());
    const std::string rest = slash == std::string::npos ? std::string() : filename.substr(slash + 1);
    if (!package.empty() && !rest.empty()) {
        auto start =
            std::filesystem::absolute(directory.empty() ? std::filesystem::path(".") : directory).lexically_normal();
        if (!start.has_filename()) {
            start = start.parent_path();  // "a/b/" names the directory b
        }
        for (auto candidate = start;; candidate = candidate.parent_path()) {
            if (candidate.filename() == package) {
                return candidate / rest;
            }
            if (candidate == candidate.parent_path()) {
                break;
            }
        }
    }
    throw OrvaltError("urdf", "The mesh '" + filename + "' of " + owner + " names the package '" + package +
                                  "', but no directory of that name holds the URDF file '" + urdf_file.string() + "'.");
}

// The factors of a mesh's scale along its x, y and z axes; a negative one mirrors. A zero factor
// would flatten the mesh, and one that is not finite would spoil every vertex.
std::optional<std::array<double, 3>> read_scale(const pugi::xml_node& mesh, const std::string& owner) {
    if (!mesh.attribute("scale")) {
        return std::nullopt;
    }
    return read_checked_three(
        mesh, "scale", owner, [](double factor) { return factor != 0.0 && std::isfinite(factor); },
        "three finite factors other than zero");
}

ConvexVector read_mesh(const pugi::xml_node& mesh, const std::filesystem::path& urdf_file, const std::string& owner) {
    const std::string filename = mesh.attribute("filename").value();
    const auto scale = read_scale(mesh, owner);
    const auto path = mesh_path(filename, urdf_file, owner);
    auto parts = Convex::load_from_file(path, std::nullopt);
    if (parts.empty()) {
        throw OrvaltError("urdf", "The mesh file '" + path.string() + "' of " + owner + " holds no mesh.");
    }
    if (scale && *scale != std::array<double, 3> {1.0, 1.0, 1.0}) {
        // The hull is taken again from the scaled points: a mirror turns every face inside out.
        for (auto& part : parts) {
            for (auto& vertex : part.vertices) {
                for (std::size_t axis = 0; axis < 3; ++axis) {
                    vertex[axis] *= (*scale)[axis];
                }
            }
            convexify(part);
        }
    }
    return parts;
}

// One collision element of a link: its shape and where the link frame holds it.
struct CollisionPart {
    std::variant<Box, Cylinder, Sphere, ConvexVector> shape;
    Frame origin;
};

// The collision's shape, or nothing for an empty geometry (or a mesh without a file name).
std::optional<CollisionPart> read_collision(const pugi::xml_node& collision, const std::filesystem::path& urdf_file,
                                            const std::string& owner) {
    pugi::xml_node shape;
    for (const auto node : collision.child("geometry").children()) {
        if (node.type() == pugi::node_element) {
            shape = node;
            break;
        }
    }
    if (!shape) {
        return std::nullopt;
    }
    const std::string kind = shape.name();
    CollisionPart part {Box(), read_pose(collision.child("origin"), owner)};
    if (kind == "box") {
        part.shape = read_box(shape, owner);
    } else if (kind == "cylinder") {
        part.shape = Cylinder(read_size(shape, "radius", owner), read_size(shape, "length", owner));
    } else if (kind == "sphere") {
        part.shape = Sphere(read_size(shape, "radius", owner));
    } else if (kind == "mesh") {
        if (std::string(shape.attribute("filename").value()).empty()) {
            return std::nullopt;
        }
        part.shape = read_mesh(shape, urdf_file, owner);
    } else {
        throw OrvaltError("urdf", "The collision geometry '" + kind + "' of " + owner +
                                      " is none of box, cylinder, sphere and mesh.");
    }
    return part;
}

// Convex parts of the shapes, centred on their own origin. Triangles turn outward: each is
// ordered so that its normal points away from the centre, which lies inside every part.
std::vector<std::array<std::uint64_t, 3>> outward(const std::vector<std::array<double, 3>>& vertices,
                                                  std::vector<std::array<std::uint64_t, 3>> triangles) {
    for (auto& t : triangles) {
        const Eigen::Vector3d a(vertices[t[0]].data()), b(vertices[t[1]].data()), c(vertices[t[2]].data());
        if ((b - a).cross(c - a).dot(a) < 0.0) {
            std::swap(t[1], t[2]);
        }
    }
    return triangles;
}

// Splits the faces given as rings of four vertices into triangles.
std::vector<std::array<std::uint64_t, 3>> quads(const std::vector<std::array<std::uint64_t, 4>>& faces) {
    std::vector<std::array<std::uint64_t, 3>> triangles;
    for (const auto& f : faces) {
        triangles.push_back({f[0], f[1], f[2]});
        triangles.push_back({f[0], f[2], f[3]});
    }
    return triangles;
}

ConvexVector convex_parts(const ConvexVector& parts) { return parts; }

ConvexVector convex_parts(const Box& box) {
    Convex convex;
    for (std::uint64_t i = 0; i < 8; ++i) {
        convex.vertices.push_back(
            {(i & 1 ? 0.5 : -0.5) * box.x, (i & 2 ? 0.5 : -0.5) * box.y, (i & 4 ? 0.5 : -0.5) * box.z});
    }
    convex.triangles = outward(
        convex.vertices, quads({{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}}));
    return {convex};
}

// Sides around the circle: their mid points touch it, so the prism holds the cylinder.
constexpr std::uint64_t round_segments = 32;

ConvexVector convex_parts(const Cylinder& cylinder) {
    const std::uint64_t n = round_segments;
    const double pi = std::acos(-1.0);
    const double radius = cylinder.radius / std::cos(pi / double(n));
    const double half = 0.5 * cylinder.length;
    Convex convex;
    for (const double z : {-half, half}) {
        for (std::uint64_t i = 0; i < n; ++i) {
            const double angle = 2.0 * pi * double(i) / double(n);
            convex.vertices.push_back({radius * std::cos(angle), radius * std::sin(angle), z});
        }
    }
    convex.vertices.push_back({0.0, 0.0, -half});
    convex.vertices.push_back({0.0, 0.0, half});
    std::vector<std::array<std::uint64_t, 4>> sides;
    std::vector<std::array<std::uint64_t, 3>> triangles;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t next = (i + 1) % n;
        sides.push_back({i, next, n + next, n + i});
        triangles.push_back({2 * n, i, next});
        triangles.push_back({2 * n + 1, n + i, n + next});
    }
    const auto side_triangles = quads(sides);
    triangles.insert(triangles.end(), side_triangles.begin(), side_triangles.end());
    convex.triangles = outward(convex.vertices, std::move(triangles));
    return {convex};
}

// A polyhedron of latitude and longitude lines, scaled so that its faces keep the sphere inside.
ConvexVector convex_parts(const Sphere& sphere) {
    const std::uint64_t n = round_segments / 2;  // around the poles
    const std::uint64_t bands = n / 2;           // from pole to pole
    const double pi = std::acos(-1.0);
    Convex convex;
    for (std::uint64_t k = 1; k < bands; ++k) {
        const double polar = pi * double(k) / double(bands);
        for (std::uint64_t i = 0; i < n; ++i) {
            const double angle = 2.0 * pi * double(i) / double(n);
            convex.vertices.push_back(
                {std::sin(polar) * std::cos(angle), std::sin(polar) * std::sin(angle), std::cos(polar)});
        }
    }
    const std::uint64_t top = convex.vertices.size();
    convex.vertices.push_back({0.0, 0.0, 1.0});
    convex.vertices.push_back({0.0, 0.0, -1.0});
    std::vector<std::array<std::uint64_t, 4>> faces;
    std::vector<std::array<std::uint64_t, 3>> triangles;
    const std::uint64_t last_ring = (bands - 2) * n;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t next = (i + 1) % n;
        triangles.push_back({top, i, next});
        triangles.push_back({top + 1, last_ring + i, last_ring + next});
        for (std::uint64_t ring = 0; ring + 1 < bands - 1; ++ring) {
            faces.push_back({ring * n + i, ring * n + next, (ring + 1) * n + next, (ring + 1) * n + i});
        }
    }
    const auto band_triangles = quads(faces);
    triangles.insert(triangles.end(), band_triangles.begin(), band_triangles.end());
    convex.triangles = outward(convex.vertices, std::move(triangles));
    // The unit polyhedron's faces come closest to the centre at its inner radius.
    double inner = 1.0;
    for (const auto& t : convex.triangles) {
        const Eigen::Vector3d a(convex.vertices[t[0]].data()), b(convex.vertices[t[1]].data()),
            c(convex.vertices[t[2]].data());
        inner = std::min(inner, (b - a).cross(c - a).normalized().dot(a));
    }
    for (auto& vertex : convex.vertices) {
        for (double& value : vertex) {
            value *= sphere.radius / inner;
        }
    }
    return {convex};
}

// A link obstacle holds one geometry at one origin: a link of several collision elements keeps
// their shapes as convex parts placed in the link frame, round shapes by polyhedra around them.
Obstacle merged_obstacle(const std::vector<CollisionPart>& parts) {
    ConvexVector merged;
    for (const auto& part : parts) {
        auto convexes = std::visit([](const auto& shape) { return convex_parts(shape); }, part.shape);
        for (auto& convex : convexes) {
            for (auto& vertex : convex.vertices) {
                const Eigen::Vector3d placed = part.origin * Eigen::Vector3d(vertex[0], vertex[1], vertex[2]);
                vertex = {placed.x(), placed.y(), placed.z()};
            }
            merged.push_back(std::move(convex));
        }
    }
    return Obstacle(std::move(merged), Frame::Identity(), "000000", 0.0f);
}

}  // namespace

std::optional<Obstacle> collision_obstacle(const pugi::xml_node& link, const std::filesystem::path& urdf_file) {
    const std::string name = link.attribute("name").value();
    std::vector<CollisionPart> parts;
    std::size_t index = 0;
    for (const auto collision : link.children("collision")) {
        const std::string owner = "collision " + std::to_string(index++) + " of the link '" + name + "'";
        if (auto part = read_collision(collision, urdf_file, owner)) {
            parts.push_back(std::move(*part));
        }
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    if (parts.size() == 1) {
        return std::visit([&](const auto& shape) { return Obstacle(shape, parts.front().origin, "000000", 0.0f); },
                          parts.front().shape);
    }
    return merged_obstacle(parts);
}

}  // namespace orvalt::robots::urdf_reading
