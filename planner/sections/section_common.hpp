#pragma once

// What the joint-space and the Cartesian linear sections share: argument checks, the search
// for the speed at which a section joins the rest of its motion, and the Cartesian section
// followed from either end, which the entry point walks from the far end when it must.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::motion::detail {

inline const std::string section_topic = "planner";

//! The failure of the first profile of either method.
inline const std::string no_section_message = "Could not find any linear Cartesian sub-trajectory.";

inline std::string number_text(double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

inline void check_arm(const std::shared_ptr<RobotArm>& arm) {
    if (!arm) {
        throw OrvaltError(section_topic, "A linear section needs an arm, but none was given.");
    }
}

inline void check_delta_time(double delta_time) {
    if (!(delta_time > 0.0) || !std::isfinite(delta_time)) {
        throw OrvaltError(section_topic, "The control period must be a positive, finite number of seconds, but is " +
                                             number_text(delta_time) + ".");
    }
}

inline void check_joint_position(const std::shared_ptr<RobotArm>& arm, const std::vector<double>& position,
                                 const std::string& what) {
    const std::size_t dofs = arm->get_degrees_of_freedom();
    if (position.size() != dofs) {
        throw OrvaltError(section_topic, "The " + what + " has " + std::to_string(position.size()) +
                                             " values, but the arm '" + arm->name + "' has " + std::to_string(dofs) +
                                             " degrees of freedom.");
    }
    for (std::size_t j = 0; j < dofs; ++j) {
        if (!std::isfinite(position[j])) {
            throw OrvaltError(section_topic, "The " + what + " holds the value " + number_text(position[j]) +
                                                 " at joint " + std::to_string(j) + ", which is not finite.");
        }
    }
}

//! Which end of a Cartesian profile its joint positions are followed from, sample by sample, each
//! solved near the one before. Followed from the near end (the start of a retraction, the end of an
//! approach), a section starts or ends exactly at the joint position it was given; followed from
//! the far end, a redundant arm meets the near end's pose in a configuration of the line's choosing.
enum class FollowFrom { Start, End };

//! What a section is planned for: the arm in its environment, the section, and the control period.
struct SectionContext {
    const std::shared_ptr<RobotArm>& arm;
    const std::shared_ptr<Environment>& environment;
    const LinearSection& section;
    double delta_time;
};

//! A section's two ends: the joint position and TCP it starts from (a retraction) or ends at (an
//! approach), and those at the other end of its line.
struct SectionEnds {
    std::vector<double> near_joint_position;
    Frame near_tcp;
    std::vector<double> far_joint_position;
    Frame far_tcp;
};

//! Checks what a section is planned for, and the joint positions of its near end and, when there
//! is one yet, its far end.
inline void check_section_arguments(const SectionContext& context, const std::vector<double>& near_joint_position,
                                    const std::vector<double>* far_joint_position) {
    check_arm(context.arm);
    if (!context.environment) {
        throw OrvaltError(section_topic, "A linear section needs an environment, but none was given.");
    }
    check_joint_position(context.arm, near_joint_position, "near-end joint position of the linear section");
    if (far_joint_position) {
        check_joint_position(context.arm, *far_joint_position, "far-end joint position of the linear section");
    }
    check_delta_time(context.delta_time);
}

//! The velocity along `direction` at which its fastest coordinate just reaches its limit.
inline std::vector<double> at_full_speed(std::vector<double> direction, const std::vector<double>& max_velocity) {
    double scale = std::numeric_limits<double>::max();
    for (std::size_t r = 0; r < direction.size(); ++r) {
        scale = std::min(scale, max_velocity[r] / std::abs(direction[r]));
    }
    for (double& value : direction) {
        value *= scale;
    }
    return direction;
}

//! The Cartesian section, as `plan_linear_section_exact_cartesian` plans it, followed from the
//! given end of its profile; the near-end joint position is the reference of the sample followed first.
template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_exact_cartesian_section(const SectionContext& context,
                                                                      const SectionEnds& ends, FollowFrom from,
                                                                      std::optional<double> speed_limit);

//! The Cartesian section's first profile, at the limits of its speed, followed from the given end
//! as `plan_exact_cartesian_section` follows it, but neither re-timed nor joined at speed: where
//! the line leads the arm from the near end, and why it cannot be followed when it cannot.
template <bool Retraction>
std::expected<Trajectory, PlanningError> follow_section_line(const SectionContext& context, const SectionEnds& ends,
                                                             FollowFrom from);

//! The joint-space section, as `plan_linear_section_approximation` plans it.
template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_joint_space_section(const SectionContext& context,
                                                                  const SectionEnds& ends,
                                                                  std::optional<double> speed_limit);

//! Divides the Cartesian velocity, acceleration and jerk limits by the first, second and third
//! power of `time_scale`: a profile from rest to rest timed with them runs that much slower, and
//! so do the joints that follow it.
inline void slow_down_cartesian_limits(mirvek::InputParameter& input, double time_scale) {
    for (std::size_t r = 0; r < input.max_velocity.size(); ++r) {
        input.max_velocity[r] /= time_scale;
        input.max_acceleration[r] /= time_scale * time_scale;
        input.max_jerk[r] /= time_scale * time_scale * time_scale;
    }
}

//! An approach is entered at speed: its joining state is braked from reversed, velocity and
//! acceleration negated, over the ground the motion before it arrives through. A retraction's is
//! braked from as it is.
template <bool Retraction>
void turn_for_braking(Waypoint& state) {
    if constexpr (!Retraction) {
        for (double& value : state.velocity) {
            value = -value;
        }
        for (double& value : state.acceleration) {
            value = -value;
        }
    }
}

//! Whether the rest of the motion can take the joint state that a section hands on: within the
//! position, velocity and acceleration limits, and, as the point-to-point request checks its ends,
//! one that can be left within the limits when the rest starts there (a retraction's), or reached
//! within them when it ends there (an approach's).
bool rest_of_motion_takes(const Waypoint& state, const Robot& robot, bool retraction);

//! Whether the trajectory generator can start from the state within every velocity limit: no
//! joint's acceleration carries its velocity past the limit before the jerk limit can bring the
//! acceleration to zero. From such a state the generator's brake first runs the velocity out past
//! the limit, whatever the target; the rest of a motion that starts there would leave the limits.
//! A limit met up to rounding is kept, as by the other checks of a joining state.
inline bool generator_starts_within_limits(const Waypoint& state, const Robot& robot) {
    constexpr double rounding = 1e-9;
    const auto max_velocity = robot.get_max_velocity();
    const auto max_jerk = robot.get_max_jerk();
    const std::size_t joints =
        std::min({state.velocity.size(), state.acceleration.size(), max_velocity.size(), max_jerk.size()});
    for (std::size_t j = 0; j < joints; ++j) {
        const double a = state.acceleration[j];
        // The velocity at which a full jerk against the acceleration brings it to zero.
        const double settled = state.velocity[j] + a * std::abs(a) / (2.0 * max_jerk[j]);
        if (std::abs(settled) > max_velocity[j] * (1.0 + rounding)) {
            return false;
        }
    }
    return true;
}

//! Whether every coordinate of a candidate profile stays between its current and its target
//! position: the section then never runs behind its start nor past its end along its line.
bool stays_between_its_ends(const mirvek::Trajectory& candidate, const mirvek::InputParameter& input);

//! What the end-speed search does with a candidate that leaves its section's line.
enum class OffItsLine { EndsTheSearch, PassedOver };

//! How one method searches the speed at which its section joins the rest of its motion: an
//! approach enters with the speed times `approach_sign`; `to_joint_state` turns a joining state,
//! in the profile's own coordinates, into a joint state, or fails; `keeps_to_its_line` judges a
//! candidate's way along the line, and one that leaves it is passed over or ends the search as
//! `off_its_line` says.
template <class KeepsToItsLine, class ToJointState>
struct EndSpeedPolicy {
    double approach_sign;
    OffItsLine off_its_line;
    KeepsToItsLine keeps_to_its_line;
    ToJointState to_joint_state;
};

//! Tries end speeds of 5 %, 10 %, … 95 % of `full_velocity` along the section's direction of
//! travel, fastest last, each profile calculated by `generator` (a speed it finds no profile for is
//! passed over), and keeps in `kept` the last candidate whose joining state brakes to rest
//! without a collision, which is no longer than the profile kept before it, stays between the
//! section's ends and hands on a state that the rest of the motion takes. A retraction leaves
//! its far end with the speed; an approach arrives at its far end with it. When the policy's
//! `to_joint_state` fails, or a check fails, the search ends. A candidate that passes them must
//! also keep to the section's line as the policy judges it: the Cartesian profile's coordinates
//! stay between the section's ends (`stays_between_its_ends`), and only go further past them the
//! faster they end; the joint-space profile's end speed follows the TCP's line rather than the
//! joints' own, so that single joints may turn on the way, and its tool is held to the envelope of
//! the section at rest, which a slower candidate may leave where a faster one keeps to it.
//! Returns whether a candidate replaced `kept`.
template <bool Retraction, class Generator, class Policy>
bool search_end_velocity(const SectionContext& context, Generator& generator, mirvek::InputParameter input,
                         const std::vector<double>& full_velocity, mirvek::Trajectory& kept, const Policy& policy) {
    const std::size_t coordinates = input.degrees_of_freedom;
    mirvek::Trajectory candidate(coordinates, 0);
    Waypoint joining(coordinates);
    Waypoint braked(coordinates);
    Waypoint joint_state;
    bool accepted = false;
    for (int k = 1; k <= 19; ++k) {
        std::vector<double>& velocity = Retraction ? input.target_velocity : input.current_velocity;
        for (std::size_t r = 0; r < coordinates; ++r) {
            velocity[r] = (Retraction ? 1.0 : policy.approach_sign) * full_velocity[r] * (0.05 * k);
        }
        if (generator.calculate(input, candidate) != mirvek::Result::Success) {
            continue;
        }
        candidate.at_time(Retraction ? candidate.duration : 0.0, joining.position, joining.velocity,
                          joining.acceleration);
        braked = joining;
        turn_for_braking<Retraction>(braked);
        if (!policy.to_joint_state(braked, joint_state) ||
            !is_stop_trajectory_collision_free(context.arm, context.environment, joint_state, context.delta_time) ||
            candidate.duration > kept.duration) {
            break;
        }
        // An approach hands the motion before it the state as it arrives, not as it is braked from.
        if ((!Retraction && !policy.to_joint_state(joining, joint_state)) ||
            !rest_of_motion_takes(joint_state, *context.arm, Retraction)) {
            break;
        }
        if (!policy.keeps_to_its_line(candidate)) {
            if (policy.off_its_line == OffItsLine::PassedOver) {
                continue;
            }
            break;
        }
        kept = candidate;
        accepted = true;
    }
    return accepted;
}

}  // namespace orvalt::motion::detail
