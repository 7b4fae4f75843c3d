/*
 * Computes a trajectory from the current state to one target for several DoFs that share a
 * duration. A first pass finds a fastest profile per enabled DoF and records in blocks which
 * durations that DoF can take. From these, synchronize picks the first usable common duration, and
 * the other DoFs are then fitted to it, either by copying the limiting profile's timing when the
 * motion is collinear or by solving for the fixed duration. The blocks, resolved limits, modes and
 * scaled jerks are members that earlier stages fill and later ones read, so the order of calls in
 * calculate matters.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "orvalt/mirvek/calculator.hpp"
#include "orvalt/mirvek/steps.hpp"
#include "shared.hpp"

namespace orvalt::mirvek {

namespace {

// Upper bound on the common duration, in the unit of the profile times; a duration of exactly this
// value is still accepted.
constexpr double longest_duration = 7600.0;

}  // namespace

// Sizes the work vectors once for the DoF count. The candidate vectors take three entries per DoF
// (shortest duration and the ends of up to two blocked intervals) plus one for the requested
// minimum duration, so 2 DoFs need 7.
TargetCalculator::TargetCalculator(std::size_t dofs)
    : phase_jerks(dofs, 0.0), position_deltas(dofs, 0.0), candidate_durations(3 * dofs + 1, 0.0),
      candidate_order(3 * dofs + 1, 0), blocks(dofs), lower_velocity_limits(dofs, 0.0),
      lower_acceleration_limits(dofs, 0.0), dof_control_interfaces(dofs, ControlInterface::Position),
      dof_synchronizations(dofs, Synchronization::Phase), degrees_of_freedom(dofs) {}

// Fills blocks and the profiles of section 0, and resolves the optional per-DoF settings into
// members that the later stages read instead of the input. It stops at the first DoF without a
// profile, so after a failure the blocks of the following DoFs are still those of an earlier
// calculation.
Result TargetCalculator::minimum_time_step(const InputParameter& input, Trajectory& trajectory) {
    auto& profiles = trajectory.profiles[0];
    for (std::size_t d = 0; d < degrees_of_freedom; ++d) {
        Profile& profile = profiles[d];
        if (!input.enabled[d]) {
            set_standstill(profile, input.current_position[d], input.current_velocity[d],
                           input.current_acceleration[d]);
            blocks[d].set_min_profile(profile);
            // A disabled DoF never constrains the common duration.
            dof_synchronizations[d] = Synchronization::None;
            continue;
        }

        const double vMax = input.max_velocity[d];
        const double aMax = input.max_acceleration[d];
        const double jMax = input.max_jerk[d];
        // Without explicit lower limits the range is symmetric: a maximum of 2 gives a minimum of
        // -2.
        const double vMin = input.min_velocity ? (*input.min_velocity)[d] : -vMax;
        const double aMin = input.min_acceleration ? (*input.min_acceleration)[d] : -aMax;
        lower_velocity_limits[d] = vMin;
        lower_acceleration_limits[d] = aMin;
        dof_control_interfaces[d] =
            input.per_dof_control_interface ? (*input.per_dof_control_interface)[d] : input.control_interface;
        dof_synchronizations[d] =
            input.per_dof_synchronization ? (*input.per_dof_synchronization)[d] : input.synchronization;

        // Working copies, because the solver starts where the brake phase ends: after apply they
        // become sample 0 of the profile. The brake's own time is therefore not part of the seven
        // segments and has to be subtracted whenever a total duration is turned into a solver
        // duration.
        double p0 = input.current_position[d];
        double v0 = input.current_velocity[d];
        double a0 = input.current_acceleration[d];
        const bool position_interface = dof_control_interfaces[d] == ControlInterface::Position;
        if (position_interface) {
            profile.brake.get_position_brake_trajectory(v0, a0, vMax, vMin, aMax, aMin, jMax);
            profile.pf = input.target_position[d];
        } else {
            profile.brake.get_velocity_brake_trajectory(a0, aMax, aMin, jMax);
        }
        profile.vf = input.target_velocity[d];
        profile.af = input.target_acceleration[d];
        profile.brake.apply(p0, v0, a0);
        profile.p[0] = p0;
        profile.v[0] = v0;
        profile.a[0] = a0;

        bool found;
        if (position_interface) {
            PositionStep1 step(p0, v0, a0, profile.pf, profile.vf, profile.af, vMax, vMin, aMax, aMin, jMax);
            found = step.get_profile(profile, blocks[d]);
        } else {
            VelocityStep1 step(v0, a0, profile.vf, profile.af, aMax, aMin, jMax);
            found = step.get_profile(profile, blocks[d]);
        }
        if (!found) {
            return Result::MinimumTimeFailed;
        }
    }
    return Result::Success;
}

// Runs the stages in their required order and writes a single section into the trajectory. After a
// result other than Success the trajectory may be only partly written, for instance with
// first-pass profiles but no matching duration.
Result TargetCalculator::calculate(const InputParameter& input, Trajectory& trajectory, double delta_time) {
    trajectory.degrees_of_freedom = degrees_of_freedom;
    trajectory.resize(0);
    auto& profiles = trajectory.profiles[0];

    if (const Result result = minimum_time_step(input, trajectory); result != Result::Success) {
        return result;
    }

    const bool discrete = input.duration_discretization == DurationDiscretization::Discrete;
    // Stays empty when the requested minimum duration decides. No DoF then counts as limiting, so
    // phase synchronisation is not tried and the last loop skips none on that ground.
    std::optional<std::size_t> limiting_dof;
    if (!synchronize(input.minimum_duration, trajectory.duration, limiting_dof, profiles, discrete, delta_time)) {
        return Result::SynchronizationFailed;
    }

    for (std::size_t d = 0; d < degrees_of_freedom; ++d) {
        if (input.enabled[d] && dof_synchronizations[d] == Synchronization::None) {
            // An unsynchronised DoF plays its own fastest profile, whatever the common duration
            // is. This has to happen before the early returns below, which rely on the profile
            // being in place.
            profiles[d] = blocks[d].p_min;
            if (blocks[d].t_min > trajectory.duration) {
                trajectory.duration = blocks[d].t_min;
                limiting_dof = d;
            }
        }
    }
    const double T = trajectory.duration;
    trajectory.cumulative_times[0] = T;
    // The negated comparison also refuses a duration that is not a number, which a plain
    // greater-than test would let through.
    if (!(T <= longest_duration)) {
        return Result::DurationTooLong;
    }

    // With nothing to traverse, the fastest profiles are already the answer. Returning here keeps
    // a zero duration away from the fixed-duration solvers.
    if (T == 0.0) {
        for (std::size_t d = 0; d < degrees_of_freedom; ++d) {
            if (input.enabled[d]) {
                profiles[d] = blocks[d].p_min;
            }
        }
        return Result::Success;
    }

    // Disabled DoFs are left out of these flags, so a standstill axis does not stop the others
    // from counting as purely phase-synchronised.
    bool all_none = true;
    bool any_phase = false;
    bool only_phase_or_none = true;
    for (std::size_t d = 0; d < degrees_of_freedom; ++d) {
        if (!input.enabled[d]) {
            continue;
        }
        const Synchronization sync = dof_synchronizations[d];
        all_none = all_none && sync == Synchronization::None;
        any_phase = any_phase || sync == Synchronization::Phase;
        only_phase_or_none = only_phase_or_none && (sync == Synchronization::Phase || sync == Synchronization::None);
    }
    if (!discrete && all_none) {
        return Result::Success;
    }

    // The phase-synchronised profiles copy the limiting profile's durations, so they only fit when that
    // profile lasts the common duration (a discrete duration may have been rounded up beyond it).
    if (limiting_dof && any_phase && std::abs(profiles[*limiting_dof].total_duration() - T) < eps * std::max(1.0, T)
        && is_input_collinear(input, input.max_jerk, profiles[*limiting_dof].direction, *limiting_dof)) {
        // The collinearity test has just filled phase_jerks, which phase_synchronize reads, so the
        // two calls cannot be swapped. Success ends the calculation only if the enabled DoFs are
        // all Phase or None; with another mode present, the loop below runs and solves for the
        // Phase DoFs as well.
        if (phase_synchronize(input, profiles, *limiting_dof) && only_phase_or_none) {
            return Result::Success;
        }
    }

    // Brings the remaining DoFs to the common duration. The limiting DoF is skipped because
    // synchronize has already stored its profile, except under a discrete duration, where rounding
    // may have made T longer than that profile.
    for (std::size_t d = 0; d < degrees_of_freedom; ++d) {
        if (!input.enabled[d]) {
            continue;
        }
        // A None DoF keeps its own profile even under a discrete duration: the common duration was chosen
        // without regard to its blocked intervals, so it may have no profile of that length.
        if (dof_synchronizations[d] == Synchronization::None || (!discrete && limiting_dof && d == *limiting_dof)) {
            continue;
        }
        Profile& profile = profiles[d];
        const Block& block = blocks[d];
        // A DoF whose target is at rest can arrive early and wait there, so it keeps its fastest
        // profile: one that needs 1 s of a 3 s trajectory stands still for the last 2 s. With a
        // nonzero target velocity or acceleration it would drift past its target, so it is fitted
        // like the others.
        if (dof_synchronizations[d] == Synchronization::TimeIfNecessary && std::abs(input.target_velocity[d]) < eps
            && std::abs(input.target_acceleration[d]) < eps) {
            profile = block.p_min;
            continue;
        }
        // At the edges of what a DoF can do, the first pass already holds a matching profile, so
        // nothing is solved again. The right end of a blocked interval is the first duration
        // available after the gap, and the block keeps the profile that attains it.
        if (std::abs(T - block.t_min) < eps) {
            profile = block.p_min;
            continue;
        }
        if (block.a && std::abs(T - block.a->right) < eps) {
            profile = block.a->profile;
            continue;
        }
        if (block.b && std::abs(T - block.b->right) < eps) {
            profile = block.b->profile;
            continue;
        }

        // The solver covers just the part after the brake. With T = 3 and a brake of 0.25 it has
        // to fill 2.75, starting from sample 0 of the profile.
        const double tf = T - profile.brake.duration;
        const double vMax = input.max_velocity[d];
        const double aMax = input.max_acceleration[d];
        const double jMax = input.max_jerk[d];
        bool found;
        if (dof_control_interfaces[d] == ControlInterface::Position) {
            // Start and target states are read back from the profile, so whatever ran before,
            // including a failed phase attempt, has to leave sample 0, the target values and the
            // brake intact.
            PositionStep2 step(tf, profile.p[0], profile.v[0], profile.a[0], profile.pf, profile.vf, profile.af, vMax,
                               lower_velocity_limits[d], aMax, lower_acceleration_limits[d], jMax);
            found = step.get_profile(profile);
        } else {
            VelocityStep2 step(tf, profile.v[0], profile.a[0], profile.vf, profile.af, aMax,
                               lower_acceleration_limits[d], jMax);
            found = step.get_profile(profile);
        }
        if (!found) {
            return Result::SynchronizationFailed;
        }
    }
    return Result::Success;
}

// Gives the Phase DoFs the deciding DoF's segment times and lets the jerk, scaled beforehand by
// is_input_collinear, make up the difference in distance. The profiles are overwritten even when
// the result is false, so the caller must then compute them by other means.
bool TargetCalculator::phase_synchronize(const InputParameter& input, std::vector<Profile>& profiles,
                                         std::size_t deciding_dof) {
    // A reference into the same vector that the loop modifies; it stays unchanged because the loop
    // skips deciding_dof.
    const Profile& reference = profiles[deciding_dof];
    bool all_valid = true;
    for (std::size_t d = 0; d < degrees_of_freedom; ++d) {
        if (!input.enabled[d] || d == deciding_dof || dof_synchronizations[d] != Synchronization::Phase) {
            continue;
        }
        Profile& profile = profiles[d];
        profile.t = reference.t;
        const double jf = phase_jerks[d];
        // The copied segments only end with the limiting DoF when both brake for equally long.
        const bool same_brake = std::abs(profile.brake.duration - reference.brake.duration) < eps;
        bool valid;
        if (dof_control_interfaces[d] == ControlInterface::Position) {
            valid = profile.check_with_jerk(reference.control_signs, ReachedLimits::NONE, jf, input.max_jerk[d],
                                            input.max_velocity[d], lower_velocity_limits[d], input.max_acceleration[d],
                                            lower_acceleration_limits[d]);
        } else {
            // check_velocity takes no jerk limit, so the scaled jerk is compared with this DoF's
            // own limit here. The position check receives that limit as an argument.
            valid = std::abs(jf) < std::abs(input.max_jerk[d]) + Profile::limit_margin
                    && profile.check_velocity(reference.control_signs, ReachedLimits::NONE, jf,
                                              input.max_acceleration[d], lower_acceleration_limits[d]);
        }
        // The check was run with the label NONE; the label of the deciding profile, whose segments
        // were copied, replaces it.
        profile.limits = reference.limits;
        all_valid = all_valid && valid && same_brake;
    }
    return all_valid;
}

// Chooses the shortest common duration that suits the DoFs. A minimum can only lie at a DoF's
// shortest duration, at the right end of a blocked interval or at the requested minimum, so these
// are the candidates. For 2 DoFs, indices 0 and 1 are shortest durations, 2 and 3 the ends of
// interval a, 4 and 5 those of interval b, and 6 is the requested minimum.
bool TargetCalculator::synchronize(std::optional<double> minimum_duration, double& common_duration,
                                   std::optional<std::size_t>& deciding_dof, std::vector<Profile>& profiles,
                                   bool discrete, double delta_time) {
    const std::size_t n = degrees_of_freedom;
    // A single DoF has nobody to wait for, so its shortest duration is the answer and no
    // candidates are needed.
    if (n == 1 && !minimum_duration && !discrete) {
        deciding_dof = 0;
        common_duration = blocks[0].t_min;
        profiles[0] = blocks[0].p_min;
        return true;
    }

    bool any_interval = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Block& block = blocks[i];
        if (dof_synchronizations[i] == Synchronization::None) {
            // A None DoF is not stretched, but the common duration must not end before it: otherwise the
            // synchronised DoFs would be stretched to its duration later, which may lie in one of their
            // blocked intervals.
            candidate_durations[i] = block.t_min;
            candidate_durations[n + i] = infinity;
            candidate_durations[2 * n + i] = infinity;
        } else {
            candidate_durations[i] = block.t_min;
            candidate_durations[n + i] = block.a ? block.a->right : infinity;
            candidate_durations[2 * n + i] = block.b ? block.b->right : infinity;
        }
        any_interval = any_interval || block.a || block.b;
    }
    candidate_durations[3 * n] = minimum_duration ? *minimum_duration : infinity;

    if (discrete) {
        // Rounds up to a whole number of control cycles: 1.625 with a cycle of 0.25 leaves 0.125
        // and becomes 1.75. This comes before sorting and testing, since rounding can push a
        // candidate into another blocked interval. Infinite entries mark absent candidates and are
        // left alone.
        for (double& x : candidate_durations) {
            if (std::isfinite(x)) {
                const double remainder = std::fmod(x, delta_time);
                if (remainder > 0) {
                    x += delta_time - remainder;
                }
            }
        }
    }

    // Without blocked intervals and a requested minimum, the entries past the first n are all
    // infinite and need no sorting.
    const std::size_t count = (any_interval || minimum_duration) ? 3 * n + 1 : n;
    for (std::size_t i = 0; i < count; ++i) {
        candidate_order[i] = i;
    }
    // Numbers ascending, ties in index order, anything that is not a number last: a strict weak ordering
    // even for a NaN.
    auto key_less = [&](std::size_t x, std::size_t y) {
        const double vx = candidate_durations[x];
        const double vy = candidate_durations[y];
        const bool nan_x = std::isnan(vx);
        const bool nan_y = std::isnan(vy);
        if (nan_x != nan_y) {
            return nan_y;
        }
        if (!nan_x && vx != vy) {
            return vx < vy;
        }
        return x < y;
    };
    std::sort(candidate_order.begin(), candidate_order.begin() + static_cast<std::ptrdiff_t>(count), key_less);

    // A usable duration is at least as long as the n shortest durations, so the first n - 1 sorted
    // entries can be passed over. An entry there that ties with the longest of them loses nothing,
    // because an equal value follows.
    for (std::size_t position = n - 1; position < count; ++position) {
        const std::size_t k = candidate_order[position];
        const double t = candidate_durations[k];
        // Such values sort last, so no usable candidate can follow.
        if (std::isnan(t)) {
            return false;
        }
        bool rejected = minimum_duration && *minimum_duration > t;
        for (std::size_t i = 0; i < n && !rejected; ++i) {
            // Written so that a minimum duration that is not a number rejects every candidate.
            rejected = !(blocks[i].t_min <= t)
                       || (dof_synchronizations[i] != Synchronization::None && blocks[i].is_blocked(t));
        }
        if (rejected) {
            continue;
        }

        common_duration = t;
        // Must precede the division below: index 3 * n would otherwise yield DoF 0 and fall into
        // the default case. On a tie a DoF's own candidate wins, as its index is lower.
        if (k == 3 * n) {
            deciding_dof.reset();
            return true;
        }
        const std::size_t dof = k % n;
        deciding_dof = dof;
        // Undoes the index layout: with 2 DoFs, k = 3 is DoF 1 and case 1, the end of its interval
        // a. The profile stored there becomes that DoF's result.
        switch (k / n) {
        case 0:
            profiles[dof] = blocks[dof].p_min;
            break;
        case 1:
            profiles[dof] = blocks[dof].a->profile;
            break;
        default:
            profiles[dof] = blocks[dof].b->profile;
            break;
        }
        return true;
    }
    return false;
}

// Tests whether the Phase DoFs move along one straight line, meaning that their deltas, velocities
// and accelerations are fixed multiples of one reference vector. On success it has also filled
// phase_jerks for them; after a false result these may be partly updated and must not be used.
bool TargetCalculator::is_input_collinear(const InputParameter& input, const std::vector<double>& jerk_limits,
                                          Profile::Direction deciding_direction, std::size_t deciding_dof) {
    const std::size_t n = degrees_of_freedom;
    if (n == 0) {
        return false;
    }
    for (std::size_t d = 0; d < n; ++d) {
        position_deltas[d] = input.target_position[d] - input.current_position[d];
    }

    const bool position_interface = input.control_interface == ControlInterface::Position;
    // The reference is the first quantity that is not near zero in a Phase DoF, with the position
    // delta preferred. If there is none, no direction exists to compare with and the test fails.
    const std::vector<double>* reference = nullptr;
    std::size_t reference_dof = 0;
    for (std::size_t d = 0; d < n && reference == nullptr; ++d) {
        if (!input.enabled[d] || dof_synchronizations[d] != Synchronization::Phase) {
            continue;
        }
        if (position_interface && std::abs(position_deltas[d]) > eps) {
            reference = &position_deltas;
        } else if (std::abs(input.current_velocity[d]) > eps) {
            reference = &input.current_velocity;
        } else if (std::abs(input.current_acceleration[d]) > eps) {
            reference = &input.current_acceleration;
        } else if (std::abs(input.target_velocity[d]) > eps) {
            reference = &input.target_velocity;
        } else if (std::abs(input.target_acceleration[d]) > eps) {
            reference = &input.target_acceleration;
        }
        reference_dof = d;
    }
    if (reference == nullptr) {
        return false;
    }

    // The chosen entry exceeds eps in magnitude, so these divisions are not by zero. They express
    // the state of the reference DoF in units of the reference vector.
    const double scale = (*reference)[reference_dof];
    const double ratio_position = position_deltas[reference_dof] / scale;
    const double ratio_v0 = input.current_velocity[reference_dof] / scale;
    const double ratio_a0 = input.current_acceleration[reference_dof] / scale;
    const double ratio_vf = input.target_velocity[reference_dof] / scale;
    const double ratio_af = input.target_acceleration[reference_dof] / scale;

    // A state built along the deltas is collinear only up to the rounding of its own values and of
    // the ratio: beyond a magnitude of one that rounding alone exceeds DBL_EPSILON, and a value of
    // 1.87 one unit in the last place off its ratio would fall back to time synchronisation. Each
    // rebuilt profile is still checked to reach its own target state.
    const auto off_ratio = [](double value, double ratio, double q) {
        const double expected = ratio * q;
        // The tolerance stays at eps up to a magnitude of 0.25 and then grows with the values,
        // reaching 40 eps at 10.
        return std::abs(value - expected) > eps * std::max(1.0, 4.0 * std::max(std::abs(value), std::abs(expected)));
    };
    const double jerk = jerk_limits[deciding_dof];
    for (std::size_t d = 0; d < n; ++d) {
        if (!input.enabled[d] || dof_synchronizations[d] != Synchronization::Phase) {
            continue;
        }
        const double q = (*reference)[d];
        if ((position_interface && off_ratio(position_deltas[d], ratio_position, q))
            || off_ratio(input.current_velocity[d], ratio_v0, q)
            || off_ratio(input.current_acceleration[d], ratio_a0, q) || off_ratio(input.target_velocity[d], ratio_vf, q)
            || off_ratio(input.target_acceleration[d], ratio_af, q)) {
            return false;
        }
        // Scales the deciding DoF's jerk by the share of the motion: for deltas of 2 and 1 and a
        // deciding jerk of 10, the second DoF gets 5. A deciding profile that runs DOWN starts
        // with negative jerk, so the sign is flipped to match.
        const double phase_jerk = q * jerk / (*reference)[deciding_dof];
        phase_jerks[d] = (deciding_direction == Profile::Direction::DOWN) ? -phase_jerk : phase_jerk;
    }
    return true;
}

}  // namespace orvalt::mirvek
