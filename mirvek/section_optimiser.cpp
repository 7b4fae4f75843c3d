// Shortens a trajectory through intermediate positions by moving the velocity and acceleration of every DoF at
// every intermediate position, first all together along the duration gradient, then one position at a time.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "orvalt/mirvek/calculator.hpp"
#include "orvalt/mirvek/steps.hpp"
#include "shared.hpp"

namespace orvalt::mirvek {

namespace {

// Clamped velocities and accelerations stay this far inside the limits instead of lying on them,
// and the ramp checks in set_trial_state use the same margin.
constexpr double limit_inset = 1e-14;

// Tells whether a search direction moves this state at all. global_line_search recomputes a
// section only if the state at one of its ends passes this test.
bool has_gradient(const WaypointsCalculator::UnknownState& unknown) {
    return std::abs(unknown.velocity_gradient) >= eps || std::abs(unknown.acceleration_gradient) >= eps;
}

//! The closed forms take square roots of values that rounding can make slightly negative: a gradient that is
//! not a number would move a state to nowhere, so it moves nothing.
bool is_usable(const DurationGradient& g) {
    return std::isfinite(g.dt_dv0) && std::isfinite(g.dt_dvf) && std::isfinite(g.dt_da0) && std::isfinite(g.dt_daf)
           && std::isfinite(g.start_factor) && std::isfinite(g.end_factor);
}

bool same_deciding_dof(const WaypointsCalculator::Synchronization& x, const WaypointsCalculator::Synchronization& y) {
    return x.deciding_dof == y.deciding_dof;
}

}  // namespace

// Proposes a new state for one DoF at one intermediate position: the accepted state moved against
// its gradient, then pulled back until both neighbouring sections admit it. Only trial_states is
// written, so a rejected step costs nothing but a later reset.
void WaypointsCalculator::set_trial_state(std::size_t waypoint, std::size_t dof, double step) {
    const std::size_t j = waypoint;
    const UnknownState& unknown = unknowns[j][dof];
    // Intermediate position j ends section j and starts section j + 1. Its state has index j + 1,
    // because states[0] is the start of the trajectory.
    const KinematicState& accepted = states[j + 1][dof];
    const KinematicLimits& before = section_limits[j][dof];
    const KinematicLimits& after = section_limits[j + 1][dof];

    // A positive gradient means that the duration grows with the velocity, hence the minus:
    // velocity 0.5, gradient 0.2 and step 1 give 0.3.
    double v = accepted.velocity - step * unknown.velocity_gradient;
    double a = accepted.acceleration - step * unknown.acceleration_gradient;

    // Within the limits of both sections around the position.
    const double v_lower = std::max(before.min_velocity, after.min_velocity) + limit_inset;
    const double v_upper = std::min(before.max_velocity, after.max_velocity) - limit_inset;
    v = (v < v_lower) ? v_lower : std::min(v, v_upper);
    const double a_lower = std::max(before.min_acceleration, after.min_acceleration) + limit_inset;
    const double a_upper = std::min(before.max_acceleration, after.max_acceleration) - limit_inset;
    a = (a < a_lower) ? a_lower : std::min(a, a_upper);

    // Enterable and leavable without passing a velocity limit: ramping the acceleration to zero moves the
    // velocity on by a²/(2j) after the position and came from a²/(2j) before it.
    const double j_prev = before.max_jerk;
    const double j_next = after.max_jerk;
    if (a > 0 && v + a * a / (2 * j_next) > after.max_velocity - limit_inset) {
        // With a maximum velocity of 1, jerk 5, v = 0.9 and a = 2 the ramp would end at 1.3. The
        // acceleration is cut to sqrt(2 · 5 · 0.1) = 1, whose ramp ends exactly at 1. The velocity
        // must be clamped before this, so that the root's argument does not turn negative.
        a = std::sqrt(2 * j_next * (after.max_velocity - v));
    }
    if (a < 0 && v - a * a / (2 * j_next) < after.min_velocity + limit_inset) {
        a = -std::sqrt(2 * j_next * (v - after.min_velocity));
    }
    // The same bounds looking backwards: a negative acceleration here means that the velocity was
    // higher before the position. No correction flips the sign of the acceleration, so at most the
    // two checks for its sign apply.
    if (a < 0 && v + a * a / (2 * j_prev) > before.max_velocity - limit_inset) {
        a = -std::sqrt(2 * j_prev * (before.max_velocity - v));
    }
    if (a > 0 && v - a * a / (2 * j_prev) < before.min_velocity + limit_inset) {
        a = std::sqrt(2 * j_prev * (v - before.min_velocity));
    }

    KinematicState& trial = trial_states[j + 1][dof];
    trial.position = accepted.position;
    trial.velocity = v;
    trial.acceleration = a;
}

bool WaypointsCalculator::evaluate_trial_section(std::vector<std::vector<Profile>>& profiles, std::size_t section,
                                                 std::size_t dof) {
    // The block is computed from the current trial states now, so a deferral left from an earlier
    // attempt must not trigger another computation.
    trial_block_deferred[section * degrees_of_freedom + dof] = 0;
    return evaluate_section(profiles[section][dof], section, dof, trial_states[section][dof],
                            trial_states[section + 1][dof]);
}

// Computes the block of one DoF in one section for the given end states and stores it in
// trial_synchronizations. Returns false, with the old block still in place, when no profile
// connects the two states.
bool WaypointsCalculator::evaluate_section(Profile& profile, std::size_t section, std::size_t dof,
                                           const KinematicState& start, const KinematicState& end) {
    const KinematicLimits& limits = section_limits[section][dof];
    // The template also serves as a record: local_line_search compares these four values with a
    // trial state to decide whether the stored block can be reused.
    profile.v[0] = start.velocity;
    profile.a[0] = start.acceleration;
    profile.vf = end.velocity;
    profile.af = end.acceleration;
    PositionStep1 step(start.position, start.velocity, start.acceleration, end.position, end.velocity, end.acceleration,
                       limits.max_velocity, limits.min_velocity, limits.max_acceleration, limits.min_acceleration,
                       limits.max_jerk);
    // Marks the block for copy_changed_blocks. Without the flag an accepted step would leave the
    // old block in synchronizations.
    trial_block_changed[section * degrees_of_freedom + dof] = 1;
    if (step.get_profile(profile, trial_synchronizations[section].blocks[dof])) {
        return true;
    }
    // The block was left as it was: the template must not claim to hold its boundary, or a later search
    // would take the old block for this state.
    profile.v[0] = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with not-a-number are false, so the matches test in local_line_search rejects
    // this template until another boundary is written to it.
    profile.vf = std::numeric_limits<double>::quiet_NaN();
    return false;
}

// Records the trial boundary in the template without computing its block. Until
// resolve_deferred_block runs, the stored block belongs to an older boundary, and its minimum
// duration must not be used as a bound.
void WaypointsCalculator::defer_trial_section(std::vector<std::vector<Profile>>& profiles, std::size_t section,
                                              std::size_t dof) {
    Profile& profile = profiles[section][dof];
    const KinematicState& start = trial_states[section][dof];
    const KinematicState& end = trial_states[section + 1][dof];
    profile.v[0] = start.velocity;
    profile.a[0] = start.acceleration;
    profile.vf = end.velocity;
    profile.af = end.acceleration;
    trial_block_deferred[section * degrees_of_freedom + dof] = 1;
}

bool WaypointsCalculator::resolve_deferred_block(std::vector<std::vector<Profile>>& profiles, std::size_t section,
                                                 std::size_t dof) {
    unsigned char& deferred = trial_block_deferred[section * degrees_of_freedom + dof];
    if (!deferred) {
        return true;
    }
    deferred = 0;
    // The block of the boundary the template holds, exactly as the search that set it would have computed it.
    Profile& profile = profiles[section][dof];
    // Velocity and acceleration come from the template and not from the trial state, which may
    // differ from it by less than eps. Positions are never moved, so they can be read from the
    // trial states.
    const KinematicState start {trial_states[section][dof].position, profile.v[0], profile.a[0]};
    const KinematicState end {trial_states[section + 1][dof].position, profile.vf, profile.af};
    return evaluate_section(profile, section, dof, start, end);
}

// Makes two copies of a section agree by copying only the flagged blocks. It works in both
// directions, from trial to accepted and back, and clears the flags because no difference is left
// afterwards.
void WaypointsCalculator::copy_changed_blocks(const Synchronization& from, Synchronization& to, std::size_t section) {
    const std::size_t n = degrees_of_freedom;
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char& changed = trial_block_changed[section * n + k];
        if (changed) {
            to.blocks[k] = from.blocks[k];
            changed = 0;
        }
    }
    // These three describe the section as a whole and have no flag of their own, so they are
    // copied on each call.
    to.duration = from.duration;
    to.deciding_dof = from.deciding_dof;
    to.deciding_profile = from.deciding_profile;
}

void WaypointsCalculator::accept_trial_section(std::size_t section) {
    copy_changed_blocks(trial_synchronizations[section], synchronizations[section], section);
}

void WaypointsCalculator::discard_trial_section(std::size_t section) {
    copy_changed_blocks(synchronizations[section], trial_synchronizations[section], section);
}

// Gradient descent over all intermediate positions at once. Each round sums the gradients of the
// section durations into unknowns, and global_line_search then looks for a step along them. The
// accepted states and synchronizations must be filled on entry.
void WaypointsCalculator::global_optimization(std::vector<std::vector<Profile>>& profiles) {
    trial_synchronizations = synchronizations;
    trial_states = states;
    // The trial copies were just made equal to the accepted data, so flags from an earlier run
    // would describe differences that no longer exist.
    std::fill(trial_block_changed.begin(), trial_block_changed.end(), 0);
    std::fill(trial_block_deferred.begin(), trial_block_deferred.end(), 0);

    const std::size_t n = degrees_of_freedom;
    const std::size_t S = synchronizations.size();
    for (std::size_t c = optimizer_state.global_iteration; c < global_iterations; ++c) {
        for (auto& row : unknowns) {
            std::fill(row.begin(), row.end(), UnknownState {});
        }

        double duration = 0.0;
        for (std::size_t i = 0; i < S; ++i) {
            const double T = synchronizations[i].duration;
            for (std::size_t k = 0; k < n; ++k) {
                if (!enabled[k]) {
                    continue;
                }
                const Profile& profile = matching_profile(synchronizations[i], k);
                // Only the DoFs close to deciding the section's duration move it.
                if (0.96 * T > profile.total_duration()) {
                    // With T = 2 a profile lasting 1.9 is skipped and one lasting 1.95 counts.
                    continue;
                }
                const KinematicState& start = states[i][k];
                const KinematicState& end = states[i + 1][k];
                const KinematicLimits& limits = section_limits[i][k];
                const DurationGradient g =
                    PositionStep3(start.position, start.velocity, start.acceleration, end.position, end.velocity,
                                  end.acceleration, limits.max_velocity, limits.min_velocity, limits.max_acceleration,
                                  limits.min_acceleration, limits.max_jerk)
                        .get_gradient(profile);
                if (!is_usable(g)) {
                    continue;
                }
                // Accelerations are scaled to velocities by the time a jerk-limited ramp takes.
                const double scale = 0.125 * limits.max_jerk;
                // A section pulls on the positions at both its ends. The first section's start and
                // the last section's end are fixed, so they have no unknowns. A position between
                // two sections collects the sum of both gradients, since moving it changes both
                // durations.
                if (i > 0) {
                    UnknownState& unknown = unknowns[i - 1][k];
                    unknown.step_factor *= g.start_factor;
                    unknown.velocity_gradient += g.dt_dv0;
                    unknown.acceleration_gradient += scale * g.dt_da0;
                }
                if (i < S - 1) {
                    UnknownState& unknown = unknowns[i][k];
                    unknown.step_factor *= g.end_factor;
                    unknown.velocity_gradient += g.dt_dvf;
                    unknown.acceleration_gradient += scale * g.dt_daf;
                }
            }
            duration += T;
        }

        double new_duration = duration;
        bool deciding_changed = false;
        // The step sizes live in optimizer_state and keep their values between rounds. After a
        // rejected search the states and gradients are the same, so the next round goes on with
        // the smaller steps.
        const bool accepted = global_line_search(profiles, optimizer_state.step_sizes, unknowns, new_duration, duration,
                                                 deciding_changed);
        const bool progressing = accepted && std::abs(duration - new_duration) >= 1e-7;
        // The first rounds, up to c = 3, go on even without progress. Later, a change of the
        // deciding DoF still earns another round, as a different DoF then drives the duration.
        if (!progressing && !deciding_changed && c > 3) {
            break;
        }
    }
}

// Tries up to 12 step lengths and accepts the first one that shortens the plan enough. The
// unknowns parameter hides the member of that name, which set_trial_state reads, so callers have
// to pass the member itself.
bool WaypointsCalculator::global_line_search(std::vector<std::vector<Profile>>& profiles,
                                             std::vector<double>& step_sizes,
                                             std::vector<std::vector<UnknownState>>& unknowns, double& new_duration,
                                             double duration, bool& deciding_changed) {
    const std::size_t n = degrees_of_freedom;
    const std::size_t S = synchronizations.size();
    const std::size_t W = S - 1;
    // A step may make the plan longer than it is now, by less than 5 % and not beyond the best
    // duration: with duration 10 and best 10.2 the bound is 10.2, with best 12 it is 10.5.
    const double bound = std::min(optimizer_state.best_duration, 1.05 * duration);

    for (int attempt = 0; attempt < 12; ++attempt) {
        expected_decrease = 0.0;
        for (std::size_t j = 0; j < W; ++j) {
            for (std::size_t k = 0; k < n; ++k) {
                if (enabled[k]) {
                    set_trial_state(j, k, step_sizes[j] * unknowns[j][k].step_factor);
                }
            }
            if (const auto& deciding = synchronizations[j].deciding_dof) {
                const UnknownState& unknown = unknowns[j][*deciding];
                const double scale = 0.125 * section_limits[j][*deciding].max_jerk;
                // The stored acceleration gradient already contains the scale, so its square has
                // to be divided by it once. With scale 2 and a true gradient of 0.3 the stored
                // value is 0.6, and 0.36 / 2 = 0.18 = 0.3 · 0.6, the gradient times the move per
                // unit step.
                expected_decrease += (unknown.acceleration_gradient * unknown.acceleration_gradient / scale
                                      + unknown.velocity_gradient * unknown.velocity_gradient)
                                     * step_sizes[j] * unknown.step_factor;
            }
        }

        // Half of the decrease that the gradient promises must be reached below the bound: bound
        // 10 and an expected decrease of 0.2 ask for at most 9.9.
        const double threshold = bound - 0.5 * expected_decrease;
        deciding_changed = false;
        bool ok = true;
        double trial_duration = 0.0;
        for (std::size_t i = 0; i < S; ++i) {
            for (std::size_t k = 0; k < n; ++k) {
                if (!enabled[k]) {
                    continue;
                }
                const bool moved =
                    (i > 0 && has_gradient(unknowns[i - 1][k])) || (i < S - 1 && has_gradient(unknowns[i][k]));
                if (moved && !evaluate_trial_section(profiles, i, k)) {
                    // The loop carries on after a failure, because the shrinking below reads the
                    // trial durations of all sections.
                    ok = false;
                }
            }
            if (!trial_synchronizations[i].synchronize()) {
                ok = false;
            }
            trial_duration += trial_synchronizations[i].duration;
            if (!same_deciding_dof(trial_synchronizations[i], synchronizations[i])) {
                deciding_changed = true;
            }
        }

        // A sum that is not-a-number fails both comparisons, so such a trial is rejected as well.
        if (trial_duration <= threshold && trial_duration > 0 && ok) {
            for (double& step : step_sizes) {
                // Each rejection divides a step by 4 to 16, so the steps grow again after a
                // success; otherwise they could only shrink from round to round.
                step *= 16;
            }
            new_duration = trial_duration;
            states = trial_states;
            for (std::size_t i = 0; i < S; ++i) {
                accept_trial_section(i);
            }
            return true;
        }

        // Shrink the steps most where both neighbouring sections got longer.
        for (std::size_t w = 0; w < W; ++w) {
            const bool before_longer = trial_synchronizations[w].duration > synchronizations[w].duration;
            const bool after_longer = trial_synchronizations[w + 1].duration > synchronizations[w + 1].duration;
            // A step shrinks by at least 4 even where neither section got longer, since the trial
            // as a whole was refused.
            step_divisors[w] = (before_longer && after_longer) ? 16.0 : (before_longer || after_longer) ? 8.0 : 4.0;
        }
        if (W > 1) {
            for (int round = 0; round < 8; ++round) {
                // Averaging with the neighbours keeps the steps of adjacent positions similar: 4,
                // 16, 4 becomes 10, 8, 10 after one round. The results go to a second buffer, so
                // that a round reads only values of the round before.
                smoothed_divisors[0] = (step_divisors[0] + step_divisors[1]) / 2;
                smoothed_divisors[W - 1] = (step_divisors[W - 1] + step_divisors[W - 2]) / 2;
                for (std::size_t w = 1; w + 1 < W; ++w) {
                    smoothed_divisors[w] = (step_divisors[w - 1] + step_divisors[w] + step_divisors[w + 1]) / 3;
                }
                std::copy(smoothed_divisors.begin(), smoothed_divisors.end(), step_divisors.begin());
            }
        }
        for (std::size_t w = 0; w < W; ++w) {
            step_sizes[w] /= step_divisors[w];
        }
    }

    for (std::size_t i = 0; i < S; ++i) {
        // No attempt succeeded, so the trial blocks and states go back to the accepted ones. The
        // reduced step sizes are kept.
        discard_trial_section(i);
    }
    trial_states = states;
    return false;
}

// Improves one position after another, looking only at the two sections that meet there. It does
// not set up the trial data itself and relies on trial_synchronizations and trial_states being
// filled, as global_optimization does on entry.
void WaypointsCalculator::local_optimization(std::vector<std::vector<Profile>>& profiles) {
    const std::size_t n = degrees_of_freedom;
    const std::size_t S = synchronizations.size();
    const std::size_t W = S - 1;
    double last = 0.0;

    // Adds the gradient of one neighbouring section to the unknowns of a position; at_start is
    // true when the position is the start of that section. The step factors of the gradient are
    // left aside here, unlike in the global search.
    auto add_gradient = [&](std::size_t waypoint, std::size_t section, bool at_start, bool with_velocity) {
        const Synchronization& synchronization = synchronizations[section];
        for (std::size_t i = 0; i < n; ++i) {
            if (!enabled[i]) {
                continue;
            }
            const Profile& profile = matching_profile(synchronization, i);
            if (!(profile.total_duration() > 0.99 * synchronization.duration)) {
                continue;
            }
            const KinematicState& start = states[section][i];
            const KinematicState& end = states[section + 1][i];
            const KinematicLimits& limits = section_limits[section][i];
            const DurationGradient g =
                PositionStep3(start.position, start.velocity, start.acceleration, end.position, end.velocity,
                              end.acceleration, limits.max_velocity, limits.min_velocity, limits.max_acceleration,
                              limits.min_acceleration, limits.max_jerk)
                    .get_gradient(profile);
            if (!is_usable(g)) {
                continue;
            }
            UnknownState& unknown = unknowns[waypoint][i];
            if (with_velocity) {
                unknown.velocity_gradient += at_start ? g.dt_dv0 : g.dt_dvf;
            }
            unknown.acceleration_gradient += 0.125 * limits.max_jerk * (at_start ? g.dt_da0 : g.dt_daf);
        }
    };

    for (std::size_t c = optimizer_state.local_iteration; c < local_iterations; ++c) {
        double total = 0.0;
        for (std::size_t pass = 0; pass < 2; ++pass) {
            // Visits every second position, then the others, and swaps the order in the next
            // sweep: even ones first for c = 0, odd ones first for c = 1.
            for (std::size_t d = (c + pass) % 2; d < W; d += 2) {
                double first_step = 16.0;
                double later_step = 1.0;
                for (std::size_t k = 0; k < 4; ++k) {
                    std::fill(unknowns[d].begin(), unknowns[d].end(), UnknownState {});
                    // The first search moves only the accelerations.
                    add_gradient(d, d, false, k > 0);
                    add_gradient(d, d + 1, true, k > 0);
                    const double pair = synchronizations[d].duration + synchronizations[d + 1].duration;
                    double new_pair = pair;
                    // The step size is passed by reference, so later_step carries its growth or
                    // shrinking from one search at this position to the next, while first_step
                    // serves the opening search alone.
                    const bool accepted =
                        local_line_search(profiles, (k == 0) ? first_step : later_step, d, new_pair, pair);
                    // Stops at this position once a search gains less than 0.01 %, for a pair of
                    // 10 when it stays above 9.999. The opening search is exempt, because its
                    // failure says nothing about moving the velocities.
                    if (!accepted || new_pair > 0.9999 * pair) {
                        if (k > 0) {
                            break;
                        }
                    }
                }
                // The position before this one may change the section again later in the sweep, so
                // the sum can differ from the final duration. It only serves the comparison with
                // the previous sweep.
                total += synchronizations[d].duration;
            }
        }
        const double result = total + synchronizations[W].duration;
        if (std::abs(last - result) < 1e-5) {
            break;
        }
        last = result;
    }
}

// Searches a step for one position that makes its two sections shorter together. On success the
// accepted state and both sections are replaced; otherwise they stay untouched. The step size is
// changed in both cases.
bool WaypointsCalculator::local_line_search(std::vector<std::vector<Profile>>& profiles, double& step_size,
                                            std::size_t waypoint, double& new_pair_duration, double pair_duration) {
    const std::size_t n = degrees_of_freedom;
    const std::size_t d = waypoint;
    auto matches = [](const Profile& profile, const KinematicState& start, const KinematicState& end) {
        return std::abs(profile.v[0] - start.velocity) < eps && std::abs(profile.a[0] - start.acceleration) < eps
               && std::abs(profile.vf - end.velocity) < eps && std::abs(profile.af - end.acceleration) < eps;
    };
    // Trial blocks kept where their boundaries hold, and steps rejected as soon as the blocks computed
    // make them longer, save 1.3–1.6× of a plan's time on the bench's cell scenes (benchmarks/RESULTS.md).
    // A trial block that holds for its trial state bounds that section's synchronised duration from below:
    // the duration is never shorter than any DoF's minimum duration.
    double longest_before = 0.0;
    double longest_after = 0.0;
    auto raise_bound = [&](std::size_t offset, std::size_t i) {
        double& longest = (offset == 0) ? longest_before : longest_after;
        const double t_min = trial_synchronizations[d + offset].blocks[i].t_min;
        if (t_min > longest) {
            longest = t_min;
        }
    };
    // The pair can no longer get shorter than pair_duration, whatever the remaining blocks give.
    auto cannot_shorten = [&] { return longest_before + longest_after >= pair_duration; };
    // A pending block is (offset of its section from d) · DoFs + DoF.
    auto accepted_t_min = [&](std::size_t item) { return synchronizations[d + item / n].blocks[item % n].t_min; };

    for (int attempt = 0; attempt < 8; ++attempt) {
        pending_blocks.clear();
        longest_before = 0.0;
        longest_after = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            dof_pending[i] = 0;
            if (!enabled[i]) {
                continue;
            }
            set_trial_state(d, i, step_size * unknowns[d][i].step_factor);
            // Both sections have to match, because a moved state changes the end of one and the
            // start of the other. If either differs, both blocks are computed anew.
            if (matches(profiles[d][i], trial_states[d][i], trial_states[d + 1][i])
                && matches(profiles[d + 1][i], trial_states[d + 1][i], trial_states[d + 2][i])) {
                // A deferred block is older than its template, so its minimum duration proves
                // nothing and the bound is left alone.
                if (!trial_block_deferred[d * n + i] && !trial_block_deferred[(d + 1) * n + i]) {
                    raise_bound(0, i);
                    raise_bound(1, i);
                }
                continue;
            }
            dof_pending[i] = 1;
            // Longest accepted blocks first: they are the likeliest to show at once that the step fails.
            for (std::size_t item : {i, n + i}) {
                const double t_min = accepted_t_min(item);
                std::size_t k = pending_blocks.size();
                // Insertion into a list sorted by falling duration: 1.0 added to 1.2 and 0.8 gives
                // 1.2, 1.0, 0.8. The pushed entry only makes room and is overwritten.
                pending_blocks.push_back(item);
                for (; k > 0 && accepted_t_min(pending_blocks[k - 1]) < t_min; --k) {
                    pending_blocks[k] = pending_blocks[k - 1];
                }
                pending_blocks[k] = item;
            }
        }
        // Only the longest block of each section raises the bound, so the longest accepted one of the other
        // section follows the first block. Which blocks are computed before the bounds reject a step, and
        // which are deferred, changes no result: the order only decides how soon a failing step is seen.
        for (std::size_t k = 1; k < pending_blocks.size(); ++k) {
            // With 3 DoFs the order 0, 2, 4, 1 becomes 0, 4, 2, 1, as item 4 is the first that
            // belongs to section d + 1.
            if (pending_blocks[k] / n != pending_blocks[0] / n) {
                const std::size_t item = pending_blocks[k];
                for (; k > 1; --k) {
                    pending_blocks[k] = pending_blocks[k - 1];
                }
                pending_blocks[1] = item;
                break;
            }
        }

        bool ok = true;
        // Reused blocks alone can already rule the step out, before a single block is computed.
        bool rejected = cannot_shorten();
        std::size_t evaluated = 0;
        for (; evaluated < pending_blocks.size() && !rejected; ++evaluated) {
            // With 6 DoFs, item 8 stands for DoF 2 of section d + 1.
            const std::size_t offset = pending_blocks[evaluated] / n;
            const std::size_t i = pending_blocks[evaluated] % n;
            if (!evaluate_trial_section(profiles, d + offset, i)) {
                ok = false;
            }
            // After a failed computation this reads the old block, which does no harm, since the
            // step is rejected by ok in the next line.
            raise_bound(offset, i);
            rejected = !ok || cannot_shorten();
        }

        if (!rejected) {
            // The DoFs that kept their templates need the blocks of those templates.
            for (std::size_t i = 0; i < n; ++i) {
                if (!enabled[i] || dof_pending[i]) {
                    continue;
                }
                // If the first block fails, the second is not tried and may still be deferred. The
                // two computations below clear both flags.
                if (!resolve_deferred_block(profiles, d, i) || !resolve_deferred_block(profiles, d + 1, i)) {
                    // The template's boundary admits no profile: as for any failed template, the DoF is
                    // recomputed at its trial state.
                    if (!evaluate_trial_section(profiles, d, i)) {
                        ok = false;
                    }
                    if (!evaluate_trial_section(profiles, d + 1, i)) {
                        ok = false;
                    }
                }
            }

            // synchronize stands before ok so that it runs even after a failure, and the durations
            // read below belong to the current blocks.
            ok = trial_synchronizations[d].synchronize() && ok;
            ok = trial_synchronizations[d + 1].synchronize() && ok;
            const double trial_pair = trial_synchronizations[d].duration + trial_synchronizations[d + 1].duration;
            // Unlike the global search, this one never accepts a pair that is as long as before or
            // longer.
            if (trial_pair < pair_duration && trial_pair > 0 && ok) {
                new_pair_duration = trial_pair;
                step_size *= 4;
                // Only the state between the two sections was moved, so no other state needs
                // copying.
                states[d + 1] = trial_states[d + 1];
                accept_trial_section(d);
                accept_trial_section(d + 1);
                return true;
            }
        } else {
            // The DoFs left out take their trial boundaries as if computed; their blocks follow when a
            // search relies on them.
            for (std::size_t k = evaluated; k < pending_blocks.size(); ++k) {
                defer_trial_section(profiles, d + pending_blocks[k] / n, pending_blocks[k] % n);
            }
        }
        // From a first step of 16 the attempts use 16, 2, 0.25 and so on, down to about 7.6e-6 at
        // the eighth.
        step_size *= 0.125;
    }
    // The neighbouring positions' searches read this state as a section end, so it must be the
    // accepted one again. The trial blocks stay as last tried; their templates and flags tell the
    // next search what it can reuse.
    trial_states[d + 1] = states[d + 1];
    return false;
}

}  // namespace orvalt::mirvek
