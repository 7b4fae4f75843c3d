#include <orvalt/planner/sections/cartesian_section.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/robot.hpp>

#include "section_common.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt::motion {

namespace {

using detail::number_text;
using detail::section_topic;

//! Share of the joint limits that the Cartesian limits are derived from.
constexpr double cartesian_limit_factor = 0.36;
//! A wrist joint this close to zero (radians) is at its singularity.
constexpr double wrist_threshold = 1e-5;
//! Re-timings of a section whose joints are too fast.
constexpr int section_slow_down_rounds = 3;
//! A section that ever needs more than this multiple of its joint velocity limits is refused.
constexpr double largest_accepted_ratio = 4.0;
//! Re-timing slows down by the measured excess and this much more, so that a section cruising
//! at its limits lands inside them instead of on them, where rounding would keep it outside.
constexpr double section_slow_down_margin = 1.01;

const std::string section_limits_message =
    "Could not find a linear approach or retraction that satisfies the joint limits.";

//! Intervals of the control period up to the duration. A duration that is a whole number of
//! periods up to rounding gets no extra sliver of an interval, whose finite differences would be
//! meaningless. At most as many samples as a trajectory of `dofs` joints may hold.
std::size_t section_sample_count(double duration, double delta_time, std::size_t dofs) {
    const double intervals = std::ceil(utils::whole_within_rounding(duration / delta_time));
    const std::size_t most = Trajectory::max_samples_for(dofs);
    if (!(intervals < static_cast<double>(most))) {
        throw OrvaltError(section_topic, "Following a Cartesian profile of " + number_text(duration) + " s every " +
                                             number_text(delta_time) + " s needs more than " + std::to_string(most) +
                                             " samples.");
    }
    return static_cast<std::size_t>(intervals) + 1;
}

void check_cartesian_profile(const mirvek::Trajectory& profile) {
    if (profile.degrees_of_freedom != 6) {
        throw OrvaltError(section_topic, "A Cartesian profile has six coordinates, but this one has " +
                                             std::to_string(profile.degrees_of_freedom) + ".");
    }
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
            const double change = q[at][3] - q[before][3];
            q[at][5] += change;
            q[at][3] -= change;
        }
    };
    for (std::size_t k = 1; k < q.size(); ++k) {
        if (from == detail::FollowFrom::Start) {
            hold(k, k - 1);
        } else {
            hold(q.size() - 1 - k, q.size() - k);
        }
    }
}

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

std::vector<double> section_euler_of(const Frame& frame) {
    const std::array<double, 6> pose = frame.to_euler();
    return {pose.begin(), pose.end()};
}

//! The profile followed in joint space, run evenly slower by at least `slow_down`. It is slowed a
//! little more, so that it lasts a whole number of control periods: a last, shorter interval
//! would make the finite differences there meaningless. Slowing by a factor divides velocities by
//! it, accelerations by its square and jerks by its cube, and keeps every limit that the profile
//! keeps. Each sample is solved near the one followed before it, the first near `reference`;
//! followed from its end, the samples keep their times and only the order of solving turns round.
std::expected<Trajectory, PlanningError> follow_cartesian_profile(const std::shared_ptr<RobotArm>& arm,
                                                                  const mirvek::Trajectory& profile, double delta_time,
                                                                  const std::vector<double>& reference,
                                                                  const Frame& offset, double slow_down,
                                                                  detail::FollowFrom from = detail::FollowFrom::Start) {
    const std::size_t dofs = arm->get_degrees_of_freedom();
    const std::size_t samples = section_sample_count(profile.duration * slow_down, delta_time, dofs);
    const double duration = static_cast<double>(samples - 1) * delta_time;
    const double stretch = profile.duration > 0.0 ? duration / profile.duration : 1.0;

    Trajectory trajectory(dofs);
    trajectory.duration = duration;
    trajectory.times.resize(samples);
    trajectory.positions.resize(samples);
    trajectory.velocities.resize(samples);
    trajectory.accelerations.resize(samples);

    std::vector<double> position(6), velocity(6), acceleration(6), twist(6), twist_rate(6);
    std::array<double, 6> pose {};
    std::vector<double> q, dq, ddq;
    for (std::size_t k = 0; k < samples; ++k) {
        const std::size_t i = from == detail::FollowFrom::Start ? k : samples - 1 - k;
        const double time = static_cast<double>(i) * delta_time;
        const double profile_time = (i + 1 == samples) ? profile.duration : std::min(profile.duration, time / stretch);
        profile.at_time(profile_time, position, velocity, acceleration);
        for (std::size_t r = 0; r < 6; ++r) {
            velocity[r] /= stretch;
            acceleration[r] /= stretch * stretch;
        }
        std::copy(position.begin(), position.end(), pose.begin());
        const std::vector<double>& previous =
            k == 0 ? reference : trajectory.positions[from == detail::FollowFrom::Start ? i - 1 : i + 1];
        // The profile moves Euler angles; the Jacobian maps angular velocities.
        euler_rates_to_twist(pose, velocity, acceleration, offset, twist, twist_rate);
        if (!track_cartesian_path(arm, pose, twist, twist_rate, previous, q, dq, ddq, offset)) {
            return std::unexpected(PlanningError(PlanningError::InverseKinematics.code,
                                                 "Could not find an inverse kinematics for the Cartesian motion."));
        }
        trajectory.times[i] = time;
        trajectory.positions[i] = q;
        trajectory.velocities[i] = dq;
        trajectory.accelerations[i] = ddq;
    }

    if (arm->ik_type == static_cast<std::int32_t>(IKType::Analytic) && samples > 1 && dofs >= 6) {
        hold_wrist_at_singularity(trajectory, from);
    }
    differentiate_interior(trajectory);
    return trajectory;
}

}  // namespace

std::expected<Trajectory, PlanningError> trajectory_from_cartesian_mirvek(const std::shared_ptr<RobotArm>& arm,
                                                                          const mirvek::Trajectory& profile,
                                                                          double delta_time,
                                                                          const std::vector<double>& reference,
                                                                          const Frame& offset) {
    detail::check_arm(arm);
    check_cartesian_profile(profile);
    detail::check_delta_time(delta_time);
    detail::check_joint_position(arm, reference, "reference joint position of the Cartesian profile");
    return follow_cartesian_profile(arm, profile, delta_time, reference, offset, 1.0);
}

void tighten_cartesian_limits(const std::vector<double>& joint_position, const std::shared_ptr<RobotArm>& arm,
                              mirvek::InputParameter& input, double scale) {
    detail::check_arm(arm);
    detail::check_joint_position(arm, joint_position, "joint position to derive Cartesian limits at");
    if (input.degrees_of_freedom != 6 || input.max_velocity.size() != 6 || input.max_acceleration.size() != 6 ||
        input.max_jerk.size() != 6) {
        throw OrvaltError(section_topic, "Cartesian limits are six per kind, but the input has " +
                                             std::to_string(input.degrees_of_freedom) + " coordinates.");
    }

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

namespace {

//! What the steps of one Cartesian section share: the arm and the section's two ends, and the
//! generator and input of its profile, whose limits are derived at both ends.
struct SectionSetup {
    const std::shared_ptr<RobotArm>& arm;
    const std::shared_ptr<Environment>& environment;
    const LinearSection& section;
    const std::vector<double>& near_joint_position;
    const std::vector<double>& far_joint_position;
    double delta_time;
    detail::FollowFrom from;
    mirvek::Mirvek generator;
    mirvek::InputParameter input;

    //! Limits derived at both ends for the section's speed, then slowed down by a time scale.
    void set_limits(double time_scale) {
        const double unlimited = std::numeric_limits<double>::max();
        input.max_velocity.assign(6, unlimited);
        input.max_acceleration.assign(6, unlimited);
        input.max_jerk.assign(6, unlimited);
        tighten_cartesian_limits(near_joint_position, arm, input, section.speed);
        tighten_cartesian_limits(far_joint_position, arm, input, section.speed);
        detail::slow_down_cartesian_limits(input, time_scale);
    }

    std::expected<Trajectory, PlanningError> follow(const mirvek::Trajectory& cartesian, double slow_down = 1.0) const {
        return follow_cartesian_profile(arm, cartesian, delta_time, near_joint_position, Frame::Identity(), slow_down,
                                        from);
    }
};

//! Aims the profile from the section's start pose to its end pose, at the limits of its speed.
void aim_section_profile(SectionSetup& setup, const Frame& start_tcp, const Frame& end_tcp) {
    auto& input = setup.input;
    input.synchronization = mirvek::Synchronization::Phase;
    input.duration_discretization = mirvek::DurationDiscretization::Continuous;
    input.current_position = section_euler_of(start_tcp);
    input.target_position = section_euler_of(end_tcp);
    // The orientation turns the short way, never round through the seam of the Euler angles.
    const auto angles =
        nearest_euler_angles({input.current_position[3], input.current_position[4], input.current_position[5]},
                             {input.target_position[3], input.target_position[4], input.target_position[5]});
    std::copy(angles.begin(), angles.end(), input.target_position.begin() + 3);
    setup.set_limits(1.0);
}

//! The largest ratio to the jerk limits over the interval next to the sample where a moving
//! section joins the rest of the motion (its last for a retraction, its first for an approach),
//! whose velocity and acceleration the rest of the motion starts or ends with: the mean jerk over
//! such an interval of length h is 6 (q1 - q0 - v0 h - a0 h² / 2) / h³, exactly a constant jerk's.
//! A jerk concentrated there, where the Jacobian turns the tool's speed into the joints' fastest
//! change, escapes the measure from the accelerations' differences, and a controller meets it
//! where the two parts meet.
template <bool Retraction>
double jerk_where_it_joins(const Trajectory& trajectory, const Robot& robot) {
    const auto max_jerk = robot.get_max_jerk();
    const std::size_t samples = trajectory.positions.size();
    if (samples < 2) {
        return 0.0;
    }
    const std::size_t end = Retraction ? samples - 1 : 0;
    const std::size_t next = Retraction ? samples - 2 : 1;
    const double h = trajectory.times[next] - trajectory.times[end];
    double largest = 0.0;
    for (std::size_t j = 0; h != 0.0 && j < max_jerk.size() && j < trajectory.degrees_of_freedom; ++j) {
        const double q0 = trajectory.positions[end][j];
        const double v0 = trajectory.velocities[end][j];
        const double a0 = trajectory.accelerations[end][j];
        const double jerk = 6.0 * (trajectory.positions[next][j] - q0 - v0 * h - a0 * h * h / 2.0) / (h * h * h);
        largest = std::max(largest, std::abs(jerk) / max_jerk[j]);
    }
    return largest;
}

//! On a redundant arm the solver chooses each sample's joints along the arm's self-motion as well,
//! which the pseudo-inverse of the Jacobian leaves out: there the velocity and acceleration of the
//! sample where a moving section joins the rest of the motion are taken from the followed samples
//! next to it (the polynomial through up to four of them, evenly a control period apart), so that
//! the rest of the motion starts or ends with the state those samples continue. An arm without
//! self-motion keeps the Jacobian's state, which is these samples' own.
template <bool Retraction>
void join_with_followed_samples(Trajectory& trajectory, const Robot& robot) {
    const std::size_t samples = trajectory.positions.size();
    if (robot.get_degrees_of_freedom() <= 6 || samples < 3) {
        return;
    }
    const auto sample = [&](std::size_t k) -> const std::vector<double>& {
        return trajectory.positions[Retraction ? samples - 1 - k : k];
    };
    const std::size_t end = Retraction ? samples - 1 : 0;
    // Towards the rest of the motion: the samples run backwards in time from a retraction's end.
    const double h = Retraction ? trajectory.times[end - 1] - trajectory.times[end] : trajectory.times[1];
    for (std::size_t j = 0; j < trajectory.degrees_of_freedom; ++j) {
        const double q0 = sample(0)[j], q1 = sample(1)[j], q2 = sample(2)[j];
        if (samples >= 4) {
            const double q3 = sample(3)[j];
            trajectory.velocities[end][j] = (-11.0 * q0 + 18.0 * q1 - 9.0 * q2 + 2.0 * q3) / (6.0 * h);
            trajectory.accelerations[end][j] = (2.0 * q0 - 5.0 * q1 + 4.0 * q2 - q3) / (h * h);
        } else {
            trajectory.velocities[end][j] = (-3.0 * q0 + 4.0 * q1 - q2) / (2.0 * h);
            trajectory.accelerations[end][j] = (q0 - 2.0 * q1 + q2) / (h * h);
        }
    }
}

//! How much of its joint limits a section that joins at speed uses, the jerk where it joins
//! included.
template <bool Retraction>
orvalt::detail::LimitUsage moving_section_usage(const Trajectory& trajectory, const Robot& robot) {
    auto usage = orvalt::detail::limit_usage(trajectory, robot);
    usage.jerk = std::max(usage.jerk, jerk_where_it_joins<Retraction>(trajectory, robot));
    return usage;
}

//! Slows the section's profile down by the excess that its joint trajectory measures over
//! velocity, acceleration and jerk, compounding, until every joint keeps its limits; the refusal
//! when the excess is too large or does not go.
std::optional<PlanningError> keep_joint_limits(SectionSetup& setup, mirvek::Trajectory& profile,
                                               Trajectory& joint_trajectory) {
    double largest_ratio = 1.0;
    double slow_down = 1.0;
    const double first_duration = profile.duration;
    mirvek::Trajectory retimed(6, 0);
    for (int round = 0;; ++round) {
        const auto usage = orvalt::detail::limit_usage(joint_trajectory, *setup.arm);
        largest_ratio = std::max(largest_ratio, usage.velocity);
        if (largest_ratio > largest_accepted_ratio) {
            return PlanningError(PlanningError::JointLimitsExceeded.code, section_limits_message);
        }
        if (usage.within_dynamic_limits()) {
            break;
        }
        // A slow-down past the longest trajectory there can be is no motion either.
        const bool endless = !(first_duration * slow_down * usage.time_scale() <
                               setup.delta_time * static_cast<double>(Trajectory::max_samples / 2));
        if (round == section_slow_down_rounds || endless) {
            return PlanningError(PlanningError::JointLimitsExceeded.code,
                                 section_limits_message + " After " + std::to_string(round) +
                                     " re-timings a joint still uses " + number_text(usage.worst_ratio()) +
                                     " times its velocity, acceleration or jerk limit.");
        }
        slow_down *= usage.time_scale() * section_slow_down_margin;
        setup.set_limits(slow_down);
        if (setup.generator.calculate(setup.input, retimed) != mirvek::Result::Success) {
            continue;
        }
        auto slower = setup.follow(retimed);
        if (slower) {
            profile = retimed;
            joint_trajectory = std::move(*slower);
        }
    }
    return std::nullopt;
}

//! The end-speed search along the section's direction of travel, at most as fast as its current
//! limits allow; whether it replaced `kept` by a profile that joins at speed.
template <bool Retraction>
bool search_end_speed(SectionSetup& setup, const Trajectory& joint_trajectory, mirvek::Trajectory& kept) {
    const auto& input = setup.input;
    std::vector<double> direction(6);
    double scale = std::numeric_limits<double>::max();
    for (std::size_t r = 0; r < 6; ++r) {
        direction[r] = input.target_position[r] - input.current_position[r];
        scale = std::min(scale, input.max_velocity[r] / std::abs(direction[r]));
    }
    for (double& value : direction) {
        value *= scale;
    }
    // The joining state is braked from where the section meets the rest of the motion: where its
    // following reached the far end, which on a redundant arm can lie far from the far end's own
    // solution.
    const std::vector<double>& far_reached =
        Retraction ? joint_trajectory.positions.back() : joint_trajectory.positions.front();
    const auto& arm = setup.arm;
    const auto to_joint_state = [&](const Waypoint& state, Waypoint& joint_state) {
        std::array<double, 6> pose {};
        std::copy(state.position.begin(), state.position.end(), pose.begin());
        std::vector<double> twist, twist_rate;
        euler_rates_to_twist(pose, state.velocity, state.acceleration, Frame::Identity(), twist, twist_rate);
        return track_cartesian_path(arm, pose, twist, twist_rate, far_reached, joint_state.position,
                                    joint_state.velocity, joint_state.acceleration, Frame::Identity());
    };
    const auto between_its_ends = [&input](const mirvek::Trajectory& candidate) {
        return detail::stays_between_its_ends(candidate, input);
    };
    return detail::search_end_velocity<Retraction>(setup.generator, input, direction, 1.0, kept, arm, setup.environment,
                                                   setup.delta_time, between_its_ends,
                                                   detail::OffItsLine::EndsTheSearch, to_joint_state);
}

//! Followed again at the kept speed, a redundant arm reaches its far end a little off where the
//! candidate's state was checked: the state the section hands on is checked again, as the rest of
//! the motion takes it and braked from.
template <bool Retraction>
bool joins_where_it_hands_on(const SectionSetup& setup, const Trajectory& moving_section) {
    const std::size_t at = Retraction ? moving_section.positions.size() - 1 : 0;
    Waypoint joining(moving_section.positions[at], moving_section.velocities[at], moving_section.accelerations[at]);
    if (!detail::rest_of_motion_takes(joining, *setup.arm, Retraction)) {
        return false;
    }
    detail::turn_for_braking<Retraction>(joining);
    return is_stop_trajectory_collision_free(setup.arm, setup.environment, joining, setup.delta_time);
}

//! The section followed at the kept end speed, or `at_rest` when the rest of the motion cannot
//! take the state it would hand on or that state does not brake free. Leaving at speed changes the
//! section's timing; coming to rest is what was checked before. Leaving at speed, the profile
//! cannot be re-timed by its limits; it runs evenly slower instead, which also lowers the speed
//! handed on, and so only eases the braking.
template <bool Retraction>
std::expected<Trajectory, PlanningError> join_at_speed(const SectionSetup& setup, const mirvek::Trajectory& kept,
                                                       Trajectory at_rest) {
    auto moving = setup.follow(kept);
    if (!moving) {
        return moving;
    }
    join_with_followed_samples<Retraction>(*moving, *setup.arm);
    const auto usage = moving_section_usage<Retraction>(*moving, *setup.arm);
    if (usage.within_dynamic_limits()) {
        return joins_where_it_hands_on<Retraction>(setup, *moving) ? moving : at_rest;
    }
    auto slower = setup.follow(kept, usage.time_scale() * section_slow_down_margin);
    if (slower) {
        join_with_followed_samples<Retraction>(*slower, *setup.arm);
    }
    if (!slower || !moving_section_usage<Retraction>(*slower, *setup.arm).within_dynamic_limits() ||
        !joins_where_it_hands_on<Retraction>(setup, *slower)) {
        return at_rest;
    }
    return slower;
}

//! The planned section under the TCP speed limit: at rest, followed along its profile evenly slower
//! until the tool keeps the limit at every sample; moving where it joins, refused where the tool
//! passes the limit, since no even slow-down keeps the speed it hands on.
std::expected<Trajectory, PlanningError> hold_under_speed_limit(const SectionSetup& setup,
                                                                const mirvek::Trajectory& at_rest,
                                                                std::expected<Trajectory, PlanningError> planned,
                                                                std::optional<double> speed_limit) {
    if (!planned || !speed_limit) {
        return planned;
    }
    return slow_down_to_cap(std::move(*planned), setup.arm, speed_limit, [&](double& slow_down) {
        auto slower = setup.follow(at_rest, slow_down);
        if (slower && at_rest.duration > 0.0) {
            slow_down = slower->duration / at_rest.duration;
        }
        return slower;
    });
}

//! The steps of one Cartesian section followed from `from`, with limits derived at both ends.
SectionSetup section_setup(const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& environment,
                           const LinearSection& section, const std::vector<double>& near_joint_position,
                           const std::vector<double>& far_joint_position, double delta_time, detail::FollowFrom from) {
    detail::check_section_arguments(arm, environment, near_joint_position, &far_joint_position, delta_time);
    return SectionSetup {arm,
                         environment,
                         section,
                         near_joint_position,
                         far_joint_position,
                         delta_time,
                         from,
                         mirvek::Mirvek(6, delta_time, 0),
                         mirvek::InputParameter(6)};
}

//! The section's profile at the limits of its speed, into `profile`, and its joint trajectory.
template <bool Retraction>
std::expected<Trajectory, PlanningError> follow_first_profile(SectionSetup& setup, const Frame& near_tcp,
                                                              const Frame& far_tcp, mirvek::Trajectory& profile) {
    aim_section_profile(setup, Retraction ? near_tcp : far_tcp, Retraction ? far_tcp : near_tcp);
    if (setup.generator.calculate(setup.input, profile) != mirvek::Result::Success) {
        return std::unexpected(PlanningError(PlanningError::Internal.code, detail::no_section_message));
    }
    return setup.follow(profile);
}

}  // namespace

namespace detail {

template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_exact_cartesian_section(
    const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& environment, const LinearSection& section,
    const std::vector<double>& near_joint_position, const Frame& near_tcp,
    const std::vector<double>& far_joint_position, const Frame& far_tcp, double delta_time, FollowFrom from,
    std::optional<double> speed_limit) {
    SectionSetup setup =
        section_setup(arm, environment, section, near_joint_position, far_joint_position, delta_time, from);
    mirvek::Trajectory profile(6, 0);
    auto converted = follow_first_profile<Retraction>(setup, near_tcp, far_tcp, profile);
    if (!converted) {
        return converted;
    }
    Trajectory joint_trajectory = std::move(*converted);

    // The limits hold at both ends only; in between the Jacobian may ask more of a joint.
    if (auto refused = keep_joint_limits(setup, profile, joint_trajectory)) {
        return std::unexpected(*refused);
    }
    if (!section.smooth_transition) {
        return hold_under_speed_limit(setup, profile, std::move(joint_trajectory), speed_limit);
    }
    mirvek::Trajectory kept = profile;
    if (!search_end_speed<Retraction>(setup, joint_trajectory, kept)) {
        return hold_under_speed_limit(setup, profile, std::move(joint_trajectory), speed_limit);
    }
    return hold_under_speed_limit(setup, profile, join_at_speed<Retraction>(setup, kept, std::move(joint_trajectory)),
                                  speed_limit);
}

template <bool Retraction>
std::expected<Trajectory, PlanningError> follow_section_line(
    const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& environment, const LinearSection& section,
    const std::vector<double>& near_joint_position, const Frame& near_tcp,
    const std::vector<double>& far_joint_position, const Frame& far_tcp, double delta_time, FollowFrom from) {
    SectionSetup setup =
        section_setup(arm, environment, section, near_joint_position, far_joint_position, delta_time, from);
    mirvek::Trajectory profile(6, 0);
    return follow_first_profile<Retraction>(setup, near_tcp, far_tcp, profile);
}

template std::expected<Trajectory, PlanningError> follow_section_line<true>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, FollowFrom);
template std::expected<Trajectory, PlanningError> follow_section_line<false>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, FollowFrom);
template std::expected<Trajectory, PlanningError> plan_exact_cartesian_section<true>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, FollowFrom,
    std::optional<double>);
template std::expected<Trajectory, PlanningError> plan_exact_cartesian_section<false>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, FollowFrom,
    std::optional<double>);

}  // namespace detail

template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian(
    const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& environment, const LinearSection& section,
    const std::vector<double>& near_joint_position, const Frame& near_tcp,
    const std::vector<double>& far_joint_position, const Frame& far_tcp, double delta_time,
    std::optional<double> speed_limit) {
    return detail::plan_exact_cartesian_section<Retraction>(
        arm, environment, section, near_joint_position, near_tcp, far_joint_position, far_tcp, delta_time,
        Retraction ? detail::FollowFrom::Start : detail::FollowFrom::End, speed_limit);
}

template std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian<true>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);
template std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian<false>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);

}  // namespace orvalt::motion
