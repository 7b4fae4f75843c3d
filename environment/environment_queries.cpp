#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "../robots/robot_records.hpp"
#include "collision_world.hpp"
#include "held_robots.hpp"

namespace orvalt {

namespace {

//! Keeps contact computation on for the lifetime of the guard, also when a check throws.
class DistanceScope {
public:
    explicit DistanceScope(Collision& collision) : collision_(collision) { collision_.enable_distance(true); }
    ~DistanceScope() { off(); }
    DistanceScope(const DistanceScope&) = delete;
    DistanceScope& operator=(const DistanceScope&) = delete;

    void off() {
        if (on_) {
            collision_.enable_distance(false);
            on_ = false;
        }
    }

private:
    Collision& collision_;
    bool on_ {true};
};

//! The middle of each joint's limits, 0 where a limit is not a finite number.
std::vector<double> middle_of_limits(const Robot& robot) {
    const auto lower = robot.get_min_position();
    const auto upper = robot.get_max_position();
    std::vector<double> reference(lower.size(), 0.0);
    for (std::size_t i = 0; i < reference.size() && i < upper.size(); ++i) {
        if (std::isfinite(lower[i]) && std::isfinite(upper[i])) {
            reference[i] = (lower[i] + upper[i]) * 0.5;
        }
    }
    return reference;
}

//! The robot a check poses and tests. A robot the environment holds is checked as the world holds
//! it. Any other is checked as a plan of it is: bound in the place of the scene's only robot where
//! a plan binds it there, else beside the scene's robots. Where the entries its arms bind to were
//! built from its own geometry (a copy of a scene robot, as the planner checks its candidates
//! with), they serve it and their poses are put back afterwards; else its own link objects stand
//! in the world for as long as this lasts. Either way the world is as it was afterwards, poses
//! included.
class CheckedRobot {
public:
    CheckedRobot(Environment& environment, const std::shared_ptr<Robot>& robot) : given_(robot) {
        if (detail::environment_holds(environment, *robot)) {
            // An end effector or item set since the robot entered the world counts, as it does
            // when planning.
            environment.collision->refresh_attachments(robot);
            return;
        }
        outside_ = detail::in_place_of_only_robot(environment, *robot);
        if (!outside_) {
            outside_ = robot;
        }
        std::vector<Collision::ArmBinding> arms;
        for (const auto& arm : detail::arms_of(*outside_)) {
            arms.push_back({arm, detail::RobotRecords::identity(*arm), environment.collision->holds_geometry_of(*arm)});
        }
        if (std::all_of(arms.begin(), arms.end(), [](const auto& bound) { return bound.own_geometry; })) {
            kept_poses_ = environment.collision->keep_poses(arms);
            return;
        }
        for (auto& bound : arms) {
            bound.own_geometry = false;
        }
        stand_in_ = environment.collision->stand_in(outside_, arms);
    }

    const std::shared_ptr<Robot>& robot() const { return outside_ ? outside_ : given_; }
    //! Whether the robot is one the environment does not hold.
    bool outside() const { return outside_ != nullptr; }

private:
    const std::shared_ptr<Robot>& given_;
    std::shared_ptr<Robot> outside_;
    Collision::StandIn stand_in_;
    Collision::KeptPoses kept_poses_;
};

//! The obstacle of `to` at the arm and link where the world's entry of `from`'s arm (the arm the
//! entry's link objects name: `from`'s own where it stood in, else the arm the entry was built
//! for) has `obstacle`; any other as it is.
const Obstacle* same_obstacle_of(const Collision& collision, Robot& from, Robot& to, const Obstacle* obstacle) {
    const auto from_arms = detail::arms_of(from);
    const auto to_arms = detail::arms_of(to);
    for (std::size_t k = 0; k < from_arms.size() && k < to_arms.size(); ++k) {
        std::shared_ptr<const RobotArm> named = from_arms[k];
        if (const auto entry = collision.world->robot_links.find(detail::RobotRecords::identity(*from_arms[k]));
            entry != collision.world->robot_links.end() && entry->second.arm) {
            named = entry->second.arm;
        }
        std::optional<std::size_t> link;
        named->for_link_obstacle([&](std::size_t index, const Obstacle& own) {
            if (&own == obstacle) {
                link = index;
            }
        });
        if (!link) {
            continue;
        }
        const Obstacle* same = obstacle;
        to_arms[k]->for_link_obstacle([&](std::size_t index, const Obstacle& own) {
            if (index == *link) {
                same = &own;
            }
        });
        return same;
    }
    return obstacle;
}

//! Refuses a robot whose arms the environment has no entries of: posing or rebuilding it in the
//! world would give it entries that no robot of the scene stands for, or move the entries of the
//! robot it stands in place of.
void require_held(const Environment& environment, const Robot& robot, const char* what) {
    for (auto arm = robot.get_next_arm(std::shared_ptr<const RobotArm> {}); arm; arm = robot.get_next_arm(arm)) {
        if (!detail::known_identity(environment, detail::RobotRecords::identity(*arm))) {
            throw OrvaltError("environment", std::string("The robot '") + robot.name +
                                                 "' is not one of the environment's robots (nor a copy of one), so " +
                                                 what +
                                                 " cannot apply to it; check_collision and planning take it "
                                                 "as it is.");
        }
    }
}

}  // namespace

std::shared_ptr<Robot> Environment::robot_or_default(const std::shared_ptr<Robot>& robot) const {
    return robot ? robot : get_robot();
}

void Environment::check_degrees_of_freedom(const std::shared_ptr<Robot>& robot,
                                           const std::vector<double>& joint_position) {
    const auto dofs = robot->get_degrees_of_freedom();
    if (joint_position.size() != dofs) {
        throw OrvaltError("environment", "Joint position has different degrees of freedom (" +
                                             std::to_string(joint_position.size()) + ") than the robot (" +
                                             std::to_string(dofs) + ").");
    }
}

bool Environment::check_collision(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position) {
    CollisionDetail ignored;
    return check_collision(robot, joint_position, ignored);
}

bool Environment::check_collision(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position,
                                  CollisionDetail& detail) {
    const orvalt::detail::EnvironmentCall call(*this);
    const auto& checked = robot ? robot : get_robot();
    check_degrees_of_freedom(checked, joint_position);
    const CheckedRobot world(*this, checked);
    const auto& posed = world.robot();
    collision->update_joint_position(posed, joint_position);
    const bool collides = collision->check_state(posed);
    if (world.outside()) {
        // The caller's robot is left posed there, as one the world holds is; the detail names its
        // obstacles rather than those of the copy that stood in or of the entry that served it.
        checked->forward_position(joint_position.data());
        if (collides) {
            detail.link_obstacle = same_obstacle_of(*collision, *posed, *checked, collision->detail.link_obstacle);
            detail.other_obstacle = same_obstacle_of(*collision, *posed, *checked, collision->detail.other_obstacle);
        }
    } else if (collides) {
        detail = collision->detail;
    }
    return collides;
}

bool Environment::check_collision(const std::vector<double>& joint_position) {
    return check_collision(get_robot(), joint_position);
}

bool Environment::check_collision(const std::shared_ptr<Robot>& robot, const Frame& tcp,
                                  const std::optional<std::vector<double>>& reference_config) {
    const detail::EnvironmentCall call(*this);
    auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (!arm) {
        throw OrvaltError("environment", "Cartesian waypoints are currently only supported for single arm robots.");
    }
    const auto reference = reference_config ? *reference_config : middle_of_limits(*arm);
    const CheckedRobot world(*this, robot);
    const auto result = arm->_inverse_kinematics(tcp, reference, [&](const std::vector<double>& q, CollisionDetail& d) {
        collision->update_joint_position(world.robot(), q);
        if (collision->check_state(world.robot())) {
            d = collision->detail;
            return false;
        }
        return true;
    });
    return !result.best || !result.best->is_valid;
}

bool Environment::check_collision(const std::shared_ptr<Robot>& robot, const CartesianWaypoint& waypoint) {
    return check_collision(robot, waypoint.position, waypoint.reference_config);
}

bool Environment::check_collision(const CartesianWaypoint& waypoint) { return check_collision(get_robot(), waypoint); }

bool Environment::check_collision(const Frame& tcp, const std::optional<std::vector<double>>& reference_config) {
    return check_collision(get_robot(), tcp, reference_config);
}

void Environment::update_joint_position(const std::shared_ptr<Robot>& robot,
                                        const std::vector<double>& joint_position) {
    const detail::EnvironmentCall call(*this);
    const auto posed = robot_or_default(robot);
    require_held(*this, *posed, "update_joint_position");
    // Posing reads as many values as the robot has joints.
    check_degrees_of_freedom(posed, joint_position);
    collision->update_joint_position(posed, joint_position);
    detail::mirror([&] { return Vizant::Events::set_joint_position(joint_position, posed); });
}

void Environment::update_robot(const std::shared_ptr<Robot>& robot) {
    const detail::EnvironmentCall call(*this);
    const auto rebuilt = robot_or_default(robot);
    require_held(*this, *rebuilt, "update_robot");
    collision->update_robot(rebuilt);
}

std::optional<std::vector<double>> Environment::get_collision_free_joint_position_nearby(
    const std::vector<double>& joint_position, const std::shared_ptr<Robot>& robot) {
    const detail::EnvironmentCall call(*this);
    const auto given = robot_or_default(robot);
    const CheckedRobot world(*this, given);
    const auto& searched = world.robot();
    check_degrees_of_freedom(searched, joint_position);
    // Clamping and stepping toward a non-number would walk the joint off its limits.
    for (std::size_t i = 0; i < joint_position.size(); ++i) {
        if (!std::isfinite(joint_position[i])) {
            std::ostringstream text;
            text << joint_position[i];
            throw OrvaltError("environment", "The joint position to start the search from has the value " + text.str() +
                                                 " at index " + std::to_string(i) + ", which is not a finite number.");
        }
    }
    // The search clamps its steps to the limits but pulls its result back toward the start: from a
    // start beyond a limit it would hand back a position beyond it.
    const auto lower = searched->get_min_position();
    const auto upper = searched->get_max_position();
    for (std::size_t i = 0; i < joint_position.size(); ++i) {
        if (!(joint_position[i] >= lower[i] && joint_position[i] <= upper[i])) {
            std::ostringstream text;
            text << "The joint position to start the search from has the value " << joint_position[i] << " at index "
                 << i << ", outside the joint's limits of " << lower[i] << " and " << upper[i] << " of robot '"
                 << searched->name << "'.";
            throw OrvaltError("environment", text.str());
        }
    }
    const auto& q0 = joint_position;

    DistanceScope distance(*collision);
    float start_measure = std::numeric_limits<float>::max();
    collision->update_joint_position(searched, q0);
    if (!collision->check<true>(searched, start_measure)) {
        return q0;
    }
    const std::size_t n = q0.size();
    if (n == 0) {
        return std::nullopt;  // nothing to move
    }

    // Coordinate steps of growing length, each kept only when it raises the measure of the
    // closest colliding pairs.
    auto best = q0;
    float best_measure = start_measure;
    bool found = false;
    for (std::size_t i = 1; i < 2048; ++i) {
        const std::size_t j = i % n;
        const double sign = (i / n) % 2 == 0 ? -1.0 : 1.0;
        auto candidate = best;
        candidate[j] = std::min(upper[j], std::max(lower[j], candidate[j] + sign * double(i) * 0x1p-14));

        float measure = std::numeric_limits<float>::max();
        collision->update_joint_position(searched, candidate);
        if (!collision->check<true>(searched, measure)) {
            best = std::move(candidate);
            found = true;
            break;
        }
        if (measure > best_measure) {
            best = std::move(candidate);
            best_measure = measure;
        }
    }
    distance.off();
    if (!found) {
        return std::nullopt;
    }

    // Pull the free position back toward the input, a joint at a time, never into collision.
    std::size_t misses = 0;
    for (std::size_t k = 0; k < 1024; ++k) {
        const std::size_t j = k % n;
        auto candidate = best;
        candidate[j] = std::min(best[j] + 0.01, std::max(best[j] - 0.01, q0[j]));
        collision->update_joint_position(searched, candidate);
        if (collision->check_state(searched)) {
            ++misses;
        } else {
            best = std::move(candidate);
            misses = 1;
        }
        if (misses >= n) {
            break;
        }
    }
    return best;
}

}  // namespace orvalt
