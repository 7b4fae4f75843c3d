/*
 * Turns a six-coordinate tool profile into joint samples one control period apart, and derives
 * tool limits from joint limits. Following stretches the profile to whole periods, then solves
 * sample by sample, each solution seeding the next, so the order of solving shapes the result.
 * Once all samples are solved, wrist jumps are shifted between two joints and the interior
 * velocities and accelerations are recomputed from the final positions. Invalid arguments throw,
 * while a pose that cannot be tracked comes back as an error value. The tool limits come from the
 * Jacobian at one joint position and only ever tighten what the input already holds.
 */
#include <orvalt/planner/sections/cartesian_section.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include <orvalt/core/utils.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/robot.hpp>

#include "../trajectory_checks.hpp"
#include "cartesian_follow.hpp"

namespace orvalt::motion {

namespace {

using detail::number_text;
using detail::section_topic;

//! Share of the joint limits that the Cartesian limits are derived from.
constexpr double cartesian_limit_factor = 0.36;
//! A wrist joint this close to zero (radians) is at its singularity.
constexpr double wrist_threshold = 1e-5;
//! Intervals of the control period up to the duration. A duration that is a whole number of
//! periods up to rounding gets no extra sliver of an interval, whose finite differences would be
//! meaningless. At most as many samples as a trajectory of `dofs` joints may hold.
std::size_t section_sample_count(double duration, double delta_time, std::size_t dofs) {
    // With 1.0 s every 0.3 s the quotient 3.33 rounds up to 4 intervals, hence 5 samples; a zero
    // duration gives a single sample.
    const double intervals = std::ceil(utils::whole_within_rounding(duration / delta_time));
    const std::size_t most = Trajectory::max_samples_for(dofs);
    // Negated so that a quotient that is not a number is refused too, before the cast to an
    // integer. The strict comparison leaves room for the one sample more than there are intervals.
    if (!(intervals < static_cast<double>(most))) {
        throw OrvaltError(section_topic, "Following a Cartesian profile of " + number_text(duration) + " s every " +
                                             number_text(delta_time) + " s needs more than " + std::to_string(most) +
                                             " samples.");
    }
    return static_cast<std::size_t>(intervals) + 1;
}

// Must run before the profile is sampled: the following code uses buffers of exactly six values
// and divides by the duration whenever it is positive. A duration of zero passes and yields one
// sample.
void check_cartesian_profile(const mirvek::Trajectory& profile) {
    if (profile.degrees_of_freedom != 6) {
        throw OrvaltError(section_topic, "A Cartesian profile has six coordinates, but this one has " +
                                             std::to_string(profile.degrees_of_freedom) + ".");
    }
    // The negated comparison catches a duration that is not a number, and the second test catches
    // infinity.
    if (!(profile.duration >= 0.0) || !std::isfinite(profile.duration)) {
        throw OrvaltError(section_topic, "The Cartesian profile has the duration " + number_text(profile.duration) +
                                             ", which is not a finite, non-negative number of seconds.");
    }
}

//! Joint 3 keeps the value of the sample followed before wherever joint 4 passes its singularity,
//! joint 5 taking over its turn: there the two are the same axis, and the solver's split between
//! them is arbitrary. The sample followed first is never moved.
void hold_wrist_at_singularity(Trajectory& trajectory, detail::FollowFrom from) {
    auto& q = trajectory.positions;
    const auto hold = [&q](std::size_t at, std::size_t before) {
        if (std::abs(q[at][4]) < wrist_threshold) {
            // The sum of joints 3 and 5 stays the same. If joint 3 was 0.2 before and the solver
            // now gives 0.5 and 0.1, the change of 0.3 moves over and leaves 0.2 and 0.4.
            const double change = q[at][3] - q[before][3];
            q[at][5] += change;
            q[at][3] -= change;
        }
    };
    // Runs in the order of solving, so the sample compared against has already been corrected and
    // a held value carries through a whole run of singular samples.
    for (std::size_t k = 1; k < q.size(); ++k) {
        if (from == detail::FollowFrom::Start) {
            hold(k, k - 1);
        } else {
            hold(q.size() - 1 - k, q.size() - k);
        }
    }
}

// The first and last samples lack a neighbour on one side and keep the velocities and
// accelerations from tracking; with fewer than three samples nothing changes.
void differentiate_interior(Trajectory& trajectory) {
    const auto& q = trajectory.positions;
    const auto& t = trajectory.times;
    for (std::size_t i = 1; i + 1 < q.size(); ++i) {
        const double h1 = t[i] - t[i - 1];
        const double h2 = t[i + 1] - t[i];
        for (std::size_t j = 0; j < trajectory.degrees_of_freedom; ++j) {
            trajectory.velocities[i][j] =
                orvalt::detail::central_first_difference(q[i - 1][j], q[i][j], q[i + 1][j], h1, h2);
            trajectory.accelerations[i][j] =
                orvalt::detail::central_second_difference(q[i - 1][j], q[i][j], q[i + 1][j], h1, h2);
        }
    }
}

}  // namespace

namespace detail {

std::expected<Trajectory, PlanningError> follow_cartesian_profile(const std::shared_ptr<RobotArm>& arm,
                                                                  const mirvek::Trajectory& profile, double delta_time,
                                                                  const std::vector<double>& reference,
                                                                  const Frame& offset, double slow_down,
                                                                  FollowFrom from) {
    const std::size_t dofs = arm->get_degrees_of_freedom();
    // Sized for the slowed duration, and throws before anything is allocated if that needs too
    // many samples.
    const std::size_t samples = section_sample_count(profile.duration * slow_down, delta_time, dofs);
    const double duration = static_cast<double>(samples - 1) * delta_time;
    // The real slow-down after rounding up to whole periods. A 1.0 s profile every 0.3 s lasts 1.2
    // s, so stretch is 1.2: the sample at 0.6 s reads the profile at 0.5 s, with velocities
    // divided by 1.2 and accelerations by 1.44. A profile without duration would divide by zero,
    // so it takes 1.
    const double stretch = profile.duration > 0.0 ? duration / profile.duration : 1.0;

    Trajectory trajectory(dofs);
    trajectory.duration = duration;
    // Sized up front because samples are written by index, from the last to the first when
    // followed from the end.
    trajectory.times.resize(samples);
    trajectory.positions.resize(samples);
    trajectory.velocities.resize(samples);
    trajectory.accelerations.resize(samples);

    std::vector<double> position(6), velocity(6), acceleration(6), twist(6), twist_rate(6);
    std::array<double, 6> pose {};
    std::vector<double> q, dq, ddq;
    for (std::size_t k = 0; k < samples; ++k) {
        const std::size_t i = from == FollowFrom::Start ? k : samples - 1 - k;
        const double time = static_cast<double>(i) * delta_time;
        // The last sample reads the profile's exact end, so rounding in the division cannot stop
        // it short of the target; the minimum keeps the others from reading past it.
        const double profile_time = (i + 1 == samples) ? profile.duration : std::min(profile.duration, time / stretch);
        profile.at_time(profile_time, position, velocity, acceleration);
        for (std::size_t r = 0; r < 6; ++r) {
            velocity[r] /= stretch;
            acceleration[r] /= stretch * stretch;
        }
        std::copy(position.begin(), position.end(), pose.begin());
        // The neighbour solved in the previous pass: the earlier sample in time when following
        // from the start, the later one when following from the end.
        const std::vector<double>& previous =
            k == 0 ? reference : trajectory.positions[from == FollowFrom::Start ? i - 1 : i + 1];
        // The profile moves Euler angles; the Jacobian maps angular velocities.
        euler_rates_to_twist(pose, velocity, acceleration, offset, twist, twist_rate);
        // One sample without a solution gives up the whole trajectory; no partial result is
        // returned.
        if (!track_cartesian_path(arm, pose, twist, twist_rate, previous, q, dq, ddq, offset)) {
            return std::unexpected(PlanningError(PlanningError::InverseKinematics.code,
                                                 "Could not find an inverse kinematics for the Cartesian motion."));
        }
        trajectory.times[i] = time;
        trajectory.positions[i] = q;
        trajectory.velocities[i] = dq;
        trajectory.accelerations[i] = ddq;
    }

    // Holding reads joints 3 to 5, so it needs at least six joints, and a sample before the
    // current one to compare with.
    if (arm->ik_type == static_cast<std::int32_t>(IKType::Analytic) && samples > 1 && dofs >= 6) {
        hold_wrist_at_singularity(trajectory, from);
    }
    // Has to come after the wrist hold, which moves positions and would leave the tracked
    // velocities of joints 3 and 5 out of step with them.
    differentiate_interior(trajectory);
    return trajectory;
}

}  // namespace detail

std::expected<Trajectory, PlanningError> trajectory_from_cartesian_mirvek(const std::shared_ptr<RobotArm>& arm,
                                                                          const mirvek::Trajectory& profile,
                                                                          double delta_time,
                                                                          const std::vector<double>& reference,
                                                                          const Frame& offset) {
    detail::check_arm(arm);
    check_cartesian_profile(profile);
    detail::check_delta_time(delta_time);
    detail::check_joint_position(arm, reference, "reference joint position of the Cartesian profile");
    // Even with a factor of 1.0 the result can last longer than the profile, since it is still
    // stretched to whole control periods.
    return detail::follow_cartesian_profile(arm, profile, delta_time, reference, offset, 1.0,
                                            detail::FollowFrom::Start);
}

// Lowers the input's limits but never raises them, so they must be set beforehand. Calling it for
// several joint positions in turn leaves the smallest limit found at any of them.
void tighten_cartesian_limits(const std::vector<double>& joint_position, const std::shared_ptr<RobotArm>& arm,
                              mirvek::InputParameter& input, double scale) {
    detail::check_arm(arm);
    detail::check_joint_position(arm, joint_position, "joint position to derive Cartesian limits at");
    if (input.degrees_of_freedom != 6 || input.max_velocity.size() != 6 || input.max_acceleration.size() != 6 ||
        input.max_jerk.size() != 6) {
        throw OrvaltError(section_topic, "Cartesian limits are six per kind, but the input has " +
                                             std::to_string(input.degrees_of_freedom) + " coordinates.");
    }

    // The Jacobian call takes no joint position, so the arm has to be moved to this one first.
    arm->forward_position(joint_position.data());
    const kinematics::Jacobian jacobian = arm->calculate_jacobian();
    const std::array<std::vector<double>, 3> joint_limits {arm->get_max_velocity(), arm->get_max_acceleration(),
                                                           arm->get_max_jerk()};
    const std::array<std::vector<double>*, 3> cartesian_limits {&input.max_velocity, &input.max_acceleration,
                                                                &input.max_jerk};
    for (std::size_t kind = 0; kind < 3; ++kind) {
        for (std::size_t k = 0; k < 6; ++k) {
            double limit = 0.0;
            for (std::size_t j = 0; j < joint_limits[kind].size(); ++j) {
                // Absolute values add up the joints' contributions as if all pushed the same way.
                // Entries 0.5 and -0.2 with joint limits 2 and 1 at scale 1 give (1.0 + 0.2) *
                // 0.36 = 0.432. A coordinate that no joint moves here gets the limit zero.
                limit += std::abs(jacobian(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(j))) *
                         cartesian_limit_factor * scale * joint_limits[kind][j];
            }
            // Written so that a limit that is not a number replaces the current one, for the
            // generator to refuse, rather than being dropped.
            double& current = (*cartesian_limits[kind])[k];
            if (!(current <= limit)) {
                current = limit;
            }
        }
    }
}

}  // namespace orvalt::motion
