#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/custom_robot.hpp>

namespace orvalt::robots {

namespace urdf {

std::vector<double> parse_vector(const std::string& text) {
    if (text.empty()) {
        return {0.0, 0.0, 0.0};
    }
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    // A text of blanks only fails here, in the substring, with its out-of-range error.
    const std::string trimmed = text.substr(first, last - first + 1);
    std::vector<double> values;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const auto end = std::min(trimmed.find(' ', start), trimmed.size());
        if (end > start) {
            values.push_back(std::stod(trimmed.substr(start, end - start)));
        }
        start = end + 1;
    }
    return values;
}

}  // namespace urdf

namespace {

using JointType = CustomRobot::JointType;

pugi::xml_node find_joint_of(const pugi::xml_node& robot, const std::string& link) {
    for (const auto joint : robot.children("joint")) {
        const auto child = joint.child("child");
        if (child && child.attribute("link") && link == child.attribute("link").value()) {
            return joint;
        }
    }
    throw OrvaltError("urdf", "Could not find a joint with a child link named '" + link + "' in the URDF file.");
}

pugi::xml_node find_link(const pugi::xml_node& robot, const std::string& name) {
    for (const auto link : robot.children("link")) {
        if (link.attribute("name") && name == link.attribute("name").value()) {
            return link;
        }
    }
    throw OrvaltError("urdf", "Could not find the link named '" + name + "' in the URDF file.");
}

std::string parent_link(const pugi::xml_node& joint) {
    return joint.child("parent").attribute("link").value();
}

// Number of joints from end_link down to base_link. A chain that runs in a circle would walk
// forever, so a walk longer than the file's joint count is refused.
std::size_t count_chain(const pugi::xml_node& robot, const std::string& base_link, const std::string& end_link) {
    std::size_t joints_in_file = 0;
    for ([[maybe_unused]] const auto joint : robot.children("joint")) {
        ++joints_in_file;
    }
    std::size_t count = 0;
    std::string current = end_link;
    while (!current.empty() && current != base_link) {
        const auto joint = find_joint_of(robot, current);
        if (++count > joints_in_file) {
            throw OrvaltError("urdf", "The chain from '" + end_link + "' toward '" + base_link +
                                          "' runs in a circle through the link '" + current + "' in the URDF file.");
        }
        current = parent_link(joint);
    }
    return count;
}

// A limit attribute as a double; a text that is not a number is refused rather than read as 0.
double read_limit(const pugi::xml_node& joint, const char* name, double fallback) {
    const auto attribute = joint.child("limit").attribute(name);
    if (!attribute) {
        return fallback;
    }
    const std::string text = attribute.value();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || text.find_first_not_of(" \t\n\r", end - text.c_str()) != std::string::npos) {
        throw OrvaltError("urdf", std::string("The limit '") + name + "' of the joint '" + joint.attribute("name").value() +
                                      "' is not a number: '" + text + "'.");
    }
    // strtod reads "nan" and "inf"; a limit that is not a number would poison every check.
    if (std::isnan(value)) {
        throw OrvaltError("urdf", std::string("The limit '") + name + "' of the joint '" + joint.attribute("name").value() +
                                      "' is not a number: '" + text + "'.");
    }
    return value;
}

// Velocity, acceleration and jerk limits bound a motion only when they are positive and finite.
// The defaults derive from a velocity checked here first, so only a given attribute can fail.
double read_rate_limit(const pugi::xml_node& joint, const char* name, double fallback) {
    const double value = read_limit(joint, name, fallback);
    if (!(value > 0.0) || !std::isfinite(value)) {
        throw OrvaltError("urdf", std::string("The limit '") + name + "' of the joint '" + joint.attribute("name").value() +
                                      "' must be a positive, finite number, not '" +
                                      joint.child("limit").attribute(name).value() + "'.");
    }
    return value;
}

void read_degree_of_freedom(CustomRobot& robot, std::size_t k, const pugi::xml_node& joint) {
    robot.config_joint_names[k] = joint.attribute("name").value();
    const std::string type = joint.attribute("type").value();
    double velocity = 0.0;
    if (type == "revolute") {
        robot.min_position[k] = read_limit(joint, "lower", -6.283);
        robot.max_position[k] = read_limit(joint, "upper", 6.283);
        velocity = read_rate_limit(joint, "velocity", 3.1415);
    } else if (type == "continuous") {
        robot.min_position[k] = -6.283;
        robot.max_position[k] = 6.283;
        velocity = 3.1415;
    } else if (type == "prismatic") {
        robot.min_position[k] = read_limit(joint, "lower", -1.0);
        robot.max_position[k] = read_limit(joint, "upper", 1.0);
        velocity = read_rate_limit(joint, "velocity", 1.0);
    } else {
        throw OrvaltError("urdf", "Unknown joint type '" + type + "' in the URDF file.");
    }
    robot.nominal_max_velocity[k] = velocity;
    robot.nominal_max_acceleration[k] = read_rate_limit(joint, "acceleration", 8.0 * velocity);
    robot.nominal_max_jerk[k] = read_rate_limit(joint, "jerk", 8.0 * robot.nominal_max_acceleration[k]);
    robot.map_dofs_to_joints[k] = -1;
}

JointType chain_joint_type(const pugi::xml_node& joint) {
    const auto attribute = joint.attribute("type");
    const std::string type = attribute ? attribute.value() : "unknown";
    if (type == "revolute") {
        return JointType::Revolute;
    }
    if (type == "prismatic") {
        return JointType::Prismatic;
    }
    if (type == "fixed") {
        return JointType::Fixed;
    }
    if (type == "continuous") {
        throw OrvaltError("urdf", "Continuous joints are currently not supported.");
    }
    throw OrvaltError("urdf", "Unknown joint type '" + type + "' in the URDF file.");
}

std::string joint_text(const pugi::xml_node& joint) {
    return std::string("the joint '") + joint.attribute("name").value() + "'";
}

// The first three numbers of an attribute; owner says whose attribute it is in a message.
std::array<double, 3> read_three(const pugi::xml_node& node, const char* attribute, const std::string& owner) {
    const std::string text = node.attribute(attribute).value();
    const auto values = urdf::parse_vector(text);
    if (values.size() < 3) {
        throw OrvaltError("urdf", std::string("The ") + node.name() + " " + attribute + " '" + text + "' of " + owner +
                                      " holds fewer than three numbers.");
    }
    return {values[0], values[1], values[2]};
}

// An origin with a value that is not finite would make every pose of the robot NaN.
std::array<double, 3> read_origin(const pugi::xml_node& origin, const char* attribute, const std::string& owner) {
    const auto values = read_three(origin, attribute, owner);
    if (!std::isfinite(values[0]) || !std::isfinite(values[1]) || !std::isfinite(values[2])) {
        throw OrvaltError("urdf", std::string("The origin ") + attribute + " '" + origin.attribute(attribute).value() +
                                      "' of " + owner + " is not finite.");
    }
    return values;
}

// The frame of an origin element: translation, then fixed-axis roll, pitch and yaw.
Frame read_pose(const pugi::xml_node& origin, const std::string& owner) {
    const auto xyz = read_origin(origin, "xyz", owner);
    const auto rpy = read_origin(origin, "rpy", owner);
    return Frame::from_translation(xyz[0], xyz[1], xyz[2]) * Frame::Rz(rpy[2]) * Frame::Ry(rpy[1]) *
           Frame::Rx(rpy[0]);
}

// The joint axis as a unit vector. URDF's default for a joint without an axis is (1, 0, 0); a
// moving joint along a zero axis would not move at all, so it is refused. A fixed joint does not
// use its axis.
std::array<double, 3> read_axis(const pugi::xml_node& joint, JointType type) {
    const auto element = joint.child("axis");
    if (!element.attribute("xyz")) {
        return {1.0, 0.0, 0.0};
    }
    const auto axis = read_three(element, "xyz", joint_text(joint));
    if (const auto unit = CustomRobot::unit_axis(axis)) {
        return *unit;
    }
    if (type == JointType::Fixed) {
        return axis;
    }
    throw OrvaltError("urdf", std::string("The axis '") + element.attribute("xyz").value() + "' of the joint '" +
                                  joint.attribute("name").value() + "' is not a direction.");
}

// A size of a collision shape: a finite, non-negative number of metres that a float holds.
float read_size(const pugi::xml_node& shape, const char* attribute, const std::string& owner) {
    const auto found = shape.attribute(attribute);
    const std::string text = found.value();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const bool number = found && end != text.c_str() &&
                        text.find_first_not_of(" \t\n\r", static_cast<std::size_t>(end - text.c_str())) ==
                            std::string::npos;
    if (!number || !(value >= 0.0) || !std::isfinite(static_cast<float>(value))) {
        throw OrvaltError("urdf", std::string("The ") + shape.name() + " " + attribute + " '" + text + "' of " + owner +
                                      " is not a finite, non-negative length.");
    }
    return static_cast<float>(value);
}

// URDF and the obstacle shapes agree: a box by its full side lengths and a cylinder along its
// local z axis, both centred on their origin.
Box read_box(const pugi::xml_node& box, const std::string& owner) {
    const auto refuse = [&] {
        throw OrvaltError("urdf", std::string("The box size '") + box.attribute("size").value() + "' of " + owner +
                                      " is not three finite, non-negative lengths.");
    };
    if (!box.attribute("size")) {
        refuse();
    }
    std::array<double, 3> sides {};
    try {
        sides = read_three(box, "size", owner);
    } catch (const std::logic_error&) {  // a piece that is no number, or a text of blanks only
        refuse();
    }
    for (const double side : sides) {
        if (!(side >= 0.0) || !std::isfinite(static_cast<float>(side))) {
            refuse();
        }
    }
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
        auto start = std::filesystem::absolute(directory.empty() ? std::filesystem::path(".") : directory)
                         .lexically_normal();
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
                                  "', but no directory of that name holds the URDF file '" + urdf_file.string() +
                                  "'.");
}

ConvexVector read_mesh(const pugi::xml_node& mesh, const std::filesystem::path& urdf_file, const std::string& owner) {
    const std::string filename = mesh.attribute("filename").value();
    const auto path = mesh_path(filename, urdf_file, owner);
    auto parts = Convex::load_from_file(path, std::nullopt);
    if (parts.empty()) {
        throw OrvaltError("urdf", "The mesh file '" + path.string() + "' of " + owner + " holds no mesh.");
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
        convex.vertices.push_back({(i & 1 ? 0.5 : -0.5) * box.x, (i & 2 ? 0.5 : -0.5) * box.y,
                                   (i & 4 ? 0.5 : -0.5) * box.z});
    }
    convex.triangles = outward(convex.vertices, quads({{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                                       {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}}));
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

Obstacle link_obstacle(const pugi::xml_node& link, const std::filesystem::path& urdf_file) {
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
        return Obstacle(Sphere(0.01f), Frame::Identity(), "000000", 0.0f);
    }
    if (parts.size() == 1) {
        return std::visit([&](const auto& shape) { return Obstacle(shape, parts.front().origin, "000000", 0.0f); },
                          parts.front().shape);
    }
    return merged_obstacle(parts);
}

void read_chain_joint(CustomRobot& robot, std::size_t j, const pugi::xml_node& joint, const pugi::xml_node& link,
                      const std::filesystem::path& urdf_file) {
    const std::string name = joint.attribute("name").value();
    robot.joint_names[j] = name;
    robot.map_joints_to_dofs[j] = -1;
    for (std::size_t k = 0; k < robot.config_joint_names.size(); ++k) {
        if (robot.config_joint_names[k] == name) {
            robot.map_joints_to_dofs[j] = static_cast<std::int32_t>(k);
            robot.map_dofs_to_joints[k] = static_cast<std::int32_t>(j);
            break;
        }
    }
    robot.joint_types[j] = chain_joint_type(joint);

    robot.link_translations[j] = read_pose(joint.child("origin"), joint_text(joint));
    robot.joint_axes[j] = read_axis(joint, robot.joint_types[j]);

    Obstacle obstacle = link_obstacle(link, urdf_file);
    obstacle.robot = &robot;
    robot.link_obstacles[j + 1] = std::move(obstacle);
}

}  // namespace

std::shared_ptr<CustomRobot> CustomRobot::load_from_urdf_file(const std::filesystem::path& file,
                                                              const std::string& base_link,
                                                              const std::string& end_link) {
    // A directory opens as a stream but reads as a file of absurd size.
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        throw OrvaltError("file", "The URDF path '" + file.string() + "' is a directory, not a file.");
    }
    {
        std::ifstream stream(file);
        if (!stream.is_open()) {
            throw OrvaltError("file", "Could not find an object file at '" + file.string() + "'");
        }
    }
    pugi::xml_document document;
    const auto parsed = document.load_file(file.c_str());
    if (!parsed) {
        throw OrvaltError("urdf", "The URDF file '" + file.string() + "' is not valid XML: " + parsed.description() +
                                      " at offset " + std::to_string(parsed.offset) + ".");
    }
    const auto root = document.child("robot");

    const auto movable = root.select_nodes("./joint[@type!='fixed']");
    const std::size_t d = movable.size();
    const std::size_t count = count_chain(root, base_link, end_link);

    auto robot = std::make_shared<CustomRobot>(d, count);
    robot->name = root.attribute("name").value();
    robot->urdf_details = URDFDetails {file, base_link, end_link};

    std::size_t k = 0;
    for (const auto& selected : movable) {
        read_degree_of_freedom(*robot, k++, selected.node());
    }
    robot->set_speed(1.0);

    std::string current = end_link;
    std::size_t remaining = count;
    while (!current.empty() && current != base_link) {
        const auto link = find_link(root, current);
        const auto joint = find_joint_of(root, current);
        read_chain_joint(*robot, remaining - 1, joint, link, file);
        --remaining;
        current = parent_link(joint);
    }
    return robot;
}

}  // namespace orvalt::robots
