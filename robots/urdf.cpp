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
#include <system_error>
#include <vector>

#include <pugixml.hpp>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/custom_robot.hpp>

#include "urdf_reading.hpp"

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

namespace urdf_reading {

std::array<double, 3> read_three(const pugi::xml_node& node, const char* attribute, const std::string& owner) {
    const std::string text = node.attribute(attribute).value();
    const auto values = urdf::parse_vector(text);
    if (values.size() < 3) {
        throw OrvaltError("urdf", std::string("The ") + node.name() + " " + attribute + " '" + text + "' of " + owner +
                                      " holds fewer than three numbers.");
    }
    return {values[0], values[1], values[2]};
}

namespace {

// An origin with a value that is not finite would make every pose of the robot NaN.
std::array<double, 3> read_origin(const pugi::xml_node& origin, const char* attribute, const std::string& owner) {
    const auto values = read_three(origin, attribute, owner);
    if (!std::isfinite(values[0]) || !std::isfinite(values[1]) || !std::isfinite(values[2])) {
        throw OrvaltError("urdf", std::string("The origin ") + attribute + " '" + origin.attribute(attribute).value() +
                                      "' of " + owner + " is not finite.");
    }
    return values;
}

}  // namespace

Frame read_pose(const pugi::xml_node& origin, const std::string& owner) {
    const auto xyz = read_origin(origin, "xyz", owner);
    const auto rpy = read_origin(origin, "rpy", owner);
    return Frame::from_translation(xyz[0], xyz[1], xyz[2]) * Frame::Rz(rpy[2]) * Frame::Ry(rpy[1]) * Frame::Rx(rpy[0]);
}

}  // namespace urdf_reading

namespace {

using JointType = CustomRobot::JointType;
using urdf_reading::read_pose;
using urdf_reading::read_three;

pugi::xml_node find_joint_of(const pugi::xml_node& robot, const std::string& link) {
    for (const auto joint : robot.children("joint")) {
        const auto child = joint.child("child");
        if (child && child.attribute("link") && link == child.attribute("link").value()) {
            return joint;
        }
    }
    throw OrvaltError("urdf", "Could not find a joint with a child link named '" + link + "' in the URDF file.");
}

// The first link element of the name; an empty node when there is none.
pugi::xml_node link_named(const pugi::xml_node& robot, const std::string& name) {
    for (const auto link : robot.children("link")) {
        if (link.attribute("name") && name == link.attribute("name").value()) {
            return link;
        }
    }
    return {};
}

pugi::xml_node find_link(const pugi::xml_node& robot, const std::string& name) {
    if (const auto link = link_named(robot, name)) {
        return link;
    }
    throw OrvaltError("urdf", "Could not find the link named '" + name + "' in the URDF file.");
}

std::string parent_link(const pugi::xml_node& joint) { return joint.child("parent").attribute("link").value(); }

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
    if (text.empty() || end == text.c_str() ||
        text.find_first_not_of(" \t\n\r", end - text.c_str()) != std::string::npos) {
        throw OrvaltError("urdf", std::string("The limit '") + name + "' of the joint '" +
                                      joint.attribute("name").value() + "' is not a number: '" + text + "'.");
    }
    // strtod reads "nan" and "inf"; a limit that is not a number would poison every check.
    if (std::isnan(value)) {
        throw OrvaltError("urdf", std::string("The limit '") + name + "' of the joint '" +
                                      joint.attribute("name").value() + "' is not a number: '" + text + "'.");
    }
    return value;
}

// Velocity, acceleration and jerk limits bound a motion only when they are positive and finite.
// The defaults derive from a velocity checked here first, so only a given attribute can fail.
double read_rate_limit(const pugi::xml_node& joint, const char* name, double fallback) {
    const double value = read_limit(joint, name, fallback);
    if (!(value > 0.0) || !std::isfinite(value)) {
        throw OrvaltError("urdf", std::string("The limit '") + name + "' of the joint '" +
                                      joint.attribute("name").value() + "' must be a positive, finite number, not '" +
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

// A link on the chain without a collision geometry gets a small placeholder sphere.
Obstacle link_obstacle(const pugi::xml_node& link, const std::filesystem::path& urdf_file) {
    if (auto obstacle = urdf_reading::collision_obstacle(link, urdf_file)) {
        return std::move(*obstacle);
    }
    return Obstacle(Sphere(0.01f), Frame::Identity(), "000000", 0.0f);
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

// The base link's collisions make its obstacle as for any other link, so that other robots and
// the arm's own far links meet it as they meet a catalogue base. A file that names no base link
// element, or gives it no collision geometry, leaves the base without a shape.
void read_base_link(CustomRobot& robot, const pugi::xml_node& root, const std::string& base_link,
                    const std::filesystem::path& urdf_file) {
    const auto link = link_named(root, base_link);
    if (!link) {
        return;
    }
    if (auto obstacle = urdf_reading::collision_obstacle(link, urdf_file)) {
        obstacle->robot = &robot;
        robot.link_obstacles[0] = std::move(*obstacle);
    }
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
    read_base_link(*robot, root, base_link, file);
    return robot;
}

}  // namespace orvalt::robots
