#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/vizant/vizant.hpp>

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
    const detail::EnvironmentCall call(*this);
    const auto& checked = robot ? robot : get_robot();
    check_degrees_of_freedom(checked, joint_position);
    // An end effector or item set since the robot entered the world counts, as it does when planning.
    collision->refresh_attachments(checked);
    collision->update_joint_position(checked, joint_position);
    return collision->check_state(checked);
}

bool Environment::check_collision(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position,
                                  CollisionDetail& detail) {
    const orvalt::detail::EnvironmentCall call(*this);
    const bool collides = check_collision(robot, joint_position);
    if (collides) {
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
    const auto result = arm->_inverse_kinematics(tcp, reference, [&](const std::vector<double>& q, CollisionDetail& d) {
        return !check_collision(robot, q, d);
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
    // Posing reads as many values as the robot has joints.
    check_degrees_of_freedom(posed, joint_position);
    collision->update_joint_position(posed, joint_position);
    detail::mirror([&] { return Vizant::Events::set_joint_position(joint_position, posed); });
}

void Environment::update_robot(const std::shared_ptr<Robot>& robot) {
    const detail::EnvironmentCall call(*this);
    collision->update_robot(robot_or_default(robot));
}

std::optional<std::vector<double>> Environment::get_collision_free_joint_position_nearby(
    const std::vector<double>& joint_position, const std::shared_ptr<Robot>& robot) {
    const detail::EnvironmentCall call(*this);
    const auto searched = robot_or_default(robot);
    check_degrees_of_freedom(searched, joint_position);
    collision->refresh_attachments(searched);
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
