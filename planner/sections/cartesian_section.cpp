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

#include "../trajectory_checks.hpp"
#include "cartesian_follow.hpp"
#include "section_common.hpp"

namespace orvalt::motion {

namespace {

using detail::number_text;
using detail::section_topic;

//! Re-timings of a section whose joints are too fast.
constexpr int section_slow_down_rounds = 3;
//! A section that ever needs more than this multiple of its joint velocity limits is refused.
constexpr double largest_accepted_ratio = 4.0;
//! Re-timing slows down by the measured excess and this much more, so that a section cruising
//! at its limits lands inside them instead of on them, where rounding would keep it outside.
constexpr double section_slow_down_margin = 1.01;
//! Re-timings of a section whose joints leave or reach rest too fast.
constexpr int rest_end_rounds = 8;

const std::string section_limits_message =
    "Could not find a linear approach or retraction that satisfies the joint limits.";

//! How far, in metres and radians, a profile's coordinate may lie from its share of the way: the
//! rounding of the profile, far below the tracking's tolerance.
constexpr double off_its_share_tolerance = 1e-9;

std::vector<double> section_euler_of(const Frame& frame) {
    const std::array<double, 6> pose = frame.to_euler();
    return {pose.begin(), pose.end()};
}

}  // namespace

namespace {

//! Whether every coordinate of the profile, at every control period and at its end, has gone the
//! same share of its way from the current to the target position: the tool then keeps to its
//! segment and its Euler angles change in proportion. So the generator's phase synchronisation
//! leaves them. Where it cannot, it falls back to time synchronisation, whose coordinates arrive
//! together but take different shares of the way in between, and the tool bows off its line.
bool keeps_its_share_of_the_way(const mirvek::Trajectory& profile, const mirvek::InputParameter& input,
                                double delta_time) {
    const std::size_t coordinates = input.degrees_of_freedom;
    std::vector<double> way(coordinates);
    double way_squared = 0.0;
    for (std::size_t r = 0; r < coordinates; ++r) {
        way[r] = input.target_position[r] - input.current_position[r];
        way_squared += way[r] * way[r];
    }
    if (way_squared == 0.0) {
        return true;
    }
    std::vector<double> position(coordinates);
    mirvek::Trajectory::SampleHint hint;
    const auto steps = static_cast<std::size_t>(std::ceil(profile.duration / delta_time));
    for (std::size_t step = 0; step <= steps; ++step) {
        profile.position_at(std::min(static_cast<double>(step) * delta_time, profile.duration), position, &hint);
        double along = 0.0;
        for (std::size_t r = 0; r < coordinates; ++r) {
            along += (position[r] - input.current_position[r]) * way[r];
        }
        const double share = along / way_squared;
        for (std::size_t r = 0; r < coordinates; ++r) {
            if (std::abs(position[r] - input.current_position[r] - share * way[r]) > off_its_share_tolerance) {
                return false;
            }
        }
    }
    return true;
}

//! Limits in proportion to the way: each coordinate's limit becomes its share of the way times
//! the smallest ratio of limit to way, so that the fastest profile of every coordinate is a
//! scaled copy of every other's, and the generator can phase-synchronise them. A coordinate that
//! does not move keeps its limits. Never faster than the limits themselves.
void limits_in_proportion_to_the_way(mirvek::InputParameter& input) {
    const std::size_t coordinates = input.degrees_of_freedom;
    for (std::vector<double>* limits : {&input.max_velocity, &input.max_acceleration, &input.max_jerk}) {
        double ratio = std::numeric_limits<double>::infinity();
        for (std::size_t r = 0; r < coordinates; ++r) {
            const double way = std::abs(input.target_position[r] - input.current_position[r]);
            if (way > 0.0) {
                ratio = std::min(ratio, (*limits)[r] / way);
            }
        }
        for (std::size_t r = 0; r < coordinates; ++r) {
            const double way = std::abs(input.target_position[r] - input.current_position[r]);
            if (way > 0.0 && std::isfinite(ratio)) {
                (*limits)[r] = std::min((*limits)[r], way * ratio);
            }
        }
    }
}

//! The section's generator, which returns only profiles that keep to the section's line: a
//! profile that the generator could not phase-synchronise within the limits is calculated again
//! within limits in proportion to the way, which runs slower but straight, and refused (a failed
//! calculation) when even that one leaves the line.
struct OnItsLine {
    mirvek::Mirvek& generator;
    double delta_time;

    mirvek::Result calculate(const mirvek::InputParameter& input, mirvek::Trajectory& profile) {
        mirvek::Result result = generator.calculate(input, profile);
        if (result != mirvek::Result::Success || keeps_its_share_of_the_way(profile, input, delta_time)) {
            return result;
        }
        mirvek::InputParameter proportional = input;
        limits_in_proportion_to_the_way(proportional);
        result = generator.calculate(proportional, profile);
        if (result == mirvek::Result::Success && !keeps_its_share_of_the_way(profile, input, delta_time)) {
            return mirvek::Result::SynchronizationFailed;
        }
        return result;
    }
};

//! What the steps of one Cartesian section share: what it is planned for, its two ends and the end
//! it is followed from, and the generator and input of its profile, whose limits are derived at both ends.
struct SectionSetup {
    const detail::SectionContext& context;
    const detail::SectionEnds& ends;
    detail::FollowFrom from;
    mirvek::Mirvek generator;
    mirvek::InputParameter input;
    //! The time scale the limits were last slowed down by.
    double time_scale = 1.0;

    //! The profile of the current input, on the section's line.
    mirvek::Result calculate(mirvek::Trajectory& profile) {
        return OnItsLine {generator, context.delta_time}.calculate(input, profile);
    }

    //! Limits derived at both ends for the section's speed, then slowed down by a time scale.
    void set_limits(double slow_down) {
        time_scale = slow_down;
        const double unlimited = std::numeric_limits<double>::max();
        input.max_velocity.assign(6, unlimited);
        input.max_acceleration.assign(6, unlimited);
        input.max_jerk.assign(6, unlimited);
        tighten_cartesian_limits(ends.near_joint_position, context.arm, input, context.section.speed);
        tighten_cartesian_limits(ends.far_joint_position, context.arm, input, context.section.speed);
        detail::slow_down_cartesian_limits(input, slow_down);
    }

    std::expected<Trajectory, PlanningError> follow(const mirvek::Trajectory& cartesian, double slow_down = 1.0) const {
        return detail::follow_cartesian_profile(context.arm, cartesian, context.delta_time, ends.near_joint_position,
                                                Frame::Identity(), slow_down, from);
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

//! The largest ratio to the jerk limits over the interval from the sample at `end` to its
//! neighbour `next`: the mean jerk over such an interval of length h, from the state the sample
//! holds, is 6 (q1 - q0 - v0 h - a0 h² / 2) / h³, exactly a constant jerk's. Where a moving section
//! joins the rest of the motion, the Jacobian turns the tool's speed into the joints' fastest
//! change there; from a rest end, a joint moves at most j h³ / 6 over its first interval. Either
//! escapes the measure from the accelerations' differences, and a controller meets it where the
//! section meets the rest of the motion.
double jerk_next_to(const Trajectory& trajectory, const Robot& robot, std::size_t end, std::size_t next) {
    const auto max_jerk = robot.get_max_jerk();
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

//! The jerk over the interval next to the section's near end (its first sample for a retraction,
//! its last for an approach), or its far end, where a moving section joins the rest of the motion.
template <bool Retraction>
double jerk_next_to_end(const Trajectory& trajectory, const Robot& robot, bool far_end) {
    const std::size_t samples = trajectory.positions.size();
    if (samples < 2) {
        return 0.0;
    }
    const bool last = Retraction == far_end;
    return last ? jerk_next_to(trajectory, robot, samples - 1, samples - 2) : jerk_next_to(trajectory, robot, 0, 1);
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

//! How much of its joint limits a section that joins at speed uses, the jerk where it joins and
//! next to its near end, which starts or ends at rest, included.
template <bool Retraction>
orvalt::detail::LimitUsage moving_section_usage(const Trajectory& trajectory, const Robot& robot) {
    auto usage = orvalt::detail::limit_usage(trajectory, robot);
    usage.jerk = std::max({usage.jerk, jerk_next_to_end<Retraction>(trajectory, robot, true),
                           jerk_next_to_end<Retraction>(trajectory, robot, false)});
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
        const auto usage = orvalt::detail::limit_usage(joint_trajectory, *setup.context.arm);
        largest_ratio = std::max(largest_ratio, usage.velocity);
        if (largest_ratio > largest_accepted_ratio) {
            return PlanningError(PlanningError::JointLimitsExceeded.code, section_limits_message);
        }
        if (usage.within_dynamic_limits()) {
            break;
        }
        // A slow-down past the longest trajectory there can be is no motion either.
        const bool endless = !(first_duration * slow_down * usage.time_scale() <
                               setup.context.delta_time * static_cast<double>(Trajectory::max_samples / 2));
        if (round == section_slow_down_rounds || endless) {
            return PlanningError(PlanningError::JointLimitsExceeded.code,
                                 section_limits_message + " After " + std::to_string(round) +
                                     " re-timings a joint still uses " + number_text(usage.worst_ratio()) +
                                     " times its velocity, acceleration or jerk limit.");
        }
        slow_down *= usage.time_scale() * section_slow_down_margin;
        setup.set_limits(slow_down);
        if (setup.calculate(retimed) != mirvek::Result::Success) {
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

//! Slows the section's profile down further, evenly, where a joint leaves or reaches one of the
//! section's rest ends faster than the jerk limit allows over the interval next to it. With a few
//! samples, the section's duration rounded up to whole control periods, that jerk does not fall
//! evenly as the section slows: the profile is re-timed until it holds, the refusal only when it
//! does not after `rest_end_rounds`. Only sections that pass the limit there change.
std::optional<PlanningError> ease_rest_ends(SectionSetup& setup, mirvek::Trajectory& profile,
                                            Trajectory& joint_trajectory) {
    const auto from_rest = [&setup](const Trajectory& trajectory) {
        const std::size_t samples = trajectory.positions.size();
        return samples < 2 ? 0.0
                           : std::max(jerk_next_to(trajectory, *setup.context.arm, 0, 1),
                                      jerk_next_to(trajectory, *setup.context.arm, samples - 1, samples - 2));
    };
    mirvek::Trajectory retimed(6, 0);
    for (int round = 0;; ++round) {
        const double ratio = from_rest(joint_trajectory);
        if (ratio <= 1.0 + orvalt::detail::limit_ratio_allowance) {
            return std::nullopt;
        }
        if (round == rest_end_rounds) {
            return PlanningError(PlanningError::JointLimitsExceeded.code,
                                 section_limits_message + " After " + std::to_string(round) +
                                     " re-timings a joint still leaves or reaches rest with " + number_text(ratio) +
                                     " times its jerk limit.");
        }
        // Followed, the profile is stretched to whole control periods: slower by the excess than
        // the samples run, not merely than the profile.
        const double stretch = profile.duration > 0.0 ? joint_trajectory.duration / profile.duration : 1.0;
        setup.set_limits(setup.time_scale * stretch * std::cbrt(ratio) * section_slow_down_margin);
        if (setup.calculate(retimed) != mirvek::Result::Success) {
            return PlanningError(PlanningError::Internal.code, detail::no_section_message);
        }
        auto slower = setup.follow(retimed);
        if (!slower) {
            return slower.error();
        }
        profile = retimed;
        joint_trajectory = std::move(*slower);
    }
}

//! The end-speed search along the section's direction of travel, at most as fast as its current
//! limits allow; whether it replaced `kept` by a profile that joins at speed.
template <bool Retraction>
bool search_end_speed(SectionSetup& setup, const Trajectory& joint_trajectory, mirvek::Trajectory& kept) {
    const auto& input = setup.input;
    std::vector<double> direction(6);
    for (std::size_t r = 0; r < 6; ++r) {
        direction[r] = input.target_position[r] - input.current_position[r];
    }
    // The joining state is braked from where the section meets the rest of the motion: where its
    // following reached the far end, which on a redundant arm can lie far from the far end's own
    // solution.
    const std::vector<double>& far_reached =
        Retraction ? joint_trajectory.positions.back() : joint_trajectory.positions.front();
    const auto& arm = setup.context.arm;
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
    const detail::EndSpeedPolicy policy {1.0, detail::OffItsLine::EndsTheSearch, between_its_ends, to_joint_state};
    OnItsLine generator {setup.generator, setup.context.delta_time};
    return detail::search_end_velocity<Retraction>(
        setup.context, generator, input, detail::at_full_speed(std::move(direction), input.max_velocity), kept, policy);
}

//! Followed again at the kept speed, a redundant arm reaches its far end a little off where the
//! candidate's state was checked: the state the section hands on is checked again, as the rest of
//! the motion takes it and braked from.
template <bool Retraction>
bool joins_where_it_hands_on(const SectionSetup& setup, const Trajectory& moving_section) {
    const std::size_t at = Retraction ? moving_section.positions.size() - 1 : 0;
    Waypoint joining(moving_section.positions[at], moving_section.velocities[at], moving_section.accelerations[at]);
    if (!detail::rest_of_motion_takes(joining, *setup.context.arm, Retraction)) {
        return false;
    }
    detail::turn_for_braking<Retraction>(joining);
    return is_stop_trajectory_collision_free(setup.context.arm, setup.context.environment, joining,
                                             setup.context.delta_time);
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
    join_with_followed_samples<Retraction>(*moving, *setup.context.arm);
    const auto usage = moving_section_usage<Retraction>(*moving, *setup.context.arm);
    if (usage.within_dynamic_limits()) {
        return joins_where_it_hands_on<Retraction>(setup, *moving) ? moving : at_rest;
    }
    auto slower = setup.follow(kept, usage.time_scale() * section_slow_down_margin);
    if (slower) {
        join_with_followed_samples<Retraction>(*slower, *setup.context.arm);
    }
    if (!slower || !moving_section_usage<Retraction>(*slower, *setup.context.arm).within_dynamic_limits() ||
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
    return slow_down_to_cap(std::move(*planned), setup.context.arm, speed_limit, [&](double& slow_down) {
        auto slower = setup.follow(at_rest, slow_down);
        if (slower && at_rest.duration > 0.0) {
            slow_down = slower->duration / at_rest.duration;
        }
        return slower;
    });
}

//! The steps of one Cartesian section followed from `from`, with limits derived at both ends.
SectionSetup section_setup(const detail::SectionContext& context, const detail::SectionEnds& ends,
                           detail::FollowFrom from) {
    detail::check_section_arguments(context, ends.near_joint_position, &ends.far_joint_position);
    return SectionSetup {context, ends, from, mirvek::Mirvek(6, context.delta_time, 0), mirvek::InputParameter(6)};
}

//! The section's profile at the limits of its speed, into `profile`, and its joint trajectory.
template <bool Retraction>
std::expected<Trajectory, PlanningError> follow_first_profile(SectionSetup& setup, mirvek::Trajectory& profile) {
    const auto& ends = setup.ends;
    aim_section_profile(setup, Retraction ? ends.near_tcp : ends.far_tcp, Retraction ? ends.far_tcp : ends.near_tcp);
    if (setup.calculate(profile) != mirvek::Result::Success) {
        return std::unexpected(PlanningError(PlanningError::Internal.code, detail::no_section_message));
    }
    return setup.follow(profile);
}

}  // namespace

namespace detail {

template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_exact_cartesian_section(const SectionContext& context,
                                                                      const SectionEnds& ends, FollowFrom from,
                                                                      std::optional<double> speed_limit) {
    SectionSetup setup = section_setup(context, ends, from);
    mirvek::Trajectory profile(6, 0);
    auto converted = follow_first_profile<Retraction>(setup, profile);
    if (!converted) {
        return converted;
    }
    Trajectory joint_trajectory = std::move(*converted);

    // The limits hold at both ends only; in between the Jacobian may ask more of a joint.
    if (auto refused = keep_joint_limits(setup, profile, joint_trajectory)) {
        return std::unexpected(*refused);
    }
    if (auto refused = ease_rest_ends(setup, profile, joint_trajectory)) {
        return std::unexpected(*refused);
    }
    if (!context.section.smooth_transition) {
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
std::expected<Trajectory, PlanningError> follow_section_line(const SectionContext& context, const SectionEnds& ends,
                                                             FollowFrom from) {
    SectionSetup setup = section_setup(context, ends, from);
    mirvek::Trajectory profile(6, 0);
    return follow_first_profile<Retraction>(setup, profile);
}

template std::expected<Trajectory, PlanningError> follow_section_line<true>(const SectionContext&, const SectionEnds&,
                                                                            FollowFrom);
template std::expected<Trajectory, PlanningError> follow_section_line<false>(const SectionContext&, const SectionEnds&,
                                                                             FollowFrom);
template std::expected<Trajectory, PlanningError> plan_exact_cartesian_section<true>(const SectionContext&,
                                                                                     const SectionEnds&, FollowFrom,
                                                                                     std::optional<double>);
template std::expected<Trajectory, PlanningError> plan_exact_cartesian_section<false>(const SectionContext&,
                                                                                      const SectionEnds&, FollowFrom,
                                                                                      std::optional<double>);

}  // namespace detail

template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian(
    const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& environment, const LinearSection& section,
    const std::vector<double>& near_joint_position, const Frame& near_tcp,
    const std::vector<double>& far_joint_position, const Frame& far_tcp, double delta_time,
    std::optional<double> speed_limit) {
    return detail::plan_exact_cartesian_section<Retraction>(
        {arm, environment, section, delta_time}, {near_joint_position, near_tcp, far_joint_position, far_tcp},
        Retraction ? detail::FollowFrom::Start : detail::FollowFrom::End, speed_limit);
}

template std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian<true>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);
template std::expected<Trajectory, PlanningError> plan_linear_section_exact_cartesian<false>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);

}  // namespace orvalt::motion
