/*
 * Turns a continuous motion profile into samples one control period apart, slowing down where the
 * TCP would exceed an optional speed cutoff, and measures how much of an arm's joint velocity
 * limits a sampled trajectory uses. Sampling checks its arguments, then walks two clocks: one
 * through the profile and one for the output. They part only where the cutoff applies, so a slowed
 * motion follows the same joint path over a longer time. Bad arguments and excessive sample counts
 * throw, while a robot that does not fit the cutoff comes back as a PlanningError.
 */
#include <orvalt/planner/speed_limit.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <vector>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::motion {

namespace {

const std::string planner_topic = "planner";

std::string text(double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// NaN fails the first comparison; infinity passes it and is stopped by isfinite.
bool positive_and_finite(double value) {
    return value > 0.0 && std::isfinite(value);
}

// A cutoff of zero would never advance the profile and a negative one would walk it backwards.
void check_arguments(const mirvek::Trajectory& profile, std::optional<double> speed_limit, double delta_time) {
    if (speed_limit && !positive_and_finite(*speed_limit)) {
        throw OrvaltError(planner_topic, "The Cartesian TCP speed cutoff must be a positive, finite number of metres per "
                                 "second, but is " + text(*speed_limit) + ".");
    }
    if (!positive_and_finite(delta_time)) {
        throw OrvaltError(planner_topic, "The control period must be a positive, finite number of seconds, but is " +
                                     text(delta_time) + ".");
    }
    // Written as a negated >= so that a NaN duration is refused too. Zero is accepted and gives a
    // single sample.
    if (!(profile.duration >= 0.0) || !std::isfinite(profile.duration)) {
        throw OrvaltError(planner_topic, "The profile to sample has the duration " + text(profile.duration) +
                                     ", which is not a finite, non-negative number of seconds.");
    }
}

[[noreturn]] void throw_too_many_samples(double duration, double delta_time, std::optional<double> speed_limit) {
    std::string message = "Sampling a profile of " + text(duration) + " s every " + text(delta_time) + " s";
    if (speed_limit) {
        message += " at a Cartesian TCP speed cutoff of " + text(*speed_limit) + " m/s";
    }
    throw OrvaltError(planner_topic, message + " needs more than " + std::to_string(Trajectory::max_samples) + " samples.");
}

// Appending to all four vectors together keeps them equally long, so one index names the same
// sample in each.
void append_sample(Trajectory& trajectory, double time, const std::vector<double>& position,
                   const std::vector<double>& velocity, const std::vector<double>& acceleration) {
    trajectory.times.push_back(time);
    trajectory.positions.push_back(position);
    trajectory.velocities.push_back(velocity);
    trajectory.accelerations.push_back(acceleration);
}

}  // namespace

std::expected<Trajectory, PlanningError> sample_trajectory(const mirvek::Trajectory& profile, const std::string& name,
                                                           const std::shared_ptr<Robot>& robot,
                                                           std::optional<double> speed_limit, double delta_time) {
    check_arguments(profile, speed_limit, delta_time);
    const double duration = profile.duration;
    // The extra one is the sample at time zero: 1.0 s every 0.3 s gives ceil(3.33) + 1 = 5
    // samples, at 0, 0.3, 0.6, 0.9 and 1.0.
    const double expected_samples = std::ceil(duration / delta_time) + 1.0;
    // Compared as doubles before the cast to size_t below, since converting a value too large for
    // that type is undefined. It also stops a huge reserve.
    if (expected_samples > static_cast<double>(Trajectory::max_samples)) {
        throw_too_many_samples(duration, delta_time, speed_limit);
    }

    const std::size_t dofs = profile.degrees_of_freedom;
    Trajectory trajectory(dofs);
    trajectory.motion = name;
    const auto reserved = static_cast<std::size_t>(expected_samples);
    trajectory.times.reserve(reserved);
    trajectory.positions.reserve(reserved);
    trajectory.velocities.reserve(reserved);
    trajectory.accelerations.reserve(reserved);

    std::vector<double> position(dofs), velocity(dofs), acceleration(dofs);
    profile.at_time(0.0, position, velocity, acceleration);
    append_sample(trajectory, 0.0, position, velocity, acceleration);

    // Stays null without a cutoff, and also when the robot is not a RobotArm; the loop tells the
    // two apart by testing speed_limit first.
    const std::shared_ptr<RobotArm> arm = speed_limit ? std::dynamic_pointer_cast<RobotArm>(robot) : nullptr;
    double t_last = 0.0;
    double t_out = 0.0;
    while (duration > t_last) {
        // The last step is cut to end exactly on the duration, so it may be shorter than the
        // control period.
        double t = std::min(duration, t_last + delta_time);
        profile.at_time(t, position, velocity, acceleration);
        const double step = t - t_last;

        if (speed_limit) {
            if (!arm) {
                return std::unexpected(PlanningError(
                    PlanningError::NotSupported.code,
                    "Cartesian approach or retraction is currently only supported for single arm robots."));
            }
            const double speed = arm->calculate_tcp_speed(position, velocity);
            if (speed > *speed_limit) {
                // With a cutoff of 0.1 m/s and a speed of 0.25 m/s the ratio is 0.4, so a 0.01 s
                // step advances the profile by only 0.004 s.
                const double ratio = *speed_limit / speed;
                t = t_last + step * ratio;
                profile.at_time(t, position, velocity, acceleration);
                // Running the profile's clock at this ratio scales the first time derivative by it
                // and the second by its square. This must follow the second at_time call, which
                // overwrites both vectors.
                for (std::size_t j = 0; j < dofs; ++j) {
                    velocity[j] *= ratio;
                    acceleration[j] *= ratio * ratio;
                }
            }
        }

        // Under a cutoff far below the TCP's speed the profile's clock barely moves per step.
        if (trajectory.times.size() >= Trajectory::max_samples) {
            // The estimate before the loop ignores the cutoff, so the count is checked again for
            // each sample.
            throw_too_many_samples(duration, delta_time, speed_limit);
        }
        // The output clock takes the full step even when the profile advanced by less; this
        // difference is what stretches the motion.
        t_out += step;
        append_sample(trajectory, t_out, position, velocity, acceleration);
        t_last = t;
    }

    // Replaces the profile's duration with the output time, which is longer after slowing. The
    // sample at time zero ensures that back() has an element.
    trajectory.duration = trajectory.times.back();
    return trajectory;
}

// Raises `usage` to the largest share of a joint's velocity limit found between neighbouring
// samples, and returns whether it did. The caller's initial value acts as a floor, so one variable
// can gather the maximum over several trajectories.
bool calculate_numerical_max_velocity_usage(const Trajectory& trajectory, double& usage,
                                            const std::shared_ptr<RobotArm>& arm) {
    if (!arm) {
        throw OrvaltError(planner_topic, "The velocity usage of a trajectory needs an arm, but none was given.");
    }
    const std::vector<double> max_velocity = arm->get_max_velocity();
    const std::size_t samples = trajectory.positions.size();
    if (trajectory.times.size() != samples) {
        throw OrvaltError(planner_topic, "The trajectory has " + std::to_string(trajectory.times.size()) + " times but " +
                                     std::to_string(samples) + " positions.");
    }
    for (std::size_t k = 0; k < samples; ++k) {
        if (trajectory.positions[k].size() != max_velocity.size()) {
            throw OrvaltError(planner_topic, "The trajectory's position at sample " + std::to_string(k) + " has " +
                                         std::to_string(trajectory.positions[k].size()) + " values, but the arm '" +
                                         arm->name + "' has " + std::to_string(max_velocity.size()) +
                                         " degrees of freedom.");
        }
    }

    bool raised = false;
    // Written as k + 1 < samples because samples - 1 would wrap around for an empty trajectory.
    // With fewer than two samples `usage` is untouched and the result is false.
    for (std::size_t k = 0; k + 1 < samples; ++k) {
        const double dt = trajectory.times[k + 1] - trajectory.times[k];
        for (std::size_t j = 0; j < max_velocity.size(); ++j) {
            // Uses the position difference, not the stored velocities: a joint moving 0.02 in 0.01
            // s runs at 2, which is a usage of 0.5 against a limit of 4.
            const double u =
                std::abs((trajectory.positions[k + 1][j] - trajectory.positions[k][j]) / dt) / max_velocity[j];
            if (u > usage) {
                usage = u;
                raised = true;
            }
        }
    }
    return raised;
}

}  // namespace orvalt::motion
