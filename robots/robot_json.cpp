/*
 * Writes arms to JSON and builds robots from it. Loading picks a robot by its "model": a custom
 * arm from a URDF file, a pair of separately loaded arms, or an entry of the catalogue. The JSON
 * fields are then laid over that robot, so absent keys keep what it started with. Custom linear
 * axes may carry a further robot, which makes loading recursive, and the depth is limited
 * beforehand.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/model_registry.hpp>
#include <orvalt/robots/robot.hpp>

#include "robot_fields.hpp"

namespace orvalt {

void RobotArm::to_json(nlohmann::json& j) const {
    Element::to_json(j, *this);
    j["class"] = "robot";
    j["degrees_of_freedom"] = degrees_of_freedom;
    j["model"] = model;
    j["joint_position"] = position;
    j["min_position"] = min_position;
    j["max_position"] = max_position;
    j["max_velocity"] = max_velocity;
    j["max_acceleration"] = max_acceleration;
    j["max_jerk"] = max_jerk;
    j["base"] = origin;
    j["flange_to_tcp"] = flange_to_tcp;
    // An absent obstacle leaves out its key rather than writing null, so reading it back does not
    // try to parse one.
    if (end_effector_obstacle) {
        j["end_effector_obstacle"] = *end_effector_obstacle;
    }
    if (item_obstacle) {
        j["item_obstacle"] = *item_obstacle;
    }
}

namespace {

// Joint vectors from a file must fit the arm they are read into; a wrong length would be read
// out of bounds by the kinematics and the trajectory generator later on.
std::vector<double> read_joint_vector(const nlohmann::json& j, const char* key, std::size_t degrees_of_freedom) {
    auto values = robots::read_field<std::vector<double>>(j, key);
    if (values.size() != degrees_of_freedom) {
        throw OrvaltError("robot", std::string("The robot's \"") + key + "\" [" + join(values, 4) + "] has " +
                                       std::to_string(values.size()) + " values, but the robot has " +
                                       std::to_string(degrees_of_freedom) + " degrees of freedom.");
    }
    return values;
}

}  // namespace

// Anything but an object is ignored without an error. Fields are applied one after another, so
// when a later key throws, the earlier ones have already been changed.
void RobotArm::from_json(const nlohmann::json& j) {
    if (!j.is_object()) {
        return;
    }
    robots::read_identity(j, *this);
    const std::pair<const char*, std::vector<double>*> limits[] = {
        {"min_position", &min_position},         {"max_position", &max_position}, {"max_velocity", &max_velocity},
        {"max_acceleration", &max_acceleration}, {"max_jerk", &max_jerk},
    };
    for (const auto& [key, field] : limits) {
        if (j.contains(key)) {
            *field = read_joint_vector(j, key, degrees_of_freedom);
        }
    }
    // "origin" wins where both keys are given; to_json writes "base". The identity parent makes
    // the frame count as absolute at this point.
    if (j.contains("origin")) {
        set_base(robots::read_field<Frame>(j, "origin"), Frame::Identity());
    } else if (j.contains("base")) {
        set_base(robots::read_field<Frame>(j, "base"), Frame::Identity());
    }
    if (j.contains("flange_to_tcp")) {
        set_flange_to_tcp(robots::read_field<Frame>(j, "flange_to_tcp"));
    }
    if (j.contains("end_effector_obstacle")) {
        set_end_effector(robots::read_field<Obstacle>(j, "end_effector_obstacle"));
    }
    if (j.contains("item_obstacle")) {
        set_item(robots::read_field<Obstacle>(j, "item_obstacle"));
    }
    if (j.contains("joint_position")) {
        position = read_joint_vector(j, "joint_position", degrees_of_freedom);
    }
}

namespace {

// The ids a caller could have meant follow the message: a first guess ("ur10e") is rarely exact.
[[noreturn]] void throw_unknown_model(const std::string& id, bool with_dual_arms) {
    auto ids = robots::arm_model_ids();
    if (with_dual_arms) {
        const auto dual_arms = robots::dual_arm_model_ids();
        ids.insert(ids.end(), dual_arms.begin(), dual_arms.end());
        std::sort(ids.begin(), ids.end());
    }
    std::string valid;
    for (const auto& name : ids) {
        valid += (valid.empty() ? "" : ", ") + name;
    }
    throw OrvaltLoadProjectError("Unknown robot model '" + id + "'. Valid models: " + valid + ".");
}

//! The catalogue arm of the id; an unknown id is refused listing the arms, and the dual arms too
//! where the caller could have made one.
std::shared_ptr<RobotArm> make_arm_model(const std::string& id, bool dual_arms_allowed) {
    const auto factory = robots::find_arm_model(id);
    if (!factory) {
        throw_unknown_model(id, dual_arms_allowed);
    }
    return factory();
}

}  // namespace

std::shared_ptr<RobotArm> RobotArm::from_model(const std::string& id) { return make_arm_model(id, false); }

// Dual arms are looked up first, and any other id falls through to the arms. RobotArm::from_model
// refuses a dual arm id instead, since it has to return a single arm.
std::shared_ptr<Robot> Robot::from_model(const std::string& id) {
    if (const auto factory = robots::find_dual_arm_model(id)) {
        return factory();
    }
    return make_arm_model(id, true);
}

namespace {

// Unlike in from_json, the model is required here: without it there is no robot to lay the fields
// over.
std::string model_of(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("model")) {
        throw OrvaltLoadProjectError("No model name given for robot.");
    }
    return robots::read_field<std::string>(j, "model");
}

// The result refers into j, so j must outlive it.
const nlohmann::json& two_children(const nlohmann::json& j) {
    if (!j.contains("children")) {
        throw OrvaltLoadProjectError("The dual arm robot does not have two child robots.");
    }
    const auto& children = j.at("children");
    if (!(children.is_array() || children.is_object()) || children.size() != 2) {
        throw OrvaltLoadProjectError("The dual arm robot does not have two child robots.");
    }
    return children;
}

// The null default makes a missing key, like one that is not a string, compare as unequal instead
// of throwing. Only a custom robot of type "linear_axis" with a child counts.
bool carries_child(const nlohmann::json& j) {
    const nlohmann::json none;
    if (!j.is_object() || j.value("model", none) != "custom" || j.value("type", none) != "linear_axis") {
        return false;
    }
    const auto children = j.find("children");
    return children != j.end() && (children->is_array() || children->is_object()) && !children->empty();
}

// Every robot of a chain has a degree of freedom at least, so a chain nested deeper than the
// degrees of freedom a robot may have is refused before its robots are read one inside another.
void check_nesting(const nlohmann::json& j) {
    constexpr auto supported = static_cast<std::size_t>(kinematics::max_degrees_of_freedom);
    std::size_t robots = 1;
    for (const nlohmann::json* level = &j; carries_child(*level); level = &level->at("children").front()) {
        if (++robots > supported) {
            throw OrvaltLoadProjectError("The custom robot carries a chain of more than " + std::to_string(supported) +
                                         " robots, more than the " + std::to_string(supported) +
                                         " degrees of freedom supported.");
        }
    }
}

std::shared_ptr<RobotArm> load_custom(const nlohmann::json& j, const std::filesystem::path& base_dir) {
    check_nesting(j);
    // A relative path is resolved against base_dir, while an absolute one replaces it entirely.
    const auto file = base_dir / robots::read_field<std::string>(j, "file_path");
    const auto base_link =
        j.contains("base_link_name") ? robots::read_field<std::string>(j, "base_link_name") : "base_link";
    const auto end_links = j.contains("end_link_names")
                               ? robots::read_field<std::vector<std::string>>(j, "end_link_names")
                               : std::vector<std::string> {"flange"};
    if (end_links.empty()) {
        throw OrvaltLoadProjectError("End link names for custom robot are empty.");
    }
    // Only the first end link is used; further names are accepted and ignored.
    auto robot = robots::CustomRobot::load_from_urdf_file(file, base_link, end_links.front());
    // Applied after the URDF is loaded, so values in the JSON take precedence over those from the
    // file.
    robot->from_json(j);

    const auto type = j.contains("type") ? robots::read_field<std::string>(j, "type") : std::string {};
    if (const auto children = j.find("children"); type == "linear_axis" && children != j.end() && !children->empty()) {
        // The child goes through the full loader, so it may be a catalogue arm or another custom
        // robot.
        robot->set_child(RobotArm::load_from_json(children->at(0), base_dir));
    }
    return robot;
}

}  // namespace

// Yields a single arm only, so a dual arm id ends in the unknown model error.
std::shared_ptr<RobotArm> RobotArm::load_from_json(const nlohmann::json& j, const std::filesystem::path& base_dir) {
    const auto id = model_of(j);
    if (id == "custom") {
        return load_custom(j, base_dir);
    }
    auto arm = RobotArm::from_model(id);
    arm->from_json(j);
    return arm;
}

std::shared_ptr<Robot> Robot::load_from_json(const nlohmann::json& j, const std::filesystem::path& base_dir) {
    const auto id = model_of(j);
    if (id == "custom") {
        return RobotArm::load_from_json(j, base_dir);
    }
    // Each child is loaded as a robot of its own here and therefore needs its own "model".
    if (id == "dual_arm") {
        const auto& children = two_children(j);
        auto left = RobotArm::load_from_json(children.at(0), base_dir);
        auto right = RobotArm::load_from_json(children.at(1), base_dir);
        auto robot = std::make_shared<robots::DualArm>(left, right);
        robot->from_json(j);
        return robot;
    }
    // The factory already builds both arms, so the children only override their values and may
    // omit "model". The robot's own fields are read last, on top of the children's.
    if (const auto factory = robots::find_dual_arm_model(id)) {
        const auto& children = two_children(j);
        auto robot = factory();
        robot->left->from_json(children.at(0));
        robot->right->from_json(children.at(1));
        robot->from_json(j);
        return robot;
    }
    auto arm = make_arm_model(id, true);
    arm->from_json(j);
    return arm;
}

}  // namespace orvalt
