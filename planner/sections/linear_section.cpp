#include <orvalt/planner/sections/linear_section.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <Eigen/Core>

#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/sections/cartesian_section.hpp>
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/robots/robot.hpp>

#include "../joint_value_checks.hpp"
#include "section_common.hpp"

namespace orvalt::motion {

namespace detail {

//! How far a joint-space section's tool leaves the straight stretch between its ends' TCPs, in
//! metres, over its samples at the control period: behind the stretch's start, past its end, and
//! off its line, and, over all three, its largest distance from the stretch, with which way that
//! sample lies.
struct ToolExcursion {
    enum class Side { OffItsLine, BehindItsStart, PastItsEnd };

    double behind = 0.0;
    double past = 0.0;
    double off_line = 0.0;
    double from_stretch = 0.0;
    Side side = Side::OffItsLine;
};

//! Rounding of the kinematics, in metres, allowed over a section's excursion at rest.
constexpr double excursion_rounding = 1e-6;

//! How far, in metres, the tool of a joint-space section that turns by `turn` radians may leave its
//! stretch: a turn has no length to bound it by. Straight in joint space, a turn leaves the tool's
//! point by about the square of its angle; away from singularities 99 in 100 of the catalogue's
//! arms keep a turn of up to 0.3 rad within 0.5 m/rad² times its square, 4.5 cm at 0.3 rad, and the
//! bound grows by 0.15 m/rad beyond. Beside the wrist singularity far fewer do: with the wrist joint
//! at 0.02 rad, 31 in 100 turns of 0.05 rad and 9 in 100 of 0.2 rad pass the bound and are refused,
//! where the Cartesian method keeps the tool on its point and plans about half of those of 0.05 rad.
inline double turn_allowance(double turn) {
    constexpr double per_square_radian = 0.5;
    constexpr double measured_turn = 0.3;
    return per_square_radian * turn * std::min(turn, measured_turn);
}

//! The excursion of the tool of a joint-space section between its ends' TCPs, and how far
//! it may go: no further from the stretch than its length, or, for a section that mostly turns,
//! than its turn allows. A section that does not move the tool has no line: its tool's distance
//! from the near end counts as off its line.
class ToolStretch {
public:
    ToolStretch(const SectionContext& context, const SectionEnds& ends, bool retraction)
        : arm_(context.arm), delta_time_(context.delta_time),
          start_(retraction ? ends.near_tcp.translation() : ends.far_tcp.translation()) {
        const Eigen::Vector3d span = (retraction ? ends.far_tcp.translation() : ends.near_tcp.translation()) - start_;
        length_ = span.norm();
        direction_ = length_ > 0.0 ? Eigen::Vector3d(span / length_) : Eigen::Vector3d::Zero();
        turn_ = ends.near_tcp.angular_distance(ends.far_tcp);
        allowed_ = std::max(length_, turn_allowance(turn_));
    }

    double length() const { return length_; }
    double turn() const { return turn_; }
    //! The largest distance from the stretch that the section's tool may reach.
    double allowed() const { return allowed_; }
    //! Whether the length, not the turn, bounds the section.
    bool bounded_by_length() const { return length_ >= turn_allowance(turn_); }

    ToolExcursion excursion_of(const Trajectory& sampled) const {
        using Side = ToolExcursion::Side;
        ToolExcursion excursion;
        for (const auto& position : sampled.positions) {
            const Eigen::Vector3d tool = arm_->calculate_tcp(position).translation() - start_;
            const double along = tool.dot(direction_);
            const double off_line = (tool - along * direction_).norm();
            excursion.behind = std::max(excursion.behind, -along);
            excursion.past = std::max(excursion.past, along - length_);
            excursion.off_line = std::max(excursion.off_line, off_line);
            const double beyond = std::max({-along, along - length_, 0.0});
            const double from_stretch = std::hypot(beyond, off_line);
            if (from_stretch > excursion.from_stretch) {
                excursion.from_stretch = from_stretch;
                excursion.side = along < 0.0 && beyond > off_line ? Side::BehindItsStart
                                 : beyond > off_line              ? Side::PastItsEnd
                                                                  : Side::OffItsLine;
            }
        }
        return excursion;
    }

    //! Whether a section at rest keeps within the distance its length or its turn allows.
    bool keeps_within(const ToolExcursion& at_rest) const {
        return at_rest.from_stretch <= allowed_ + excursion_rounding;
    }

    //! Whether a smooth candidate keeps to the envelope of the section at rest: never further
    //! behind or past the stretch than at rest, never further off the line than at rest by a
    //! tenth of the length, and never further from the stretch than the section may go at all.
    bool keeps_to(const ToolExcursion& at_rest, const mirvek::Trajectory& candidate) const {
        const auto sampled = sample_trajectory(candidate, "", arm_, std::nullopt, delta_time_);
        if (!sampled) {
            return false;
        }
        const ToolExcursion moving = excursion_of(*sampled);
        const double off_line = at_rest.off_line + 0.1 * length_;
        return moving.behind <= at_rest.behind + excursion_rounding &&
               moving.past <= at_rest.past + excursion_rounding &&
               moving.off_line <= std::min(off_line, allowed_) + excursion_rounding &&
               moving.from_stretch <= allowed_ + excursion_rounding;
    }

private:
    std::shared_ptr<RobotArm> arm_;
    double delta_time_;
    Eigen::Vector3d start_;
    Eigen::Vector3d direction_;
    double length_ = 0.0;
    double turn_ = 0.0;
    double allowed_ = 0.0;
};

}  // namespace detail

namespace {

//! How far, in metres or radians, a coordinate of a section's profile may pass its ends: rounding
//! only.
constexpr double between_ends_tolerance = 1e-10;

template <bool Retraction>
const std::string& far_end_message() {
    static const std::string message = Retraction
                                           ? "Could not find an inverse kinematics for the linear retraction from the "
                                             "start point."
                                           : "Could not find an inverse kinematics for the linear approach to the "
                                             "goal point.";
    return message;
}

template <bool Retraction>
const std::string& near_end_message() {
    static const std::string message = Retraction
                                           ? "The linear retraction cannot start at the given start joint position."
                                           : "The linear approach cannot end at the given goal joint position.";
    return message;
}

//! Whether two joint positions differ by no more than the rounding of the kinematics.
bool same_joint_position(const std::vector<double>& a, const std::vector<double>& b) {
    constexpr double tolerance = 1e-6;
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t j = 0; j < a.size(); ++j) {
        if (!(std::abs(a[j] - b[j]) <= tolerance)) {
            return false;
        }
    }
    return true;
}

//! A solution that passes the collision check when there is one, else the nearest admissible one.
std::optional<std::vector<double>> solve_far_end(const detail::SectionContext& context, const Frame& far_tcp,
                                                 const std::vector<double>& near_joint_position) {
    const auto& arm = context.arm;
    const auto& environment = context.environment;
    const kinematics::CheckFunction is_free = [&](const std::vector<double>& candidate, CollisionDetail& detail) {
        return !environment->check_collision(arm, candidate, detail);
    };
    const kinematics::Result checked = arm->_inverse_kinematics(far_tcp, near_joint_position, is_free);
    if (checked.best && checked.best->is_valid) {
        return checked.best->joint_position;
    }
    return arm->inverse_kinematics(far_tcp, near_joint_position);
}

template <bool Retraction>
PlanningError strays_from_its_line(const detail::ToolExcursion& excursion, const detail::ToolStretch& stretch) {
    using Side = detail::ToolExcursion::Side;
    const bool a_point = stretch.length() == 0.0;
    const char* side = a_point                                  ? " from its point"
                       : excursion.side == Side::BehindItsStart ? " behind its start"
                       : excursion.side == Side::PastItsEnd     ? " past its end"
                                                                : " off its line";
    const std::string allowed = stretch.bounded_by_length()
                                    ? "its length of " + detail::number_text(stretch.length()) + " m"
                                    : "the " + detail::number_text(stretch.allowed()) + " m that its turn of " +
                                          detail::number_text(stretch.turn()) + " rad allows";
    // A turn swings the tool furthest beside the wrist singularity, where the Cartesian method,
    // which keeps the tool on its point, often still finds the section.
    const std::string instead = stretch.bounded_by_length()
                                    ? ""
                                    : " Try a Cartesian section (approximation Never), or a start away from the "
                                      "wrist singularity.";
    return PlanningError(PlanningError::InverseKinematics.code,
                         std::string("The linear ") + (Retraction ? "retraction" : "approach") +
                             " in joint space would take the tool " + detail::number_text(excursion.from_stretch) +
                             " m" + side + ", further than " + allowed + "." + instead);
}

//! The far end in the near end's branch: the section that `follow` makes from the end of the line
//! it is asked to follow first, the near end, where a section must start or end at the joint
//! position it was given. An approach that cannot be followed out of its goal's joint position is
//! walked from its far end instead: it then either fails for a reason of its own, which is the one
//! to give, or meets the goal's pose in another branch or configuration, which is refused.
template <bool Retraction, class Follow>
std::expected<Trajectory, PlanningError> far_end_in_near_branch(Follow&& follow,
                                                                const std::vector<double>& near_joint_position) {
    auto planned = follow(Retraction ? detail::FollowFrom::Start : detail::FollowFrom::End);
    if (!Retraction && !planned) {
        planned = follow(detail::FollowFrom::Start);
    }
    // Followed sample by sample, the line could meet the near end's pose in another branch.
    if (planned && !planned->positions.empty() &&
        !same_joint_position(Retraction ? planned->positions.front() : planned->positions.back(),
                             near_joint_position)) {
        return std::unexpected(PlanningError(PlanningError::InverseKinematics.code, near_end_message<Retraction>()));
    }
    return planned;
}

//! The far end that a section's line reaches from its near end, or the solver's where the two
//! agree up to the rounding of the kinematics.
template <bool Retraction>
std::vector<double> far_end_reached(const Trajectory& line, std::vector<double> solved) {
    const std::vector<double>& reached = Retraction ? line.positions.back() : line.positions.front();
    if (!same_joint_position(reached, solved)) {
        return reached;
    }
    return solved;
}

}  // namespace

template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_linear_section(const std::shared_ptr<RobotArm>& arm,
                                                             const std::shared_ptr<Environment>& environment,
                                                             const LinearSection& section,
                                                             const std::vector<double>& near_joint_position,
                                                             double delta_time, std::optional<double> speed_limit) {
    const detail::SectionContext context {arm, environment, section, delta_time};
    detail::check_section_arguments(context, near_joint_position, nullptr);

    const Frame near_tcp = arm->calculate_tcp(near_joint_position);
    const Frame far_tcp = near_tcp * section.offset;

    const auto far_joint_position = solve_far_end(context, far_tcp, near_joint_position);
    if (!far_joint_position) {
        return std::unexpected(PlanningError(PlanningError::InverseKinematics.code, far_end_message<Retraction>()));
    }

    // Both ends in the branch of the far end, as long as that moves the near end by no more than
    // rounding: the motion starts, or ends, at the joint position it was given, not merely at its pose.
    std::vector<double> near_end = near_joint_position;
    if (auto again = arm->inverse_kinematics(near_tcp, *far_joint_position);
        again && same_joint_position(*again, near_joint_position)) {
        near_end = std::move(*again);
    }

    // Both methods keep to the near end's branch of solutions: the Cartesian one follows the line
    // out of it, the joint-space one runs straight to the far end that following the line reaches.
    detail::SectionEnds ends {std::move(near_end), near_tcp, *far_joint_position, far_tcp};
    const bool cartesian = section.approximation != LinearSection::Approximation::Always;
    auto planned = far_end_in_near_branch<Retraction>(
        [&](detail::FollowFrom from) {
            return cartesian ? detail::plan_exact_cartesian_section<Retraction>(context, ends, from, speed_limit)
                             : detail::follow_section_line<Retraction>(context, ends, from);
        },
        near_joint_position);
    if (cartesian || !planned) {
        return planned;
    }
    ends.far_joint_position = far_end_reached<Retraction>(*planned, std::move(ends.far_joint_position));
    return detail::plan_joint_space_section<Retraction>(context, ends, speed_limit);
}

template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_linear_section_approximation(
    const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& environment, const LinearSection& section,
    const std::vector<double>& near_joint_position, const Frame& near_tcp,
    const std::vector<double>& far_joint_position, const Frame& far_tcp, double delta_time,
    std::optional<double> speed_limit) {
    return detail::plan_joint_space_section<Retraction>({arm, environment, section, delta_time},
                                                        {near_joint_position, near_tcp, far_joint_position, far_tcp},
                                                        speed_limit);
}

namespace detail {

template <bool Retraction>
std::expected<Trajectory, PlanningError> plan_joint_space_section(const SectionContext& context,
                                                                  const SectionEnds& ends,
                                                                  std::optional<double> speed_limit) {
    const auto& [arm, environment, section, delta_time] = context;
    const auto& [near_joint_position, near_tcp, far_joint_position, far_tcp] = ends;
    detail::check_section_arguments(context, near_joint_position, &far_joint_position);
    const std::size_t dofs = arm->get_degrees_of_freedom();

    mirvek::Mirvek generator(dofs, delta_time, 0);
    mirvek::InputParameter input(dofs);
    input.synchronization = mirvek::Synchronization::Phase;
    input.duration_discretization = mirvek::DurationDiscretization::Continuous;
    input.current_position = Retraction ? near_joint_position : far_joint_position;
    input.target_position = Retraction ? far_joint_position : near_joint_position;
    input.max_velocity = arm->get_max_velocity();
    input.max_acceleration = arm->get_max_acceleration();
    input.max_jerk = arm->get_max_jerk();
    for (std::size_t j = 0; j < dofs; ++j) {
        input.max_velocity[j] *= section.speed;
        input.max_acceleration[j] *= section.speed;
        input.max_jerk[j] *= section.speed;
    }

    mirvek::Trajectory profile(dofs, 0);
    if (generator.calculate(input, profile) != mirvek::Result::Success) {
        return std::unexpected(PlanningError(PlanningError::Internal.code, detail::no_section_message));
    }
    // Straight in joint space, the tool swings off its line where the ends lie near a singularity;
    // a section that takes it further from its stretch than its own length, or than its turn
    // allows, approximates no line.
    const detail::ToolStretch stretch(context, ends, Retraction);
    const auto sampled_at_rest = sample_trajectory(profile, "", arm, std::nullopt, delta_time);
    if (!sampled_at_rest) {
        return sampled_at_rest;
    }
    const detail::ToolExcursion at_rest = stretch.excursion_of(*sampled_at_rest);
    if (!stretch.keeps_within(at_rest)) {
        return std::unexpected(strays_from_its_line<Retraction>(at_rest, stretch));
    }

    // At rest it runs evenly slower for the cutoff; smooth, it passes it only where the tool keeps it.
    const auto at_rest_under_limit = [&] {
        return speed_limit ? sample_trajectory(profile, "", arm, speed_limit, delta_time) : sampled_at_rest;
    };
    if (!section.smooth_transition) {
        return at_rest_under_limit();
    }
    const Frame last_percent = near_tcp.interpolate(0.99, far_tcp);
    const auto inner = arm->inverse_kinematics(last_percent, far_joint_position);
    if (!inner) {
        return std::unexpected(PlanningError(PlanningError::InverseKinematics.code,
                                             "Could not find an inverse kinematics solution for the linear "
                                             "section."));
    }
    // Pointing away from the near end.
    std::vector<double> direction(dofs);
    for (std::size_t j = 0; j < dofs; ++j) {
        direction[j] = far_joint_position[j] - (*inner)[j];
    }
    const auto same_state = [](const Waypoint& state, Waypoint& joint_state) {
        joint_state = state;
        return true;
    };
    const auto keeps_to_rest = [&](const mirvek::Trajectory& candidate) {
        return stretch.keeps_to(at_rest, candidate);
    };
    // A search that keeps no candidate leaves the profile at rest.
    const EndSpeedPolicy policy {-1.0, OffItsLine::PassedOver, keeps_to_rest, same_state};
    if (!search_end_velocity<Retraction>(context, generator, input,
                                         at_full_speed(std::move(direction), input.max_velocity), profile, policy)) {
        return at_rest_under_limit();
    }
    return sample_trajectory(profile, "", arm, speed_limit, delta_time);
}

template std::expected<Trajectory, PlanningError> plan_joint_space_section<true>(const SectionContext&,
                                                                                 const SectionEnds&,
                                                                                 std::optional<double>);
template std::expected<Trajectory, PlanningError> plan_joint_space_section<false>(const SectionContext&,
                                                                                  const SectionEnds&,
                                                                                  std::optional<double>);

}  // namespace detail

bool is_stop_trajectory_collision_free(const std::shared_ptr<RobotArm>& arm,
                                       const std::shared_ptr<Environment>& environment, const Waypoint& state,
                                       double delta_time) {
    detail::check_arm(arm);
    if (!environment) {
        throw OrvaltError(detail::section_topic, "A braking check needs an environment, but none was given.");
    }
    detail::check_delta_time(delta_time);
    const std::size_t dofs = arm->get_degrees_of_freedom();
    if (state.position.size() != dofs || state.velocity.size() != dofs || state.acceleration.size() != dofs) {
        throw OrvaltError(detail::section_topic,
                          "The state to brake from has " + std::to_string(state.position.size()) + " positions, " +
                              std::to_string(state.velocity.size()) + " velocities and " +
                              std::to_string(state.acceleration.size()) + " accelerations, but the arm '" + arm->name +
                              "' has " + std::to_string(dofs) + " degrees of freedom.");
    }

    mirvek::Mirvek generator(dofs, delta_time, 0);
    mirvek::InputParameter input(dofs);
    input.control_interface = mirvek::ControlInterface::Velocity;
    input.synchronization = mirvek::Synchronization::None;
    input.current_position = state.position;
    input.current_velocity = state.velocity;
    input.current_acceleration = state.acceleration;
    input.max_velocity = arm->get_max_velocity();
    input.max_acceleration = arm->get_max_acceleration();
    input.max_jerk = arm->get_max_jerk();

    mirvek::Trajectory braking(dofs, 0);
    if (generator.calculate(input, braking) != mirvek::Result::Success) {
        return false;
    }
    return !environment->collision->check_trajectory(arm, braking, {});
}

namespace detail {

bool rest_of_motion_takes(const Waypoint& state, const Robot& robot, bool retraction) {
    if (orvalt::detail::first_joint_outside(state.position, robot.get_min_position(), robot.get_max_position()) ||
        orvalt::detail::state_beyond_limits(state, robot, "Joining")) {
        return false;
    }
    if (retraction) {
        return !orvalt::detail::start_cannot_be_left(state, robot) && generator_starts_within_limits(state, robot);
    }
    return !orvalt::detail::goal_cannot_be_reached(state, robot);
}

bool stays_between_its_ends(const mirvek::Trajectory& candidate, const mirvek::InputParameter& input) {
    const auto extrema = candidate.get_position_extrema();
    double worst = 0.0;
    for (std::size_t r = 0; r < extrema.size(); ++r) {
        const double low = std::min(input.current_position[r], input.target_position[r]);
        const double high = std::max(input.current_position[r], input.target_position[r]);
        worst = std::max({worst, low - extrema[r].min, extrema[r].max - high});
    }
    return worst <= between_ends_tolerance;
}

}  // namespace detail

template std::expected<Trajectory, PlanningError> plan_linear_section<true>(const std::shared_ptr<RobotArm>&,
                                                                            const std::shared_ptr<Environment>&,
                                                                            const LinearSection&,
                                                                            const std::vector<double>&, double,
                                                                            std::optional<double>);
template std::expected<Trajectory, PlanningError> plan_linear_section<false>(const std::shared_ptr<RobotArm>&,
                                                                             const std::shared_ptr<Environment>&,
                                                                             const LinearSection&,
                                                                             const std::vector<double>&, double,
                                                                             std::optional<double>);
template std::expected<Trajectory, PlanningError> plan_linear_section_approximation<true>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);
template std::expected<Trajectory, PlanningError> plan_linear_section_approximation<false>(
    const std::shared_ptr<RobotArm>&, const std::shared_ptr<Environment>&, const LinearSection&,
    const std::vector<double>&, const Frame&, const std::vector<double>&, const Frame&, double, std::optional<double>);

}  // namespace orvalt::motion
