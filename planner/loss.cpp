/*
 * Scores a timed profile with one number: its duration, plus a weighted joint-space path length
 * per degree of freedom, plus the weighted largest tool tilt found along the profile. The path
 * term reads only the input's positions, whereas the tilt term samples the profile itself. A term
 * whose weight is not above zero is skipped together with its checks, so a robot is needed only
 * when the orientation weight is positive. Inputs that do not fit together throw an OrvaltError
 * instead of yielding a number.
 */
#include <orvalt/planner/loss.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/robots/robot.hpp>

#include "tool_tilt.hpp"

namespace orvalt::motion {

namespace {

constexpr std::size_t orientation_samples = 32;

//! The name is only built for the message: the loss runs in the planner's search loop, which must
//! not allocate.
void check_size(const std::vector<double>& q, std::size_t dofs, const char* what,
                std::optional<std::size_t> index = std::nullopt) {
    if (q.size() != dofs) {
        const std::string name = index ? std::string(what) + " " + std::to_string(*index) : std::string(what);
        throw OrvaltError("planner", "The loss's " + name + " (" + join(q, 4) + ") has " + std::to_string(q.size()) +
                                         " entries, but the input has " + std::to_string(dofs) +
                                         " degrees of freedom.");
    }
}

// Euclidean distance over all joints. `to` is indexed by the size of `from`, so both must be
// equally long; path_length checks every position before it calls this.
double segment_length(const std::vector<double>& from, const std::vector<double>& to) {
    double sum = 0.0;
    for (std::size_t k = 0; k < from.size(); ++k) {
        const double diff = to[k] - from[k];
        sum += diff * diff;
    }
    return std::sqrt(sum);
}

//! Length of the straight joint-space segments through the input's positions, in their order.
double path_length(const mirvek::InputParameter& input) {
    const std::size_t dofs = input.degrees_of_freedom;
    // Empty positions would pass the size checks below, and path_length_term would then divide a
    // zero length by zero.
    if (dofs == 0) {
        throw OrvaltError("planner",
                          "The loss's path length needs at least one degree of freedom, but the input has 0.");
    }
    check_size(input.current_position, dofs, "current position");
    check_size(input.target_position, dofs, "target position");
    for (std::size_t i = 0; i < input.intermediate_positions.size(); ++i) {
        check_size(input.intermediate_positions[i], dofs, "intermediate position", i);
    }

    double length = 0.0;
    // A pointer steps along the positions so that no vector is copied. One joint going 0, 2, 1
    // gives 2 + 1 = 3; without intermediate positions only the direct segment remains.
    const std::vector<double>* previous = &input.current_position;
    for (const auto& position : input.intermediate_positions) {
        length += segment_length(*previous, position);
        previous = &position;
    }
    return length + segment_length(*previous, input.target_position);
}

}  // namespace

double Loss::calculate(const std::shared_ptr<Robot>& robot, const Motion& motion, const mirvek::InputParameter& input,
                       const mirvek::Trajectory& profile) {
    double loss = profile.duration;

    loss += path_length_term(motion, input);

    if (motion.orientation_loss_weight > 0.0) {
        if (!robot) {
            throw OrvaltError("planner", "The loss's orientation term needs a robot, but none was given.");
        }
        // The cast gives null for a robot that is not a RobotArm.
        const auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
        if (!arm) {
            // A robot of several arms has no single tool whose direction could be measured.
            throw OrvaltError("planner", "The loss's orientation term needs a single arm, but robot '" + robot->name +
                                             "' of model '" + robot->model + "' is not one.");
        }
        loss += motion.orientation_loss_weight *
                calculate_max_orientation_deviation(arm, motion.orientation_target, profile);
    }

    return loss;
}

double Loss::path_length_term(const Motion& motion, const mirvek::InputParameter& input) {
    // Written as a negation so that a NaN weight also switches the term off.
    if (!(motion.path_length_loss_weight > 0.0)) {
        return 0.0;
    }
    // With weight 0.1, two joints moving from (0, 0) to (3, 4) give 0.1 * 5 / 2 = 0.25.
    return motion.path_length_loss_weight * path_length(input) / static_cast<double>(input.degrees_of_freedom);
}

double Loss::calculate_max_orientation_deviation(const std::shared_ptr<RobotArm>& arm,
                                                 const std::array<double, 3>& target,
                                                 const mirvek::Trajectory& profile) {
    if (!arm) {
        throw OrvaltError("planner", "The orientation deviation needs an arm, but none was given.");
    }
    const Eigen::Vector3d direction = detail::target_direction(target);
    const std::size_t dofs = arm->get_degrees_of_freedom();
    // The buffers below are sized by the arm, and tool_tilt gets a bare pointer without a length,
    // so the profile must have the same number of joints.
    if (profile.degrees_of_freedom != dofs) {
        throw OrvaltError("planner", "The orientation deviation's profile has " +
                                         std::to_string(profile.degrees_of_freedom) + " degrees of freedom, but arm '" +
                                         arm->name + "' has " + std::to_string(dofs) + ".");
    }
    const double duration = profile.duration;
    // An infinite or NaN duration would make sample times NaN. Zero is accepted: every sample then
    // falls at time 0.
    if (!std::isfinite(duration) || duration < 0.0) {
        throw OrvaltError("planner", "The orientation deviation's profile duration " + std::to_string(duration) +
                                         " s is not a finite time of 0 or more.");
    }

    // Allocated once and refilled for each sample; only the position is read afterwards.
    std::vector<double> position(dofs, 0.0), velocity(dofs, 0.0), acceleration(dofs, 0.0);
    double maximum = 0.0;
    for (std::size_t i = 0; i < orientation_samples; ++i) {
        const double t = static_cast<double>(i) * duration / static_cast<double>(orientation_samples - 1);
        profile.at_time(t, position, velocity, acceleration);
        const double angle = detail::tool_tilt(*arm, position.data(), direction);
        if (angle > maximum) {
            maximum = angle;
        }
    }
    return maximum;
}

}  // namespace orvalt::motion
