/*
 * Builds random multi-section requests and checks the trajectories calculated for them. A request
 * with W intermediate positions has W + 1 sections, and both halves rely on that count: the
 * generator sizes its per-section limit lists by it, and the checker expects one set of profiles
 * and one cumulative time per section. The checker gets the limits of each section from the same
 * fallback rules for every DoF and gathers all problems into one string, so a failing test can
 * print them next to the description of the request.
 */
#pragma once

// Random valid requests through intermediate positions and the checks every result must pass. Shared by the
// property tests, the long-running random program and the benchmarks.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "orvalt/mirvek/mirvek.hpp"
#include "random_requests.hpp"

namespace orvalt::mirvek::test_support {

// Both waypoint counts are inclusive. max_waypoints must not be below min_waypoints, because the
// unsigned difference taken from them would wrap around.
struct WaypointOptions {
    std::size_t min_waypoints {1};
    std::size_t max_waypoints {10};
    bool allow_brake {true};
    bool allow_disabled {true};
    bool allow_per_section_limits {true};
};

//! A valid request under the position interface through 1 … max_waypoints random intermediate positions.
inline void fill_waypoints(RequestGenerator& random, InputParameter& input, const WaypointOptions& options) {
    RequestOptions base;
    // These three features are switched off whatever the caller asks for; only brakes and disabled
    // DoFs can be chosen through the options.
    base.random_synchronization = false;
    base.allow_discrete = false;
    base.allow_minimum_duration = false;
    base.allow_brake = options.allow_brake;
    base.allow_disabled = options.allow_disabled;
    double delta_time;
    // The base request is drawn first because the waypoint and section limits below are sized and
    // scaled from it. The delta_time it yields is not used further.
    random.fill(input, base, delta_time);

    const std::size_t n = input.degrees_of_freedom;
    const std::size_t count = options.min_waypoints + random.index(options.max_waypoints - options.min_waypoints + 1);
    // Replaces the positions of an earlier request, so the same input object can be filled again
    // and again.
    input.intermediate_positions.assign(count, std::vector<double>(n));
    for (auto& position : input.intermediate_positions) {
        for (std::size_t d = 0; d < n; ++d) {
            position[d] = random.value_in(-5, 5);
        }
    }
    // Limits left from an earlier request could have a different number of sections, so all five
    // lists are cleared before some are perhaps set again.
    input.per_section_max_velocity.reset();
    input.per_section_max_acceleration.reset();
    input.per_section_max_jerk.reset();
    input.per_section_min_velocity.reset();
    input.per_section_min_acceleration.reset();
    if (options.allow_per_section_limits && random.chance(0.2)) {
        // Sections at least as fast as the request's limits, so that the start and target states stay valid.
        const std::size_t sections = count + 1;
        std::vector<std::vector<double>> velocity(sections, std::vector<double>(n));
        std::vector<std::vector<double>> jerk(sections, std::vector<double>(n));
        for (std::size_t s = 0; s < sections; ++s) {
            for (std::size_t d = 0; d < n; ++d) {
                // The factor is at least 1, so a section limit is never tighter than the
                // request's: a limit of 2 becomes a value between 2 and 4.
                velocity[s][d] = input.max_velocity[d] * random.uniform(1.0, 2.0);
                jerk[s][d] = input.max_jerk[d] * random.uniform(1.0, 2.0);
            }
        }
        // The last section keeps the request's limits: the target state was drawn for them.
        velocity.back() = input.max_velocity;
        jerk.back() = input.max_jerk;
        if (input.min_velocity) {
            // A per-section maximum alone would make the lower limit its negative and hide the
            // request's own minimum. With a minimum of -1 and a section maximum of 3, the lower
            // limit would become -3; the copy keeps it at -1.
            std::vector<std::vector<double>> lower(sections, *input.min_velocity);
            input.per_section_min_velocity = lower;
        }
        input.per_section_max_velocity = velocity;
        input.per_section_max_jerk = jerk;
    }
}

//! Limits of DoF d in section s as the request states them.
inline KinematicLimits section_limits_of(const InputParameter& input, std::size_t s, std::size_t d) {
    KinematicLimits limits;
    const auto& max_v = input.per_section_max_velocity;
    const auto& min_v = input.per_section_min_velocity;
    const auto& max_a = input.per_section_max_acceleration;
    const auto& min_a = input.per_section_min_acceleration;
    limits.max_velocity = max_v ? (*max_v)[s][d] : input.max_velocity[d];
    // The first source present wins: the section's minimum, the negated section maximum, the
    // request's minimum, the negated request maximum. A section maximum therefore takes precedence
    // over a minimum given for the whole request. Acceleration follows the same order.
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
    return limits;
}

//! Checks of a successful trajectory through intermediate positions; an empty string when it passes.
inline std::string check_waypoints_trajectory(const InputParameter& input, const Trajectory& trajectory,
                                              std::size_t samples = 50) {
    std::ostringstream problems;
    problems.precision(17);
    const std::size_t n = input.degrees_of_freedom;
    const std::size_t W = input.intermediate_positions.size();
    const std::size_t S = W + 1;
    // Everything below indexes both lists by section, so a wrong size ends the check at once.
    if (trajectory.profiles.size() != S || trajectory.cumulative_times.size() != S) {
        problems << "has " << trajectory.profiles.size() << " sections instead of " << S << "; ";
        return problems.str();
    }
    // The comparison is negated, here and in the checks below, so that a NaN counts as a problem
    // instead of passing.
    if (!(std::abs(trajectory.cumulative_times.back() - trajectory.duration) <= 1e-12 * trajectory.duration)) {
        problems << "last cumulative time " << trajectory.cumulative_times.back() << " differs from duration "
                 << trajectory.duration << "; ";
    }
    std::vector<double> p(n), v(n), a(n), j(n);
    std::size_t section;
    for (std::size_t s = 0; s < S; ++s) {
        const double start = (s > 0) ? trajectory.cumulative_times[s - 1] : 0.0;
        const double length = trajectory.cumulative_times[s] - start;
        if (!(length >= 0)) {
            problems << "section " << s << " lasts " << length << "; ";
        }
        for (std::size_t d = 0; d < n; ++d) {
            const Profile& profile = trajectory.profiles[s][d];
            // Only the first section may start with a brake. This is tested before disabled DoFs
            // are skipped, so it holds for them as well.
            if (s > 0 && profile.brake.duration != 0.0) {
                problems << "section " << s << " dof " << d << " has a brake; ";
            }
            if (!input.enabled[d]) {
                continue;
            }
            const KinematicLimits limits = section_limits_of(input, s, d);
            const bool last = s + 1 == S;
            // Section s ends at intermediate position s, and the last one at the target. With two
            // waypoints, sections 0 and 1 end at waypoints 0 and 1, and section 2 at the target.
            const double pf = last ? input.target_position[d] : input.intermediate_positions[s][d];
            if (!(std::abs(profile.p[7] - pf) < 1e-8)) {
                problems << "section " << s << " dof " << d << " ends at " << profile.p[7] << " instead of " << pf
                         << "; ";
            }
            if (!(std::abs(profile.total_duration() - length) < 1e-9 * std::max(1.0, length))) {
                problems << "section " << s << " dof " << d << " lasts " << profile.total_duration() << " instead of "
                         << length << "; ";
            }
            if (last) {
                if (!(std::abs(profile.v[7] - input.target_velocity[d]) < 1e-8)
                    || !(std::abs(profile.a[7] - input.target_acceleration[d]) < 1e-10)) {
                    problems << "dof " << d << " ends in state " << profile.v[7] << ", " << profile.a[7] << "; ";
                }
            } else {
                // Inner waypoints have no prescribed velocity or acceleration, so the only demand
                // is that the next section starts in the state where this one ends.
                const Profile& next = trajectory.profiles[s + 1][d];
                if (!(std::abs(profile.v[7] - next.v[0]) < 1e-8) || !(std::abs(profile.a[7] - next.a[0]) < 1e-10)
                    || !(std::abs(profile.p[7] - next.p[0]) < 1e-8)) {
                    problems << "dof " << d << " jumps between sections " << s << " and " << s + 1 << " by "
                             << profile.p[7] - next.p[0] << ", " << profile.v[7] - next.v[0] << ", "
                             << profile.a[7] - next.a[0] << "; ";
                }
            }

            // Sampled limits after the brake. The brake may end marginally outside the limits; beyond that
            // nothing may exceed them.
            const double allowance =
                (s == 0) ? std::max({0.0, profile.v[0] - limits.max_velocity, limits.min_velocity - profile.v[0]})
                         : 0.0;
            const double acceleration_allowance =
                (s == 0)
                    ? std::max({0.0, profile.a[0] - limits.max_acceleration, limits.min_acceleration - profile.a[0]})
                    : 0.0;
            // The tolerance is relative for limits above 1 in magnitude and a fixed 1e-10 below
            // that, so that small or zero limits still leave room for rounding.
            auto margin = [](double limit) { return 1e-10 * std::max(1.0, std::abs(limit)); };
            // Sampling starts after the brake, since the state may be outside the limits while the
            // brake is still bringing it back.
            const double from = start + ((s == 0) ? profile.brake.duration : 0.0);
            for (std::size_t k = 0; k <= samples; ++k) {
                // Strictly inside the section, so that the sample is taken from this section's profile.
                const double fraction = (static_cast<double>(k) + 0.5) / static_cast<double>(samples + 1);
                const double time = from + (trajectory.cumulative_times[s] - from) * fraction;
                trajectory.at_time(time, p, v, a, j, section);
                if (section != s) {
                    // A section of no length: the sample fell into the next one.
                    break;
                }
                if (v[d] > limits.max_velocity + margin(limits.max_velocity) + allowance
                    || v[d] < limits.min_velocity - margin(limits.min_velocity) - allowance) {
                    problems << "section " << s << " dof " << d << " velocity " << v[d] << " at " << time << "; ";
                    // One violation per section and DoF is enough; leaving the loop keeps the
                    // report short.
                    break;
                }
                if (a[d] > limits.max_acceleration + margin(limits.max_acceleration) + acceleration_allowance
                    || a[d] < limits.min_acceleration - margin(limits.min_acceleration) - acceleration_allowance) {
                    problems << "section " << s << " dof " << d << " acceleration " << a[d] << " at " << time << "; ";
                    break;
                }
                if (std::abs(j[d]) > limits.max_jerk * (1 + 1e-12) + 1e-12) {
                    problems << "section " << s << " dof " << d << " jerk " << j[d] << "; ";
                    break;
                }
            }
            for (std::size_t k = 0; k < 7; ++k) {
                // Samples can miss a short velocity peak, so the extremum of each of the seven
                // phases is calculated exactly. It lies inside a phase only where the acceleration
                // changes sign.
                if (profile.a[k] * profile.a[k + 1] < 0 && profile.j[k] != 0) {
                    // The acceleration reaches zero after -a/j, which gives v - a²/(2j). With v =
                    // 1, a = 2 and j = -4, that is after 0.5, at a velocity of 1.5.
                    const double peak = profile.v[k] - profile.a[k] * profile.a[k] / (2 * profile.j[k]);
                    if (peak > limits.max_velocity + margin(limits.max_velocity) + allowance
                        || peak < limits.min_velocity - margin(limits.min_velocity) - allowance) {
                        problems << "section " << s << " dof " << d << " velocity peak " << peak << "; ";
                    }
                }
            }
        }
    }
    return problems.str();
}

// Prints a request for failure messages, with 17 digits so that each double can be restored
// exactly. One waypoint at (1, 2) is written as waypoints=[[1,2,],].
inline std::string describe_waypoints(const InputParameter& input) {
    std::ostringstream out;
    out.precision(17);
    out << describe(input, 0.0) << " waypoints=[";
    for (const auto& position : input.intermediate_positions) {
        out << "[";
        for (double x : position) {
            out << x << ",";
        }
        out << "],";
    }
    out << "]";
    // Only a marker: the values of the section limits are not printed. Testing the maximum
    // velocity suffices for generated requests, because fill_waypoints sets it whenever it sets
    // the others.
    if (input.per_section_max_velocity) {
        out << " per_section_limits";
    }
    return out.str();
}

}  // namespace orvalt::mirvek::test_support
