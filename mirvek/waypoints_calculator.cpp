/*
 * Computes jerk-limited motions of several DoFs from a current state through intermediate
 * positions to a target, with all DoFs taking the same time in each section between neighbouring
 * waypoints. prepare checks the input and fills states and section_limits, synchronize_sections
 * finds the fastest profiles and the duration each section's DoFs can share, and finalize chooses
 * or computes profiles of that duration and writes the times. One calculate overload brakes the
 * start state and can optimise the waypoint states in between; the other takes waypoint velocities
 * and accelerations from the caller. The steps hand data on through member tables, so their order
 * is fixed.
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

// Block durations that equal the section duration to within this are taken as that duration.
constexpr double same_duration = 8.881784197001252e-16;

// Zero, subnormal values and NaN fail this test, while infinity passes.
bool is_positive_limit(double x) { return x > DBL_MIN; }
bool is_negative_limit(double x) { return x < -DBL_MIN; }

//! A per-section table that is absent, or holds a row of at least dofs entries for every section.
bool fits_sections(const std::optional<std::vector<std::vector<double>>>& table, std::size_t sections,
                   std::size_t dofs) {
    if (!table) {
        return true;
    }
    // Surplus rows and entries are accepted, as prepare reads just the first sections rows and
    // dofs columns.
    if (table->size() < sections) {
        return false;
    }
    for (std::size_t s = 0; s < sections; ++s) {
        if ((*table)[s].size() < dofs) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Expects step_sizes to have been sized by resize already, since it fills the existing entries and
// adds none. The duration passed in is the one the optimiser has to beat.
void WaypointsCalculator::OptimizerState::reset(double duration) {
    global_iteration = 0;
    local_iteration = 0;
    std::fill(step_sizes.begin(), step_sizes.end(), 1e-6);
    best_duration = duration;
}

WaypointsCalculator::WaypointsCalculator(std::size_t dofs) : degrees_of_freedom(dofs), enabled(dofs, true) {}

// The maximum is a preallocation and not a limit: prepare calls resize again with the actual
// number of waypoints.
WaypointsCalculator::WaypointsCalculator(std::size_t dofs, std::size_t max_number_of_waypoints)
    : WaypointsCalculator(dofs) {
    resize(max_number_of_waypoints);
}

// W waypoints split the motion into W + 1 sections bounded by W + 2 states, and section s runs
// from states[s] to states[s + 1]. Two waypoints, for example, give three sections and four
// states.
void WaypointsCalculator::resize(std::size_t number_of_waypoints) {
    const std::size_t W = number_of_waypoints;
    const std::size_t S = W + 1;
    const std::size_t n = degrees_of_freedom;
    optimizer_state.step_sizes.resize(W);
    unknowns.resize(W);
    step_divisors.resize(W);
    smoothed_divisors.resize(W);
    // The template section is only built when sections are added, so that a warm calculator allocates nothing.
    if (synchronizations.size() < S || trial_synchronizations.size() < S) {
        const Synchronization empty(n);
        synchronizations.resize(S, empty);
        trial_synchronizations.resize(S, empty);
    }
    // The block above has already grown the vectors where needed, so this can only shrink them. It
    // must still run, because synchronize_sections and finalize take the number of sections from
    // synchronizations.size().
    synchronizations.resize(S);
    trial_synchronizations.resize(S);
    section_limits.resize(S);
    states.resize(S + 1);
    trial_states.resize(S + 1);
    for (auto& row : unknowns) {
        row.resize(n);
    }
    for (auto& row : section_limits) {
        row.resize(n);
    }
    for (auto& row : states) {
        row.resize(n);
    }
    for (auto& row : trial_states) {
        row.resize(n);
    }
    trial_block_changed.resize(S * n);
    trial_block_deferred.resize(S * n);
    pending_blocks.reserve(2 * n);
    dof_pending.resize(n);
}

// Finds the shortest duration every DoF can take, and which DoF and profile gave it. With two DoFs
// of minimum 1.0 and 2.0, where the first also has an interval a blocked from 1.5 to 2.5, the
// candidate 1.0 is too short for the second DoF, 2.0 is blocked by the first, and a's right end
// 2.5 is taken. Returns false when no candidate is accepted.
bool WaypointsCalculator::Synchronization::synchronize() {
    const std::size_t n = degrees_of_freedom;
    if (n == 0) {
        return false;
    }
    // A single DoF has nobody to wait for, so its fastest profile decides.
    if (n == 1) {
        deciding_dof = 0;
        deciding_profile = 0;
        duration = blocks[0].t_min;
        return true;
    }

    // The duration is the first candidate, in ascending order with ties in index order, from the n-th one on
    // that no DoF rejects: none shorter than its minimum, none inside a blocked interval. It is found without
    // sorting. Every DoF rejects a candidate below the longest minimum duration, and a minimum duration that
    // is not a finite number rejects every one.
    double longest_minimum = blocks[0].t_min;
    for (std::size_t i = 1; i < n; ++i) {
        const double t_min = blocks[i].t_min;
        // std::max(longest_minimum, t_min) would keep its first argument and silently drop a NaN
        // here. A NaN in blocks[0] stays in longest_minimum instead and is caught by the isfinite
        // test after the loop.
        if (std::isnan(t_min)) {
            return false;
        }
        longest_minimum = std::max(longest_minimum, t_min);
    }
    if (!std::isfinite(longest_minimum)) {
        return false;
    }
    // Candidates before the first one at the longest minimum: the minimum durations at that value with a lower
    // index come before it too, and only from the position n - 1 on is a candidate taken.
    std::size_t shorter = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Block& block = blocks[i];
        shorter += (block.t_min < longest_minimum) + (block.a && block.a->right < longest_minimum)
                   + (block.b && block.b->right < longest_minimum);
    }
    auto accepted = [&](double t) {
        for (std::size_t i = 0; i < n; ++i) {
            if (blocks[i].is_blocked(t)) {
                return false;
            }
        }
        return true;
    };
    bool found = false;
    double best = 0.0;
    std::size_t best_index = 0;
    // Candidates in index order: a later one wins only when strictly shorter.
    auto consider = [&](double t, std::size_t index) {
        // Written as !(t >= longest_minimum) so that a NaN candidate is dropped too. The cheap
        // comparisons come first, so that accepted scans the DoFs only for a candidate that could
        // still win.
        if (!(t >= longest_minimum) || !std::isfinite(t) || (found && !(t < best))) {
            return;
        }
        if (accepted(t)) {
            found = true;
            best = t;
            best_index = index;
        }
    };
    std::size_t tied_before = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t_min = blocks[i].t_min;
        // Skips tied minimums that come before position n - 1. With n = 2 and both minimums 3.0,
        // shorter is 0: the first DoF has position 0 and is skipped, the second has position 1 and
        // is considered, so the later DoF decides the tie.
        if (t_min == longest_minimum) {
            if (shorter + tied_before++ < n - 1) {
                continue;
            }
        }
        consider(t_min, i);
    }
    // Interval ends need no position test: all n minimum durations are at most longest_minimum and
    // have lower indices, so an end that reaches longest_minimum already has n candidates before
    // it.
    for (std::size_t i = 0; i < n; ++i) {
        if (blocks[i].a) {
            consider(blocks[i].a->right, n + i);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (blocks[i].b) {
            consider(blocks[i].b->right, 2 * n + i);
        }
    }
    if (!found) {
        return false;
    }
    duration = best;
    // Undoes the numbering i, n + i, 2 * n + i used above. With n = 3, index 4 means DoF 1 and
    // profile 1, the one at the end of its interval a.
    deciding_dof = best_index % n;
    deciding_profile = best_index / n;
    return true;
}

// Checks sizes before anything is indexed, then loads the input into the member tables. The limits
// are checked last, after the trajectory has been resized, so an InvalidInput result does not mean
// that the trajectory is unchanged.
Result WaypointsCalculator::prepare(const InputParameter& input, Trajectory& trajectory,
                                    std::size_t number_of_waypoints) {
    const std::size_t n = degrees_of_freedom;
    const std::size_t W = number_of_waypoints;
    const std::size_t S = W + 1;

    // This calculator is also reached without the entry's validation: everything it indexes must be there,
    // and the per-section limits, which the entry does not see, must be usable limits.
    auto fits = [n](const auto& values) { return values.size() >= n; };
    auto fits_optional = [n](const auto& values) { return !values || values->size() >= n; };
    if (n == 0 || !fits(input.current_position) || !fits(input.current_velocity) || !fits(input.current_acceleration)
        || !fits(input.target_position) || !fits(input.target_velocity) || !fits(input.target_acceleration)
        || !fits(input.max_velocity) || !fits(input.max_acceleration) || !fits(input.max_jerk) || !fits(input.enabled)
        || !fits_optional(input.min_velocity) || !fits_optional(input.min_acceleration)) {
        return Result::InvalidInput;
    }
    for (std::size_t k = 0; k < W; ++k) {
        const auto& position = input.intermediate_positions[k];
        if (!fits(position)) {
            return Result::InvalidInput;
        }
        for (std::size_t d = 0; d < n; ++d) {
            if (!std::isfinite(position[d])) {
                return Result::InvalidInput;
            }
        }
    }
    if (!fits_sections(input.per_section_max_velocity, S, n) || !fits_sections(input.per_section_min_velocity, S, n)
        || !fits_sections(input.per_section_max_acceleration, S, n)
        || !fits_sections(input.per_section_min_acceleration, S, n)
        || !fits_sections(input.per_section_max_jerk, S, n)) {
        return Result::InvalidInput;
    }

    resize(W);
    trajectory.degrees_of_freedom = n;
    trajectory.resize(W);
    enabled.resize(n);
    for (std::size_t d = 0; d < n; ++d) {
        enabled[d] = input.enabled[d];
    }

    for (std::size_t d = 0; d < n; ++d) {
        states[0][d] = {input.current_position[d], input.current_velocity[d], input.current_acceleration[d]};
        for (std::size_t k = 0; k < W; ++k) {
            // Waypoints start out at rest; the optimiser or the caller's own values may replace
            // these zeros later.
            states[k + 1][d] = {input.intermediate_positions[k][d], 0.0, 0.0};
        }
        states[S][d] = {input.target_position[d], input.target_velocity[d], input.target_acceleration[d]};
    }

    for (std::size_t s = 0; s < S; ++s) {
        for (std::size_t d = 0; d < n; ++d) {
            KinematicLimits& limits = section_limits[s][d];
            const auto& max_v = input.per_section_max_velocity;
            const auto& min_v = input.per_section_min_velocity;
            const auto& max_a = input.per_section_max_acceleration;
            const auto& min_a = input.per_section_min_acceleration;
            limits.max_velocity = max_v ? (*max_v)[s][d] : input.max_velocity[d];
            // A per-section maximum without a per-section minimum is mirrored and takes precedence
            // over the input's own minimum. With a section maximum of 0.5 and input.min_velocity
            // at -2, the lower limit becomes -0.5. The acceleration limits follow the same order.
            limits.min_velocity = min_v                ? (*min_v)[s][d]
                                  : max_v              ? -(*max_v)[s][d]
                                  : input.min_velocity ? (*input.min_velocity)[d]
                                                       : -input.max_velocity[d];
            limits.max_acceleration = max_a ? (*max_a)[s][d] : input.max_acceleration[d];
            limits.min_acceleration = min_a                    ? (*min_a)[s][d]
                                      : max_a                  ? -(*max_a)[s][d]
                                      : input.min_acceleration ? (*input.min_acceleration)[d]
                                                               : -input.max_acceleration[d];
            limits.max_jerk = input.per_section_max_jerk ? (*input.per_section_max_jerk)[s][d] : input.max_jerk[d];
            // The limits of a disabled DoF are not checked, because no profile is computed from
            // them. Negating the whole condition makes a NaN limit count as invalid.
            if (enabled[d]
                && !(is_positive_limit(limits.max_velocity) && is_negative_limit(limits.min_velocity)
                     && is_positive_limit(limits.max_acceleration) && is_negative_limit(limits.min_acceleration)
                     && is_positive_limit(limits.max_jerk))) {
                return Result::InvalidInput;
            }
        }
    }
    return Result::Success;
}

// Runs step 1 for each enabled DoF of a section and then agrees on the section's duration. It
// reads states as they stand, so it must run again whenever waypoint velocities or accelerations
// change and finalize is to follow.
Result WaypointsCalculator::synchronize_sections(const InputParameter& input, Trajectory& trajectory) {
    (void)input;
    const std::size_t n = degrees_of_freedom;
    const std::size_t S = synchronizations.size();
    for (std::size_t s = 0; s < S; ++s) {
        Synchronization& synchronization = synchronizations[s];
        for (std::size_t d = 0; d < n; ++d) {
            Profile& profile = trajectory.profiles[s][d];
            if (!enabled[d]) {
                // Kept out of the section's synchronisation: a zero-length block never decides a duration
                // and blocks none.
                set_standstill(profile, states[s][d].position, states[s][d].velocity, states[s][d].acceleration);
                synchronization.blocks[d].set_min_profile(profile);
                continue;
            }
            const KinematicState& start = states[s][d];
            const KinematicState& end = states[s + 1][d];
            const KinematicLimits& limits = section_limits[s][d];
            // Only the first section can begin with a brake, and its caller has set or cleared
            // that one beforehand. Clearing it here would lose the brake that belongs to the
            // already adjusted states[0].
            if (s > 0) {
                profile.brake = BrakeProfile {};
            }
            profile.p[0] = start.position;
            profile.v[0] = start.velocity;
            profile.a[0] = start.acceleration;
            profile.pf = end.position;
            profile.vf = end.velocity;
            profile.af = end.acceleration;
            PositionStep1 step(start.position, start.velocity, start.acceleration, end.position, end.velocity,
                               end.acceleration, limits.max_velocity, limits.min_velocity, limits.max_acceleration,
                               limits.min_acceleration, limits.max_jerk);
            if (!step.get_profile(profile, synchronization.blocks[d])) {
                return Result::MinimumTimeFailed;
            }
        }
        if (!synchronization.synchronize()) {
            return Result::SynchronizationFailed;
        }
    }
    return Result::Success;
}

Result WaypointsCalculator::calculate(const InputParameter& input, Trajectory& trajectory, double /*delta_time*/) {
    const std::size_t W = input.intermediate_positions.size();
    if (const Result result = prepare(input, trajectory, W); result != Result::Success) {
        return result;
    }
    const std::size_t n = degrees_of_freedom;
    // Must run before synchronize_sections: start refers into states[0], so step 1 begins from the
    // state that apply leaves there, while the brake itself is kept in the profile of section 0.
    for (std::size_t d = 0; d < n; ++d) {
        Profile& profile = trajectory.profiles[0][d];
        profile.brake = BrakeProfile {};
        if (!enabled[d]) {
            continue;
        }
        const KinematicLimits& limits = section_limits[0][d];
        KinematicState& start = states[0][d];
        profile.brake.get_position_brake_trajectory(start.velocity, start.acceleration, limits.max_velocity,
                                                    limits.min_velocity, limits.max_acceleration,
                                                    limits.min_acceleration, limits.max_jerk);
        profile.brake.apply(start.position, start.velocity, start.acceleration);
    }

    if (const Result result = synchronize_sections(input, trajectory); result != Result::Success) {
        return result;
    }

    // With no iterations allowed the waypoints are passed at rest, as prepare set them.
    if (global_iterations == 0 && local_iterations == 0) {
        return finalize(input, trajectory);
    }
    double total = 0.0;
    for (const Synchronization& synchronization : synchronizations) {
        total += synchronization.duration;
    }
    // The sum for waypoints passed at rest is the duration to improve on.
    optimizer_state.reset(total);
    global_optimization(trajectory.profiles);
    local_optimization(trajectory.profiles);
    // A failure is deliberately not returned here, since the resting waypoints below are still to
    // be tried.
    if (const Result result = finalize(input, trajectory); result == Result::Success) {
        return result;
    }

    // The optimiser must never make a calculation fail: should the optimised states admit no profile of
    // their section durations, fall back to passing every intermediate position at rest.
    for (std::size_t k = 1; k <= W; ++k) {
        for (std::size_t d = 0; d < n; ++d) {
            states[k][d].velocity = 0.0;
            states[k][d].acceleration = 0.0;
        }
    }
    // The durations and blocks belonged to the optimised states, so the sections have to be timed
    // anew before finalize. states[0] was left out of the loop and keeps its braked values.
    if (const Result result = synchronize_sections(input, trajectory); result != Result::Success) {
        return result;
    }
    return finalize(input, trajectory);
}

// Uses the given waypoint states unchanged, with neither a brake at the start nor any
// optimisation, so a failure is returned directly.
Result WaypointsCalculator::calculate(const InputParameter& input,
                                      const std::vector<std::vector<double>>& intermediate_velocities,
                                      const std::vector<std::vector<double>>& intermediate_accelerations,
                                      Trajectory& trajectory) {
    const std::size_t W = input.intermediate_positions.size();
    const std::size_t n = degrees_of_freedom;
    if (intermediate_velocities.size() < W || intermediate_accelerations.size() < W) {
        return Result::InvalidInput;
    }
    for (std::size_t k = 0; k < W; ++k) {
        if (intermediate_velocities[k].size() < n || intermediate_accelerations[k].size() < n) {
            return Result::InvalidInput;
        }
    }
    if (const Result result = prepare(input, trajectory, W); result != Result::Success) {
        return result;
    }
    // Has to follow prepare, which sets these velocities and accelerations to zero.
    for (std::size_t k = 0; k < W; ++k) {
        for (std::size_t d = 0; d < n; ++d) {
            states[k + 1][d].velocity = intermediate_velocities[k][d];
            states[k + 1][d].acceleration = intermediate_accelerations[k][d];
        }
    }
    // The trajectory may carry a brake from an earlier calculation, and synchronize_sections does
    // not clear the one in section 0.
    for (std::size_t d = 0; d < n; ++d) {
        trajectory.profiles[0][d].brake = BrakeProfile {};
    }
    if (const Result result = synchronize_sections(input, trajectory); result != Result::Success) {
        return result;
    }
    return finalize(input, trajectory);
}

// Picks the stored profile of the last interval that T has passed. With a ending at 2.0 and b at
// 5.0, a T of 1.5 gives p_min, 3.0 gives a's profile and 6.0 gives b's. The reference points into
// the given synchronization and is valid only as long as its block is unchanged.
const Profile& WaypointsCalculator::matching_profile(const Synchronization& synchronization, std::size_t dof) const {
    const Block& block = synchronization.blocks[dof];
    const double T = synchronization.duration;
    if (block.b && T >= block.b->right) {
        return block.b->profile;
    }
    if (block.a && T >= block.a->right) {
        return block.a->profile;
    }
    return block.p_min;
}

// Needs the blocks and durations of a successful synchronize_sections. Stored profiles are reused
// where their duration fits, and step 2 computes the rest.
Result WaypointsCalculator::finalize(const InputParameter& input, Trajectory& trajectory) {
    (void)input;
    const std::size_t n = degrees_of_freedom;
    const std::size_t S = synchronizations.size();
    double section_start = 0.0;
    for (std::size_t s = 0; s < S; ++s) {
        const Synchronization& synchronization = synchronizations[s];
        const double T = synchronization.duration;
        for (std::size_t j = 0; j < n; ++j) {
            Profile& profile = trajectory.profiles[s][j];
            if (!enabled[j]) {
                // Carried on from its current state with constant acceleration, as after the end of a profile.
                const KinematicState& current = states[0][j];
                // section_start is still the end of the previous section here. From position 1,
                // velocity 2 and acceleration 2, a section starting at t = 3 gets position 1 + 3 *
                // (2 + 3) = 16 and velocity 8.
                const double t = section_start;
                set_standstill(profile, current.position + t * (current.velocity + t * current.acceleration / 2),
                               current.velocity + t * current.acceleration, current.acceleration);
                continue;
            }
            const Block& block = synchronization.blocks[j];
            // The deciding DoF's own profile defined T, so it is copied by its recorded number
            // without comparing durations. Numbers 1 and 2 occur only when the matching interval
            // exists, which makes the dereferences below valid.
            if (synchronization.deciding_dof && *synchronization.deciding_dof == j) {
                switch (synchronization.deciding_profile) {
                case 0:
                    profile = block.p_min;
                    break;
                case 1:
                    profile = block.a->profile;
                    break;
                default:
                    profile = block.b->profile;
                    break;
                }
                continue;
            }
            if (std::abs(T - block.t_min) < same_duration) {
                profile = block.p_min;
                continue;
            }
            if (block.a && std::abs(T - block.a->right) < same_duration) {
                profile = block.a->profile;
                continue;
            }
            if (block.b && std::abs(T - block.b->right) < same_duration) {
                profile = block.b->profile;
                continue;
            }

            const KinematicState& start = states[s][j];
            const KinematicState& end = states[s + 1][j];
            const KinematicLimits& limits = section_limits[s][j];
            // The brake of section 0 stays in the profile; later sections have none.
            profile.brake = block.p_min.brake;
            profile.p[0] = start.position;
            profile.v[0] = start.velocity;
            profile.a[0] = start.acceleration;
            profile.pf = end.position;
            profile.vf = end.velocity;
            profile.af = end.acceleration;
            // T covers the brake as well, so step 2 gets only what is left: with T = 3.0 and a
            // brake of 0.5 it has to fill 2.5.
            const double tf = T - profile.brake.duration;
            PositionStep2 step(tf, start.position, start.velocity, start.acceleration, end.position, end.velocity,
                               end.acceleration, limits.max_velocity, limits.min_velocity, limits.max_acceleration,
                               limits.min_acceleration, limits.max_jerk);
            // Sections before this one are already written at this point, but trajectory.duration
            // is not yet updated.
            if (!step.get_profile(profile)) {
                return Result::SynchronizationFailed;
            }
        }
        section_start += T;
        // Stores the end time of each section: durations 1.0, 2.0 and 0.5 give 1.0, 3.0 and 3.5.
        trajectory.cumulative_times[s] = section_start;
    }
    trajectory.duration = section_start;
    return Result::Success;
}

}  // namespace orvalt::mirvek
