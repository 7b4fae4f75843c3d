/*
 * Keeps the state of a serial arm: its limits, frames, tool, obstacles and base, and the rules for
 * copying them between an arm and its clones. Sizes are checked once at construction and the
 * buffers follow from them. Forward kinematics fill the link buffers, whose first frame is the
 * base and whose last is the tool centre point. Revision numbers tell which of two copies holds
 * the newer tool, and obstacles that point back at their arm are redirected after each copy.
 */
#include <orvalt/robots/robot.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>

#include "robot_records.hpp"

namespace orvalt {

// The parent frame is ignored, as there are no link frames to place at this level. The new
// revision marks the base as changed even if the frame is equal to the old one.
void Robot::set_base(const Frame& base, const Frame&) {
    origin = base;
    base_revision = detail::RobotRecords::next_revision();
}

// Both counts may equal their maximum; only a larger one is refused.
void RobotArm::check_sizes(std::size_t degrees_of_freedom, std::size_t number_joints) {
    if (degrees_of_freedom == 0 || number_joints == 0) {
        throw OrvaltError("robot", "The robot's degrees of freedom must to greater than 0.");
    }
    // The kinematics hold a Jacobian column per degree of freedom in fixed storage.
    if (degrees_of_freedom > static_cast<std::size_t>(kinematics::max_degrees_of_freedom)) {
        throw OrvaltError("robot", "The robot has " + std::to_string(degrees_of_freedom) +
                                       " degrees of freedom, more than the " +
                                       std::to_string(kinematics::max_degrees_of_freedom) + " supported.");
    }
    if (number_joints > max_number_joints) {
        throw OrvaltError("robot", "The robot has " + std::to_string(number_joints) + " joints, more than the " +
                                       std::to_string(max_number_joints) + " supported.");
    }
}

// For six joints this gives 6 joint frames, 7 link obstacles and 9 entries in each link buffer.
RobotArm::RobotArm(std::size_t degrees_of_freedom, std::size_t number_joints,
                   const std::vector<double>& default_position)
    : degrees_of_freedom(degrees_of_freedom), number_joints(number_joints), default_position(default_position),
      position(default_position), identity(detail::RobotRecords::next_identity()),
      order_stamp(detail::RobotRecords::next_revision()) {
    // Checked before the buffers are sized, so an excessive count never reaches the allocations.
    check_sizes(degrees_of_freedom, number_joints);
    single_arm = true;
    joint_frames.resize(number_joints);
    link_obstacles.resize(number_joints + 1);
    link_frames.resize(number_joints + 3);
    link_velocities.resize(number_joints + 3);
    link_accelerations.resize(number_joints + 3);
    max_velocity.assign(degrees_of_freedom, 0.0);
    max_acceleration.assign(degrees_of_freedom, 0.0);
    max_jerk.assign(degrees_of_freedom, 0.0);
    // Has to follow the resize of link_frames, because it writes element 0.
    RobotArm::set_base(Frame::Identity(), Frame::Identity());
}

RobotArm::RobotArm(std::size_t degrees_of_freedom, const std::vector<double>& default_position)
    : RobotArm(degrees_of_freedom, degrees_of_freedom, default_position) {}

// The copy shares the source's identity but draws its own order_stamp. Its enable_shared_from_this
// base starts empty, so get_next_arm(nullptr) throws until a shared_ptr owns the copy. Members are
// listed by hand: one left out would be default-initialized without an error.
RobotArm::RobotArm(const RobotArm& other)
    : Robot(other), std::enable_shared_from_this<RobotArm>(), ik_type(other.ik_type),
      flange_to_tcp(other.flange_to_tcp), end_effector_obstacle(other.end_effector_obstacle),
      item_obstacle(other.item_obstacle), nominal_max_velocity(other.nominal_max_velocity),
      nominal_max_acceleration(other.nominal_max_acceleration), nominal_max_jerk(other.nominal_max_jerk),
      degrees_of_freedom(other.degrees_of_freedom), number_joints(other.number_joints),
      default_position(other.default_position), position(other.position), control_rate(other.control_rate),
      link_obstacles(other.link_obstacles), min_position(other.min_position), max_position(other.max_position),
      max_velocity(other.max_velocity), max_acceleration(other.max_acceleration), max_jerk(other.max_jerk),
      joint_frames(other.joint_frames), link_frames(other.link_frames), link_velocities(other.link_velocities),
      link_accelerations(other.link_accelerations), attachments_revision(other.attachments_revision),
      tool_revisions(other.tool_revisions), identity(other.identity),
      order_stamp(detail::RobotRecords::next_revision()), taken_limits(other.taken_limits) {
    // The obstacles were copied with their robot pointers, which may still name the source.
    adopt_link_obstacles(other);
}

// The arm keeps its own identity: it is still the arm the collision worlds hold.
RobotArm& RobotArm::operator=(const RobotArm& other) {
    if (this == &other) {
        return *this;
    }
    // From here on, identity and order_stamp are the members left untouched on purpose; a new
    // member has to be added here as well as in the copy constructor.
    Robot::operator=(other);
    ik_type = other.ik_type;
    flange_to_tcp = other.flange_to_tcp;
    end_effector_obstacle = other.end_effector_obstacle;
    item_obstacle = other.item_obstacle;
    attachments_revision = other.attachments_revision;
    tool_revisions = other.tool_revisions;
    nominal_max_velocity = other.nominal_max_velocity;
    nominal_max_acceleration = other.nominal_max_acceleration;
    nominal_max_jerk = other.nominal_max_jerk;
    degrees_of_freedom = other.degrees_of_freedom;
    number_joints = other.number_joints;
    default_position = other.default_position;
    position = other.position;
    control_rate = other.control_rate;
    link_obstacles = other.link_obstacles;
    min_position = other.min_position;
    max_position = other.max_position;
    max_velocity = other.max_velocity;
    max_acceleration = other.max_acceleration;
    max_jerk = other.max_jerk;
    joint_frames = other.joint_frames;
    link_frames = other.link_frames;
    link_velocities = other.link_velocities;
    link_accelerations = other.link_accelerations;
    taken_limits = other.taken_limits;
    adopt_link_obstacles(other);
    return *this;
}

// Goes by the model name and the two counts; joint frames are not compared.
bool RobotArm::same_kinematics(const RobotArm& other) const {
    return model == other.model && number_joints == other.number_joints &&
           get_degrees_of_freedom() == other.get_degrees_of_freedom();
}

// Comparing link_frames[0] as well as origin tells apart two arms that have the same base under
// different parents.
bool RobotArm::same_geometry(const RobotArm& other) const {
    if (!same_kinematics(other) || !(flange_to_tcp == other.flange_to_tcp) || !(origin == other.origin) ||
        !(link_frames.at(0) == other.link_frames.at(0))) {
        return false;
    }
    // The pointers refer to the arm's own obstacles, so they must not be kept beyond this call.
    std::vector<std::pair<std::size_t, const Obstacle*>> links;
    for_link_obstacle([&](std::size_t index, const Obstacle& obstacle) { links.emplace_back(index, &obstacle); });
    std::size_t k = 0;
    bool same = true;
    // Walks both lists in step. With six degrees of freedom, an arm with only an end effector and
    // one with only an item both visit 8 obstacles, but the last index is 7 for one and 8 for the
    // other, so they differ.
    other.for_link_obstacle([&](std::size_t index, const Obstacle& obstacle) {
        same = same && k < links.size() && links[k].first == index && *links[k].second == obstacle;
        ++k;
    });
    // Catches the case where the other arm has fewer obstacles and each of them matched.
    return same && k == links.size();
}

// Merges tool by tool: slot 0 is flange_to_tcp, 1 the end effector, 2 the item. With own revisions
// 5, 9, 2 and source revisions 7, 3, 2, only flange_to_tcp is taken and the result is 7, 9, 2. On
// equal revisions the arm keeps its own value.
void RobotArm::take_newer_tools(const RobotArm& source) {
    if (source.tool_revisions[0] > tool_revisions[0]) {
        flange_to_tcp = source.flange_to_tcp;
    }
    if (source.tool_revisions[1] > tool_revisions[1]) {
        end_effector_obstacle = source.end_effector_obstacle;
    }
    if (source.tool_revisions[2] > tool_revisions[2]) {
        item_obstacle = source.item_obstacle;
    }
    // Must come after the three comparisons, which would find nothing newer once the revisions
    // were raised.
    for (std::size_t k = 0; k < tool_revisions.size(); ++k) {
        tool_revisions[k] = std::max(tool_revisions[k], source.tool_revisions[k]);
    }
    attachments_revision = std::max(attachments_revision, source.attachments_revision);
    adopt_link_obstacles(source);
}

// True if each tool is newer than the other arm's, or equal to it under the same revision. An
// older revision fails even where the values are equal.
bool RobotArm::keeps_tools_of(const RobotArm& other) const {
    // Under one revision, the tool was the same when one was copied from the other.
    const auto kept = [&](std::size_t k, bool same) {
        return tool_revisions[k] > other.tool_revisions[k] || (tool_revisions[k] == other.tool_revisions[k] && same);
    };
    return kept(0, flange_to_tcp == other.flange_to_tcp) &&
           kept(1, end_effector_obstacle == other.end_effector_obstacle) &&
           kept(2, item_obstacle == other.item_obstacle);
}

// Every motion plans with a clone of its robot and may outlive the original, so obstacles
// must not keep pointing at the arm they were copied from.
void RobotArm::adopt_link_obstacles(const RobotArm& source) {
    const Robot* old_owner = &source;
    // An obstacle with no robot, or attached to a different one, keeps its pointer.
    const auto adopt = [&](Obstacle& obstacle) {
        if (obstacle.robot == old_owner) {
            obstacle.robot = this;
        }
    };
    for (auto& obstacle : link_obstacles) {
        adopt(obstacle);
    }
    if (end_effector_obstacle) {
        adopt(*end_effector_obstacle);
    }
    if (item_obstacle) {
        adopt(*item_obstacle);
    }
}

// Works as an iterator: null asks for the first arm, and passing an arm asks for the one after it.
// A single arm thus yields itself once and then null, which ends the loop.
std::shared_ptr<const RobotArm> RobotArm::get_next_arm(const std::shared_ptr<const RobotArm>& arm) const {
    if (arm) {
        return nullptr;
    }
    return shared_from_this();
}

std::shared_ptr<RobotArm> RobotArm::get_next_arm(const std::shared_ptr<RobotArm>& arm) {
    if (arm) {
        return nullptr;
    }
    return shared_from_this();
}

std::optional<double> RobotArm::get_control_rate() const { return control_rate; }
std::size_t RobotArm::get_degrees_of_freedom() const { return degrees_of_freedom; }

// The smaller of the two sizes keeps a loop over the joints inside joint_frames.
std::size_t RobotArm::chain_joints() const { return std::min(number_joints, joint_frames.size()); }
// Joints past the degrees of freedom get -1 in place of an index: with 6 degrees of freedom and 7
// joints, joint 6 does. The caller must pass a joint below joint_frames.size(), as it is not
// checked here.
RobotArm::JointDrive RobotArm::joint_drive(std::size_t joint) const {
    return {joint < degrees_of_freedom ? static_cast<std::int32_t>(joint) : -1, 0.0, joint_frames[joint].translation(),
            joint + 1};
}
std::vector<double> RobotArm::get_position() const { return position; }
std::vector<double> RobotArm::get_min_position() const { return min_position; }
std::vector<double> RobotArm::get_max_position() const { return max_position; }
std::vector<double> RobotArm::get_max_velocity() const { return max_velocity; }
std::vector<double> RobotArm::get_max_acceleration() const { return max_acceleration; }
std::vector<double> RobotArm::get_max_jerk() const { return max_jerk; }

// origin stays relative to the parent, while link_frames[0] includes it: a parent shifted by 1 and
// a base by 0.5 along the same axis give 0.5 and 1.5. The other link frames keep their values.
void RobotArm::set_base(const Frame& base, const Frame& parent) {
    origin = base;
    link_frames[0] = parent * base;
    detail::RobotRecords::stamp_base(*this);
}

// Scales the nominal limits, never the current ones, so calls do not add up: 0.5 set twice still
// halves a limit.
void RobotArm::set_speed(double speed) {
    // A factor above 1 would let plans drive the joints past what the robot can do, and one of 0
    // or below, or not a number, leaves no motion to plan.
    if (!(speed > 0.0 && speed <= 1.0)) {
        std::ostringstream value;
        value << speed;
        throw OrvaltError("robot", "The speed factor must lie in (0, 1], but is " + value.str() + ".");
    }
    const auto check = [&](const std::vector<double>& nominal, const char* what) {
        if (nominal.size() != degrees_of_freedom) {
            throw OrvaltError("robot", std::string("The nominal ") + what + " limits [" + join(nominal, 4) + "] have " +
                                           std::to_string(nominal.size()) + " values, but the robot has " +
                                           std::to_string(degrees_of_freedom) + " degrees of freedom.");
        }
    };
    // All three are checked before the first write, so a refused call leaves the limits as they
    // were.
    check(nominal_max_velocity, "velocity");
    check(nominal_max_acceleration, "acceleration");
    check(nominal_max_jerk, "jerk");
    max_velocity.resize(degrees_of_freedom);
    max_acceleration.resize(degrees_of_freedom);
    max_jerk.resize(degrees_of_freedom);
    for (std::size_t i = 0; i < degrees_of_freedom; ++i) {
        max_velocity[i] = nominal_max_velocity[i] * speed;
        max_acceleration[i] = nominal_max_acceleration[i] * speed;
        max_jerk[i] = nominal_max_jerk[i] * speed;
    }
    // Through a motion's copy, a speed is written as the caller wrote it, even where it leaves a
    // limit as it was.
    for (std::size_t k = detail::RobotRecords::max_velocity; k < detail::RobotRecords::limits.size(); ++k) {
        detail::RobotRecords::mark_written(*this, k);
    }
}

// The index tells the callback what it got. With six degrees of freedom, links are 0 to 6, the end
// effector is 7 and the item 8; an absent one is skipped without shifting the other.
void RobotArm::for_link_obstacle(const std::function<void(std::size_t, const Obstacle&)>& fn) const {
    for (std::size_t i = 0; i <= degrees_of_freedom && i < link_obstacles.size(); ++i) {
        fn(i, link_obstacles[i]);
    }
    if (end_effector_obstacle) {
        fn(degrees_of_freedom + 1, *end_effector_obstacle);
    }
    if (item_obstacle) {
        fn(degrees_of_freedom + 2, *item_obstacle);
    }
}

const Frame& RobotArm::get_link_frame(std::size_t index) const {
    if (index >= link_frames.size()) {
        throw OrvaltError("robot", "The link index " + std::to_string(index) + " is out of range: the robot has " +
                                       std::to_string(link_frames.size()) + " link frames.");
    }
    return link_frames[index];
}

// The last entry is the tool centre point, as of the latest forward pass.
Frame RobotArm::tcp_position() const { return link_frames.back(); }
Twist RobotArm::tcp_velocity() const { return link_velocities.back(); }
Twist RobotArm::tcp_acceleration() const { return link_accelerations.back(); }

void RobotArm::check_joint_vector(const std::vector<double>& values, const std::string& what) const {
    const std::size_t dofs = get_degrees_of_freedom();
    if (values.size() != dofs) {
        throw OrvaltError("robot", "The " + what + " [" + join(values, 4) + "] has " + std::to_string(values.size()) +
                                       " values, but the robot has " + std::to_string(dofs) + " degrees of freedom.");
    }
    // Forward kinematics of a value that is not a number gives frames that are no rigid motion.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
            std::ostringstream value;
            value << values[i];
            throw OrvaltError("robot", "The " + what + " [" + join(values, 4) + "] holds " + value.str() +
                                           " at joint " + std::to_string(i) + ": joint values must be finite.");
        }
    }
}

// Overwrites the arm's link frames, so it moves the stored state and does not only compute. The
// check comes first because a bare pointer carries no length.
Frame RobotArm::calculate_tcp(const std::vector<double>& q) {
    check_joint_vector(q, "joint position");
    forward_position(q.data());
    return tcp_position();
}

// Both vectors are checked before either pass writes anything.
double RobotArm::calculate_tcp_speed(const std::vector<double>& q, const std::vector<double>& dq) {
    check_joint_vector(q, "joint position");
    check_joint_vector(dq, "joint velocity");
    forward_position(q.data());
    forward_velocity(q.data(), dq.data());
    // Only the first three components count: 0.3, 0.4 and 0 give 0.5, whatever the last three
    // hold.
    return tcp_velocity().head<3>().norm();
}

}  // namespace orvalt
