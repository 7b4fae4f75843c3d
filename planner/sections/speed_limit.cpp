#include <orvalt/planner/sections/speed_limit.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <sstream>
#include <vector>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::motion {

namespace {

const std::string speed_limit_topic = "planner";

std::string speed_limit_text(double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

bool speed_limit_positive_and_finite(double value) { return value > 0.0 && std::isfinite(value); }

// A cutoff of zero would never advance the profile and a negative one would walk it backwards.
void check_speed_limit(std::optional<double> speed_limit) {
    if (speed_limit && !speed_limit_positive_and_finite(*speed_limit)) {
        throw OrvaltError(speed_limit_topic,
                          "The Cartesian TCP speed cutoff must be a positive, finite number of metres per "
                          "second, but is " +
                              speed_limit_text(*speed_limit) + ".");
    }
}

void speed_limit_check_arguments(const mirvek::Trajectory& profile, std::optional<double> speed_limit,
                                 double delta_time) {
    check_speed_limit(speed_limit);
    if (!speed_limit_positive_and_finite(delta_time)) {
        throw OrvaltError(speed_limit_topic,
                          "The control period must be a positive, finite number of seconds, but is " +
                              speed_limit_text(delta_time) + ".");
    }
    if (!(profile.duration >= 0.0) || !std::isfinite(profile.duration)) {
        throw OrvaltError(speed_limit_topic, "The profile to sample has the duration " +
                                                 speed_limit_text(profile.duration) +
                                                 ", which is not a finite, non-negative number of seconds.");
    }
}

[[noreturn]] void throw_too_many_samples(double duration, double delta_time, std::optional<double> speed_limit,
                                         double samples, std::size_t dofs) {
    std::string message =
        "Sampling a profile of " + speed_limit_text(duration) + " s every " + speed_limit_text(delta_time) + " s";
    if (speed_limit) {
        message += " at a Cartesian TCP speed cutoff of " + speed_limit_text(*speed_limit) + " m/s";
    }
    const double bytes = samples * static_cast<double>(Trajectory::sample_bytes(dofs));
    throw OrvaltError(speed_limit_topic, message + " needs " + speed_limit_text(samples) + " samples, " +
                                             speed_limit_text(bytes) + " bytes for " + std::to_string(dofs) +
                                             (dofs == 1 ? " joint" : " joints") + ", more than the " +
                                             std::to_string(Trajectory::max_samples_for(dofs)) + " samples (" +
                                             std::to_string(Trajectory::max_bytes) + " bytes) a trajectory may hold.");
}

void speed_limit_append_sample(Trajectory& trajectory, double time, const std::vector<double>& position,
                               const std::vector<double>& velocity, const std::vector<double>& acceleration) {
    trajectory.times.push_back(time);
    trajectory.positions.push_back(position);
    trajectory.velocities.push_back(velocity);
    trajectory.accelerations.push_back(acceleration);
}

//! Rounds of slowing down for the cutoff at the rounding margin; the first nearly always suffices.
constexpr int speed_limit_rounds = 4;
//! Rounds of slowing down at most. Between two samples the TCP can move a little faster than at
//! either, and a slower run puts the samples elsewhere: from the rounds above on, each round slows
//! by a margin ten times the last (at most a tenth), which soon covers any such difference.
constexpr int speed_limit_most_rounds = 32;
//! Relative margin under the cutoff that absorbs the rounding of the TCP speed.
constexpr double speed_limit_rounding_margin = 1e-9;
constexpr double speed_limit_margin_growth = 10.0;
constexpr double speed_limit_largest_margin = 0.1;

//! The profile run slower by `slow_down`, sampled every delta_time from 0 on with a last sample at
//! its end: profile time τ = t / slow_down, velocities divided by slow_down, accelerations by its
//! square.
Trajectory sample_slowed(const mirvek::Trajectory& profile, const std::string& name, double delta_time,
                         double slow_down, std::optional<double> speed_limit) {
    const double duration = profile.duration * slow_down;
    const double expected_samples = std::ceil(duration / delta_time) + 1.0;
    const std::size_t dofs = profile.degrees_of_freedom;
    // Counted before anything is sampled: a tiny cutoff slows a profile down to days, and the memory
    // would run out long before the sampling ended.
    if (!(expected_samples <= static_cast<double>(Trajectory::max_samples_for(dofs)))) {
        throw_too_many_samples(duration, delta_time, speed_limit, expected_samples, dofs);
    }
    Trajectory trajectory(dofs);
    trajectory.motion = name;
    const auto reserved = static_cast<std::size_t>(expected_samples);
    trajectory.times.reserve(reserved);
    trajectory.positions.reserve(reserved);
    trajectory.velocities.reserve(reserved);
    trajectory.accelerations.reserve(reserved);

    std::vector<double> position(dofs), velocity(dofs), acceleration(dofs);
    // The samples come in order: each steps on from where the last one fell.
    mirvek::Trajectory::SampleHint hint;
    const auto append_at = [&](double time, double profile_time) {
        profile.at_time(profile_time, position, velocity, acceleration, &hint);
        if (slow_down != 1.0) {
            for (std::size_t j = 0; j < dofs; ++j) {
                velocity[j] /= slow_down;
                acceleration[j] /= slow_down * slow_down;
            }
        }
        speed_limit_append_sample(trajectory, time, position, velocity, acceleration);
    };
    append_at(0.0, 0.0);
    double t = 0.0;
    while (duration > t) {
        t = std::min(duration, t + delta_time);
        append_at(t, t < duration ? t / slow_down : profile.duration);
    }
    trajectory.duration = trajectory.times.back();
    return trajectory;
}

//! The fastest sample of the TCP, or the first whose speed is not a number or infinite.
struct TcpPeak {
    double speed = 0.0;
    std::size_t sample = 0;
};

TcpPeak peak_tcp_speed(RobotArm& arm, const Trajectory& trajectory) {
    TcpPeak peak;
    for (std::size_t i = 0; i < trajectory.positions.size(); ++i) {
        const double speed = arm.calculate_tcp_speed(trajectory.positions[i], trajectory.velocities[i]);
        if (!std::isfinite(speed)) {
            return {speed, i};
        }
        if (speed > peak.speed) {
            peak = {speed, i};
        }
    }
    return peak;
}

//! Joint speeds below this (rad/s or m/s) are rest up to the profile's rounding at its ends.
constexpr double speed_limit_rest_speed = 1e-9;

bool starts_and_ends_at_rest(const Trajectory& trajectory) {
    const auto at_rest = [](const std::vector<double>& velocity) {
        return std::all_of(velocity.begin(), velocity.end(),
                           [](double v) { return std::abs(v) <= speed_limit_rest_speed; });
    };
    return at_rest(trajectory.velocities.front()) && at_rest(trajectory.velocities.back());
}

PlanningError cannot_slow_moving_ends(double speed_limit) {
    return PlanningError(PlanningError::NotSupported.code,
                         "The Cartesian TCP speed cutoff of " + speed_limit_text(speed_limit) +
                             " m/s cannot slow down a motion that starts or ends moving, which a smooth transition of "
                             "a linear section asks for.");
}

//! The whole trajectory runs slower by the TCP's peak speed over the cutoff: a uniform slow-down
//! keeps the motion's shape, so its joints stay within their velocity, acceleration and jerk
//! limits, which slowing only the fast stretches would break. `resample(slow_down)` gives the
//! motion run slower by that factor and may raise it to the factor it used. Repeated until the
//! cap holds at every sample; refused only for a sample that no slowing brings under it.
std::expected<Trajectory, PlanningError> slow_until_capped(Trajectory trajectory, RobotArm& arm, double speed_limit,
                                                           const Resample& resample) {
    double slow_down = 1.0;
    double margin = speed_limit_rounding_margin;
    for (int round = 0;; ++round) {
        const TcpPeak peak = peak_tcp_speed(arm, trajectory);
        if (peak.speed <= speed_limit) {
            return trajectory;
        }
        if (!starts_and_ends_at_rest(trajectory)) {
            return std::unexpected(cannot_slow_moving_ends(speed_limit));
        }
        const std::string at = " at sample " + std::to_string(peak.sample) + " (" +
                               speed_limit_text(trajectory.times[peak.sample]) + " s)";
        if (!std::isfinite(peak.speed)) {
            return std::unexpected(PlanningError(PlanningError::JointLimitsExceeded.code,
                                                 "The TCP speed" + at + " is " + speed_limit_text(peak.speed) +
                                                     ", which no slowing down brings under the cutoff of " +
                                                     speed_limit_text(speed_limit) + " m/s."));
        }
        if (round == speed_limit_most_rounds) {
            return std::unexpected(PlanningError(PlanningError::JointLimitsExceeded.code,
                                                 "The TCP still moves at " + speed_limit_text(peak.speed) + " m/s" +
                                                     at + " after slowing the motion down " + std::to_string(round) +
                                                     " times for the cutoff of " + speed_limit_text(speed_limit) +
                                                     " m/s."));
        }
        if (round >= speed_limit_rounds) {
            margin = std::min(margin * speed_limit_margin_growth, speed_limit_largest_margin);
        }
        // A hair slower than the exact ratio, so that rounding leaves the peak at or under the cap.
        slow_down *= peak.speed / speed_limit * (1.0 + margin);
        auto slower = resample(slow_down);
        if (!slower) {
            return slower;
        }
        trajectory = std::move(*slower);
    }
}

}  // namespace

std::expected<Trajectory, PlanningError> slow_down_to_cap(Trajectory trajectory, const std::shared_ptr<RobotArm>& arm,
                                                          std::optional<double> speed_limit, const Resample& resample) {
    check_speed_limit(speed_limit);
    if (!speed_limit || trajectory.times.size() < 2) {
        return trajectory;
    }
    if (!arm) {
        throw OrvaltError(speed_limit_topic,
                          "Holding a motion under a TCP speed cutoff needs an arm, but none was given.");
    }
    return slow_until_capped(std::move(trajectory), *arm, *speed_limit, resample);
}

std::expected<Trajectory, PlanningError> sample_trajectory(const mirvek::Trajectory& profile, const std::string& name,
                                                           const std::shared_ptr<Robot>& robot,
                                                           std::optional<double> speed_limit, double delta_time) {
    speed_limit_check_arguments(profile, speed_limit, delta_time);
    Trajectory trajectory = sample_slowed(profile, name, delta_time, 1.0, speed_limit);
    // A trajectory of a single sample never moves, and is never tested against the limit.
    if (!speed_limit || trajectory.times.size() < 2) {
        return trajectory;
    }
    const std::shared_ptr<RobotArm> arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (!arm) {
        return std::unexpected(
            PlanningError(PlanningError::NotSupported.code,
                          "Cartesian approach or retraction is currently only supported for single arm robots."));
    }
    return slow_until_capped(std::move(trajectory), *arm, *speed_limit,
                             [&](double& slow_down) -> std::expected<Trajectory, PlanningError> {
                                 return sample_slowed(profile, name, delta_time, slow_down, speed_limit);
                             });
}

bool calculate_numerical_max_velocity_usage(const Trajectory& trajectory, double& usage,
                                            const std::shared_ptr<RobotArm>& arm) {
    if (!arm) {
        throw OrvaltError(speed_limit_topic, "The velocity usage of a trajectory needs an arm, but none was given.");
    }
    const std::vector<double> max_velocity = arm->get_max_velocity();
    const std::size_t samples = trajectory.positions.size();
    if (trajectory.times.size() != samples) {
        throw OrvaltError(speed_limit_topic, "The trajectory has " + std::to_string(trajectory.times.size()) +
                                                 " times but " + std::to_string(samples) + " positions.");
    }
    for (std::size_t k = 0; k < samples; ++k) {
        if (trajectory.positions[k].size() != max_velocity.size()) {
            throw OrvaltError(speed_limit_topic, "The trajectory's position at sample " + std::to_string(k) + " has " +
                                                     std::to_string(trajectory.positions[k].size()) +
                                                     " values, but the arm '" + arm->name + "' has " +
                                                     std::to_string(max_velocity.size()) + " degrees of freedom.");
        }
    }

    bool raised = false;
    for (std::size_t k = 0; k + 1 < samples; ++k) {
        const double dt = trajectory.times[k + 1] - trajectory.times[k];
        for (std::size_t j = 0; j < max_velocity.size(); ++j) {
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
