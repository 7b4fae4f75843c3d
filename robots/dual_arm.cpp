/*
 * Joins two arms into one robot whose joint vectors hold the left arm's values followed by the
 * right arm's. Limits are concatenated from the arms on request, while the forward calls split
 * their input at the left arm's joint count, stored at construction. The pair's base acts as a
 * mount that set_base hands to both arms as their parent frame. Construction renumbers the shared
 * arm objects and may rename them, so clone puts the name and ids back afterwards.
 */
#include <orvalt/robots/dual_arm.hpp>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

#include "robot_fields.hpp"
#include "robot_records.hpp"

namespace orvalt::robots {

namespace {

std::shared_ptr<RobotArm> checked(std::shared_ptr<RobotArm> arm, const char* side) {
    if (!arm) {
        throw OrvaltError("robot", std::string("The ") + side + " arm of a dual-arm robot is missing.");
    }
    return arm;
}

}  // namespace

// Members are initialized in the order the class declares them, so left_degrees_of_freedom has to
// be declared ahead of left: it reads left_arm, which is null once moved from.
DualArm::DualArm(std::shared_ptr<RobotArm> left_arm, std::shared_ptr<RobotArm> right_arm)
    : left_degrees_of_freedom(checked(left_arm, "left")->get_degrees_of_freedom()), left(std::move(left_arm)),
      right(checked(std::move(right_arm), "right")) {
    // One arm given twice would make the arm walk go round for ever.
    if (left == right) {
        throw OrvaltError("robot", "The two arms of a dual-arm robot must be different objects, but both are '" +
                                       left->name + "'.");
    }
    // A copy of one arm joined as the other is an arm of its own here.
    detail::RobotRecords::keep_identities_apart({left, right});
    model = "dual_arm";
    // The pair's name is composed before the suffixes go on: two arms called "a" give "DualArm: a
    // - a" and only then become "a (Left)" and "a (Right)".
    name = "DualArm: " + left->name + " - " + right->name;
    left->id = id;
    right->id = id + 1;
    if (left->name == right->name) {
        left->name += " (Left)";
        right->name += " (Right)";
    }
}

DualArm::~DualArm() {
    right.reset();
    left.reset();
}

std::shared_ptr<Robot> DualArm::clone() const {
    auto right_clone = std::static_pointer_cast<RobotArm>(right->clone());
    auto left_clone = std::static_pointer_cast<RobotArm>(left->clone());
    auto robot = std::make_shared<DualArm>(left_clone, right_clone);
    // Cloned arms may already carry suffixes, from which the constructor would compose "DualArm: a
    // (Left) - a (Right)", so the name is copied over its result.
    robot->name = name;
    robot->tags = tags;
    robot->model = model;
    robot->origin = origin;
    // The constructor numbers the arms afresh; a clone stands in for this robot, so it keeps
    // the numbers under which the collision world knows its arms.
    robot->id = id;
    left_clone->id = left->id;
    right_clone->id = right->id;
    return robot;
}

// Null starts the walk at the left arm, which leads to the right one; the right arm, or one that
// is not part of this robot, ends it with null.
std::shared_ptr<const RobotArm> DualArm::get_next_arm(const std::shared_ptr<const RobotArm>& arm) const {
    if (!arm) {
        return left;
    }
    if (arm == left) {
        return right;
    }
    return nullptr;
}

std::shared_ptr<RobotArm> DualArm::get_next_arm(const std::shared_ptr<RobotArm>& arm) {
    if (!arm) {
        return left;
    }
    if (arm == left) {
        return right;
    }
    return nullptr;
}

std::optional<double> DualArm::get_control_rate() const { return left->get_control_rate(); }

std::size_t DualArm::get_degrees_of_freedom() const {
    return left->get_degrees_of_freedom() + right->get_degrees_of_freedom();
}

std::vector<double> DualArm::get_position() const { return concat(left->get_position(), right->get_position()); }
std::vector<double> DualArm::get_min_position() const {
    return concat(left->get_min_position(), right->get_min_position());
}
std::vector<double> DualArm::get_max_position() const {
    return concat(left->get_max_position(), right->get_max_position());
}
std::vector<double> DualArm::get_max_velocity() const {
    return concat(left->get_max_velocity(), right->get_max_velocity());
}
std::vector<double> DualArm::get_max_acceleration() const {
    return concat(left->get_max_acceleration(), right->get_max_acceleration());
}
std::vector<double> DualArm::get_max_jerk() const { return concat(left->get_max_jerk(), right->get_max_jerk()); }

// With 6 joints on the left and 7 on the right, the right arm reads q[6] to q[12]. The offset is
// the stored count, so the left arm's number of joints must not change after construction.
void DualArm::forward_position(const double* q) {
    left->forward_position(q);
    right->forward_position(q + left_degrees_of_freedom);
}

void DualArm::forward_velocity(const double* q, const double* dq) {
    left->forward_velocity(q, dq);
    right->forward_velocity(q + left_degrees_of_freedom, dq + left_degrees_of_freedom);
}

void DualArm::forward_acceleration(const double* q, const double* dq, const double* ddq) {
    left->forward_acceleration(q, dq, ddq);
    const auto o = left_degrees_of_freedom;
    right->forward_acceleration(q + o, dq + o, ddq + o);
}

void DualArm::set_base(const Frame& base, const Frame& parent) {
    origin = base;
    detail::RobotRecords::stamp_base(*this);
    // The base is expressed in the parent frame, hence this order of the product. Each arm keeps
    // its own base and only gets a new parent.
    const Frame mount = parent * base;
    left->set_base(left->base(), mount);
    right->set_base(right->base(), mount);
}

void DualArm::set_speed(double speed) {
    left->set_speed(speed);
    right->set_speed(speed);
}

// The robot's own base is written as "origin" so that a saved robot loads back where it stood.
void DualArm::to_json(nlohmann::json& j) const {
    nlohmann::json left_json;
    nlohmann::json right_json;
    left->to_json(left_json);
    right->to_json(right_json);
    j["name"] = name;
    j["tags"] = tags;
    j["model"] = model;
    j["origin"] = origin;
    j["children"] = nlohmann::json::array({left_json, right_json});
}

void DualArm::from_json(const nlohmann::json& j) {
    if (!j.is_object()) {
        return;
    }
    read_identity(j, *this);
    // Without an "origin" the present base stays. The entries under "children" are not read here.
    if (j.contains("origin")) {
        set_base(read_field<Frame>(j, "origin"), Frame::Identity());
    }
}

}  // namespace orvalt::robots
