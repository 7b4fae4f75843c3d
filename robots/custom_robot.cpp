/*
 * Computes the kinematics of an arm described by data: each joint has a fixed offset, an axis and
 * a type, and another arm may be mounted on the last link as its child. forward_position turns
 * joint values into joint_frames and link_frames and then goes on into the child; the TCP, the
 * Jacobian and joint_drive read those frames, so they describe the position last computed. Joint
 * values, limits and link indices of a chain list this robot's own part first, then the child's.
 * Inverse kinematics is left to a numeric solver that works on this robot.
 */
#include <orvalt/robots/custom_robot.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::robots {

namespace {

// Rodrigues' formula with the axis as stored: callers keep their axes unit length.
Eigen::Matrix3d rotation_about(const std::array<double, 3>& axis, double angle) {
    const Eigen::Vector3d k(axis[0], axis[1], axis[2]);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Eigen::Matrix3d cross;
    cross << 0.0, -k.z(), k.y(), k.z(), 0.0, -k.x(), -k.y(), k.x(), 0.0;
    // A quarter turn about {0, 0, 1} has c = 0 and s = 1, which leaves cross plus k * k^T and
    // takes the x axis to the y axis.
    return c * Eigen::Matrix3d::Identity() + s * cross + (1.0 - c) * k * k.transpose();
}

// The sizes are checked before the default position is allocated from them.
std::vector<double> checked_zeros(std::size_t degrees_of_freedom, std::size_t number_joints) {
    RobotArm::check_sizes(degrees_of_freedom, number_joints);
    return std::vector<double>(degrees_of_freedom, 0.0);
}

}  // namespace

// Leaves a robot whose position limits and nominal limits are all zero and whose link offsets are
// identities, to be filled in by the caller.
CustomRobot::CustomRobot(std::size_t degrees_of_freedom, std::size_t number_joints)
    : RobotArm(degrees_of_freedom, number_joints, checked_zeros(degrees_of_freedom, number_joints)) {
    model = "custom";
    min_position.assign(degrees_of_freedom, 0.0);
    max_position.assign(degrees_of_freedom, 0.0);
    nominal_max_velocity.assign(degrees_of_freedom, 0.0);
    nominal_max_acceleration.assign(degrees_of_freedom, 0.0);
    nominal_max_jerk.assign(degrees_of_freedom, 0.0);
    config_joint_names.assign(degrees_of_freedom, "");
    map_dofs_to_joints.assign(degrees_of_freedom, 0);

    link_translations.assign(number_joints + 1, Frame::Identity());
    // URDF's default axis: a joint whose axis is not set yet turns, where a zero axis would
    // scale its links instead of turning them.
    joint_axes.assign(number_joints, {1.0, 0.0, 0.0});
    joint_types.assign(number_joints, JointType::Revolute);
    joint_names.assign(number_joints, "");
    map_joints_to_dofs.assign(number_joints, 0);
    // Only equal counts allow a one-to-one mapping. Otherwise both maps stay at 0, which ties
    // every joint to the first degree of freedom until the caller sets them; -1 in a map means
    // that there is no counterpart.
    if (degrees_of_freedom == number_joints) {
        for (std::size_t i = 0; i < number_joints; ++i) {
            map_joints_to_dofs[i] = static_cast<std::int32_t>(i);
            map_dofs_to_joints[i] = static_cast<std::int32_t>(i);
        }
    }
    ik_type = static_cast<std::int32_t>(IKType::Numeric);
    numeric_ik = std::make_shared<kinematics::NumericIK>();
}

CustomRobot::CustomRobot(std::size_t degrees_of_freedom) : CustomRobot(degrees_of_freedom, degrees_of_freedom) {}

CustomRobot::~CustomRobot() {
    // Each robot that only the chain still holds gives up its own child before it goes, so no
    // destructor runs inside another.
    std::shared_ptr<RobotArm> next = std::move(child);
    // A use count above 1 means that someone else still needs this robot and the chain behind it,
    // so the walk stops there and only drops its own reference.
    while (next && next.use_count() == 1) {
        auto* custom = dynamic_cast<CustomRobot*>(next.get());
        if (custom == nullptr) {
            break;
        }
        std::shared_ptr<RobotArm> after = std::move(custom->child);
        // The assignment destroys the robot held so far, whose child has just been moved out. In a
        // chain A, B, C, the destructor of A thus frees B and then C, one after the other.
        next = std::move(after);
    }
}

// Mounts the arm, or removes the current child when given null. All checks come before the
// assignment, so a throw leaves the former child in place.
void CustomRobot::set_child(std::shared_ptr<RobotArm> arm) {
    // Walked without recursion: the chain may come from a caller that linked it by hand.
    constexpr auto supported = static_cast<std::size_t>(kinematics::max_degrees_of_freedom);
    std::size_t joined = degrees_of_freedom;
    for (const RobotArm* link = arm.get(); link != nullptr;) {
        if (link == this) {
            throw OrvaltError("robot", "The robot '" + name + "' cannot be a child of itself.");
        }
        const auto* custom = dynamic_cast<const CustomRobot*>(link);
        // A custom robot counts only its own field because the walk visits its child next; for
        // another kind of arm the getter gives the full count and the walk ends there. A linear
        // axis with 1 and an arm with 6 join to 7.
        joined += custom != nullptr ? link->degrees_of_freedom : link->get_degrees_of_freedom();
        if (joined > supported) {
            throw OrvaltError("robot", "The robot '" + name + "' with the child robots mounted on it would have " +
                                           (custom != nullptr && custom->child ? "at least " : "") +
                                           std::to_string(joined) + " degrees of freedom, more than the " +
                                           std::to_string(supported) + " supported.");
        }
        link = custom != nullptr ? custom->child.get() : nullptr;
    }
    child = std::move(arm);
}

std::optional<std::array<double, 3>> CustomRobot::unit_axis(const std::array<double, 3>& axis) {
    if (!std::isfinite(axis[0]) || !std::isfinite(axis[1]) || !std::isfinite(axis[2])) {
        return std::nullopt;
    }
    const double largest = std::max({std::abs(axis[0]), std::abs(axis[1]), std::abs(axis[2])});
    if (largest == 0.0) {
        return std::nullopt;
    }
    // Scaled by the largest component first, so that the norm of a huge axis does not overflow.
    std::array<double, 3> unit {axis[0] / largest, axis[1] / largest, axis[2] / largest};
    const double norm = std::sqrt(unit[0] * unit[0] + unit[1] * unit[1] + unit[2] * unit[2]);
    for (double& value : unit) {
        value /= norm;
    }
    return unit;
}

std::shared_ptr<Robot> CustomRobot::clone() const { return std::make_shared<CustomRobot>(*this); }

// Compares the stored values exactly, without a tolerance, and goes down the chain: both robots
// need a child or neither. The child's flange_to_tcp is compared as well, since the TCP of the
// whole chain depends on it.
bool CustomRobot::same_kinematics(const RobotArm& other) const {
    const auto* custom = dynamic_cast<const CustomRobot*>(&other);
    if (custom == nullptr || !RobotArm::same_kinematics(other) || link_translations != custom->link_translations ||
        joint_axes != custom->joint_axes || joint_types != custom->joint_types ||
        map_joints_to_dofs != custom->map_joints_to_dofs || map_dofs_to_joints != custom->map_dofs_to_joints ||
        !child != !custom->child) {
        return false;
    }
    return !child || (child->same_kinematics(*custom->child) && child->flange_to_tcp == custom->child->flange_to_tcp);
}

// Spreads this robot's degrees of freedom over its joints, with 0 for a joint that none drives:
// the map {0, -1, 1} turns q = {0.5, 0.7} into {0.5, 0, 0.7}. The child's values are not included.
std::vector<double> CustomRobot::filter_relevant_config(const double* q) const {
    std::vector<double> config(number_joints, 0.0);
    for (std::size_t j = 0; j < number_joints; ++j) {
        const auto m = map_joints_to_dofs[j];
        if (m >= 0) {
            config[j] = q[m];
        }
    }
    return config;
}

// Counts the whole chain, whereas the field degrees_of_freedom holds this robot's share only;
// offsets into q must use the field.
std::size_t CustomRobot::get_degrees_of_freedom() const {
    return degrees_of_freedom + (child ? child->get_degrees_of_freedom() : 0);
}

// Appends what the child's getter returns to this robot's own values. The order must match
// forward_position, which hands the child the part of q after this robot's degrees of freedom.
std::vector<double> CustomRobot::with_child(const std::vector<double>& own,
                                            std::vector<double> (RobotArm::*getter)() const) const {
    if (!child) {
        return own;
    }
    std::vector<double> values = own;
    const auto extra = ((*child).*getter)();
    values.insert(values.end(), extra.begin(), extra.end());
    return values;
}

std::vector<double> CustomRobot::get_position() const { return with_child(position, &RobotArm::get_position); }
std::vector<double> CustomRobot::get_min_position() const {
    return with_child(min_position, &RobotArm::get_min_position);
}
std::vector<double> CustomRobot::get_max_position() const {
    return with_child(max_position, &RobotArm::get_max_position);
}
std::vector<double> CustomRobot::get_max_velocity() const {
    return with_child(max_velocity, &RobotArm::get_max_velocity);
}
std::vector<double> CustomRobot::get_max_acceleration() const {
    return with_child(max_acceleration, &RobotArm::get_max_acceleration);
}
std::vector<double> CustomRobot::get_max_jerk() const { return with_child(max_jerk, &RobotArm::get_max_jerk); }

std::size_t CustomRobot::chain_joints() const { return number_joints + (child ? child->chain_joints() : 0); }

// The joint must be below chain_joints(): an index past this robot's own joints is passed to the
// child without checking that there is one.
RobotArm::JointDrive CustomRobot::joint_drive(std::size_t joint) const {
    const std::size_t n = number_joints;
    if (joint >= n) {
        // The child's joints follow, its degrees of freedom and links after ours.
        auto drive = child->joint_drive(joint - n);
        // A negative dof marks a joint that nothing drives and must not be shifted into a valid
        // index. With one joint and one degree of freedom here, a child's drive with dof 0 and
        // first_link 1 comes back as dof 1 and first_link 3.
        if (drive.dof >= 0) {
            drive.dof += static_cast<std::int32_t>(degrees_of_freedom);
        }
        drive.first_link += n + 1;
        return drive;
    }
    const std::int32_t dof = map_joints_to_dofs[joint];
    const Eigen::Vector3d point = joint_frames[joint].translation();
    switch (joint_types[joint]) {
    case JointType::Revolute:
    case JointType::Continuous: {
        // An axis that is not a unit vector makes no rotation, and its motion no turn.
        const auto& a = joint_axes[joint];
        const bool unit = std::abs(Eigen::Vector3d(a[0], a[1], a[2]).norm() - 1.0) < 1e-9;
        return {dof, unit ? 0.0 : std::numeric_limits<double>::quiet_NaN(), point, joint + 1};
    }
    case JointType::Prismatic: {
        const auto& a = joint_axes[joint];
        // forward_position multiplies the axis by the joint value without normalising it, so the
        // axis length is the distance travelled per unit: {0, 0, 2} moves the links by 2.
        return {dof, Eigen::Vector3d(a[0], a[1], a[2]).norm(), point, joint + 1};
    }
    default:
        return {-1, 0.0, point, joint + 1};
    }
}

// Rotations and translations are composed directly into the link storage: no temporaries.
void CustomRobot::forward_position(const double* q) {
    const std::size_t n = number_joints;
    for (std::size_t i = 0; i < n; ++i) {
        const auto m = map_joints_to_dofs[i];
        const double value = m >= 0 ? q[m] : 0.0;
        const Frame& parent = link_frames[i];
        const Frame& offset = link_translations[i];
        Frame& joint = joint_frames[i];
        // noalias is sound here because the result is stored in a different frame from both
        // operands. The parent's translation is added in a separate step for the same reason, to
        // keep the product free of a temporary.
        joint.linear().noalias() = parent.linear() * offset.linear();
        joint.translation().noalias() = parent.linear() * offset.translation();
        joint.translation() += parent.translation();

        Frame& link = link_frames[i + 1];
        const auto& a = joint_axes[i];
        switch (joint_types[i]) {
        case JointType::Revolute:
        case JointType::Continuous:
            link.linear().noalias() = joint.linear() * rotation_about(a, value);
            link.translation() = joint.translation();
            break;
        case JointType::Prismatic:
            link.linear() = joint.linear();
            // The shift follows the axis as seen from the joint frame, and the orientation stays
            // the joint's: the axis {0, 0, 1} with the value 0.2 moves the link 0.2 along the
            // joint's z axis.
            link.translation().noalias() = joint.linear() * (Eigen::Vector3d(a[0], a[1], a[2]) * value);
            link.translation() += joint.translation();
            break;
        default:
            link = joint;
        }
    }
    // The two frames after the last link belong to the flange and the TCP; for_link_obstacle
    // reports the end effector and the item under the same two indices.
    link_frames[n + 1] = link_frames[n];
    link_frames[n + 2] = link_frames[n] * flange_to_tcp;
    if (child) {
        // The child's base has to be placed before its own pass, which reads it as the first
        // parent. The child sits on the last link itself, so this robot's flange_to_tcp has no
        // effect on it.
        child->link_frames[0] = link_frames[n];
        child->forward_position(q + degrees_of_freedom);
    }
}

void CustomRobot::forward_velocity(const double*, const double*) {
    throw OrvaltError("robot", "The forward velocity calculation is currently not implemented for custom robots.");
}

void CustomRobot::forward_acceleration(const double*, const double*, const double*) {
    throw OrvaltError("robot", "The forward velocity calculation is currently not implemented for custom robots.");
}

void CustomRobot::set_speed(double speed) {
    RobotArm::set_speed(speed);
    if (child) {
        child->set_speed(speed);
    }
}

void CustomRobot::to_json(nlohmann::json& j) const {
    RobotArm::to_json(j);
    if (urdf_details) {
        // Absolute, so that the object loads back whatever base directory the reader is given.
        j["file_path"] = std::filesystem::absolute(urdf_details->file).string();
        j["base_link_name"] = urdf_details->base_link;
        j["end_link_names"] = std::vector<std::string> {urdf_details->end_link};
    }
    if (child) {
        nlohmann::json child_json;
        child->to_json(child_json);
        // Set after the base class has written its fields, so this type replaces one written
        // there.
        j["type"] = "linear_axis";
        j["children"] = nlohmann::json::array({child_json});
    }
}

// Calls fn with indices that get_link_frame understands. With one joint here, the child's link 0
// is reported as 2.
void CustomRobot::for_link_obstacle(const std::function<void(std::size_t, const Obstacle&)>& fn) const {
    const std::size_t n = number_joints;
    for (std::size_t i = 0; i <= n && i < link_obstacles.size(); ++i) {
        fn(i, link_obstacles[i]);
    }
    if (child) {
        child->for_link_obstacle([&](std::size_t i, const Obstacle& obstacle) { fn(i + n + 1, obstacle); });
        // With a child mounted, the indices n + 1 and n + 2 belong to its links, so this robot's
        // own end effector and item are not reported.
        return;
    }
    if (end_effector_obstacle) {
        fn(n + 1, *end_effector_obstacle);
    }
    if (item_obstacle) {
        fn(n + 2, *item_obstacle);
    }
}

const Frame& CustomRobot::get_link_frame(std::size_t index) const {
    // While a child is mounted, this robot's own flange and TCP frames cannot be reached by index:
    // with one joint, index 3 is the child's frame 1.
    if (child && index >= number_joints + 1) {
        return child->get_link_frame(index - number_joints - 1);
    }
    return RobotArm::get_link_frame(index);
}

Frame CustomRobot::tcp_position() const { return child ? child->tcp_position() : link_frames.back(); }
Twist CustomRobot::tcp_velocity() const { return child ? child->tcp_velocity() : link_velocities.back(); }
Twist CustomRobot::tcp_acceleration() const { return child ? child->tcp_acceleration() : link_accelerations.back(); }

// Builds one column per degree of freedom, with the linear part in the upper three rows and the
// angular part in the lower three. The frames must come from a forward_position call for the
// position of interest.
kinematics::Jacobian CustomRobot::calculate_jacobian() const {
    const std::size_t child_dofs = child ? child->get_degrees_of_freedom() : 0;
    const std::size_t columns = degrees_of_freedom + child_dofs;
    // Checked again although set_child limits the chain, because children can also be linked
    // without it.
    if (columns > static_cast<std::size_t>(kinematics::max_degrees_of_freedom)) {
        throw OrvaltError("robot", "The Jacobian supports at most " +
                                       std::to_string(kinematics::max_degrees_of_freedom) +
                                       " degrees of freedom, not " + std::to_string(columns) + ".");
    }
    // This is the TCP of the outermost child, so this robot's columns include the reach of
    // everything mounted on it.
    const Eigen::Vector3d p = tcp_position().translation();
    kinematics::Jacobian jacobian = kinematics::Jacobian::Zero(6, static_cast<Eigen::Index>(columns));
    for (std::size_t k = 0; k < degrees_of_freedom; ++k) {
        const auto j = map_dofs_to_joints[k];
        if (j < 0) {
            continue;
        }
        const auto& frame = joint_frames[static_cast<std::size_t>(j)];
        const auto& a = joint_axes[static_cast<std::size_t>(j)];
        const Eigen::Vector3d z = frame.linear() * Eigen::Vector3d(a[0], a[1], a[2]);
        const auto column = static_cast<Eigen::Index>(k);
        switch (joint_types[static_cast<std::size_t>(j)]) {
        case JointType::Revolute:
        case JointType::Continuous:
            // A joint at the origin turning about z, with the TCP at (0.5, 0, 0), gets the linear
            // part (0, 0.5, 0). A column without a moving joint keeps the zeros it started with.
            jacobian.col(column).head<3>() = z.cross(p - frame.translation());
            jacobian.col(column).tail<3>() = z;
            break;
        case JointType::Prismatic:
            jacobian.col(column).head<3>() = z;
            break;
        default:
            break;
        }
    }
    if (child) {
        // The child's columns need no transformation: its frames start from this robot's last link
        // and its TCP is the same point.
        jacobian.rightCols(static_cast<Eigen::Index>(child_dofs)) = child->calculate_jacobian();
    }
    return jacobian;
}

kinematics::Result CustomRobot::_inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                                    const kinematics::DistanceFunction&) {
    // The limits cover the whole chain, as the solver works on this robot together with its
    // children. The distance function is not used.
    return numeric_ik->solve(this, target, reference, true, get_min_position(), get_max_position());
}

kinematics::Result CustomRobot::_inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                                    const kinematics::DistanceFunction&,
                                                    const kinematics::CheckFunction& check) {
    return numeric_ik->solve(this, target, reference, true, get_min_position(), get_max_position(), check);
}

}  // namespace orvalt::robots
