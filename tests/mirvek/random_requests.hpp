/*
 * Draws random requests that respect the limits' mutual constraints and judges the trajectories
 * computed from them. A caller sizes an InputParameter, lets RequestGenerator::fill overwrite it,
 * computes a trajectory elsewhere and passes both to check_trajectory, which returns a text of all
 * problems found. describe prints the request with enough digits to rebuild it exactly. The lower
 * limits are optional throughout, and a missing one means the negated upper limit, both when
 * drawing and when checking.
 */
#pragma once

// Random valid requests for the trajectory generator and the checks every result must pass. Shared by the
// property tests and the long-running random program.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orvalt/mirvek/mirvek.hpp"

namespace orvalt::mirvek::test_support {

// The allow switches only permit a feature, which then turns up by chance; none of them forces it.
// With random_synchronization off, the request uses Time and has no list per degree of freedom.
struct RequestOptions {
    ControlInterface control_interface {ControlInterface::Position};
    bool random_synchronization {true};
    bool allow_discrete {true};
    bool allow_minimum_duration {true};
    bool allow_brake {true};
    bool allow_disabled {true};
};

class RequestGenerator {
public:
    // The same seed and the same calls give the same requests, but only with the same standard
    // library, since the distributions' algorithms are not fixed by the language.
    explicit RequestGenerator(std::uint64_t seed) : engine(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine); }
    // Both ends of the distribution are inclusive, hence n - 1. With n = 0 the subtraction would
    // wrap around, so n must be at least 1.
    std::size_t index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine); }

    //! A value drawn from [lo, hi], exactly zero or exactly at an end now and then.
    double value_in(double lo, double hi) {
        const double r = uniform(0, 1);
        if (r < 0.15 && lo <= 0 && hi >= 0) {
            return 0.0;
        }
        // A single draw decides: 15 % zero, 5 % the upper end, 5 % the lower end, otherwise
        // uniform. When zero lies outside the range its share falls to the upper end, which then
        // gets 20 %.
        if (r < 0.2) {
            return hi;
        }
        if (r < 0.25) {
            return lo;
        }
        return uniform(lo, hi);
    }

    //! A limit over several orders of magnitude.
    double limit() { return std::pow(10.0, uniform(-1.0, 1.0)); }

    // The caller sets degrees_of_freedom and sizes the vectors beforehand, since they are only
    // indexed here. delta_time is an output. The optional fields are cleared first, so one
    // InputParameter can be filled again and again without keeping values from the last request.
    void fill(InputParameter& input, const RequestOptions& options, double& delta_time) {
        const std::size_t n = input.degrees_of_freedom;
        input.control_interface = options.control_interface;
        // The cast relies on the enumerators being numbered 0 to 3.
        input.synchronization =
            options.random_synchronization ? static_cast<Synchronization>(index(4)) : Synchronization::Time;
        input.duration_discretization = (options.allow_discrete && chance(0.2)) ? DurationDiscretization::Discrete
                                                                                : DurationDiscretization::Continuous;
        delta_time = uniform(0.001, 0.01);
        input.min_velocity.reset();
        input.min_acceleration.reset();
        input.per_dof_synchronization.reset();
        input.minimum_duration.reset();
        // Decided once for the whole request, because the lower limits are given either for all
        // degrees of freedom or for none.
        const bool asymmetric = chance(0.5);
        if (asymmetric) {
            input.min_velocity = std::vector<double>(n);
            input.min_acceleration = std::vector<double>(n);
        }
        if (options.random_synchronization && chance(0.3)) {
            input.per_dof_synchronization = std::vector<Synchronization>(n);
        }
        for (std::size_t d = 0; d < n; ++d) {
            // Each limit lies between 0.1 and 10, so upper limits are positive, lower ones
            // negative, and no division by a limit or a band width meets zero.
            const double vMax = limit();
            const double aMax = limit();
            const double jMax = limit();
            const double vMin = asymmetric ? -limit() : -vMax;
            const double aMin = asymmetric ? -limit() : -aMax;
            input.max_velocity[d] = vMax;
            input.max_acceleration[d] = aMax;
            input.max_jerk[d] = jMax;
            if (asymmetric) {
                (*input.min_velocity)[d] = vMin;
                (*input.min_acceleration)[d] = aMin;
            }
            if (input.per_dof_synchronization) {
                (*input.per_dof_synchronization)[d] = static_cast<Synchronization>(index(4));
            }

            input.current_position[d] = value_in(-5, 5);
            // One time in ten the target is exactly the start position, a distance of zero that
            // random draws would hardly ever hit.
            input.target_position[d] = chance(0.1) ? input.current_position[d] : value_in(-5, 5);

            const bool position_interface = input.control_interface == ControlInterface::Position;
            // Under the position interface an acceleration can only be held where ramping it to zero stays
            // within the velocity band.
            const double a_fit = position_interface ? std::sqrt(0.9 * jMax * (vMax - vMin)) : aMax - aMin;
            // Ramping an acceleration a to zero with jerk j changes the velocity by a * a / (2 *
            // j), so a_fit uses 45 % of the band. With vMax = 1, vMin = -1 and jMax = 5, a_fit is
            // 3 and the ramp takes 9 / 10 = 0.9 of a band of 2. For the other interface a_fit is
            // larger than either limit and restricts nothing.
            const double a_upper = std::min(aMax, a_fit);
            const double a_lower = std::max(aMin, -a_fit);
            if (options.allow_brake && chance(0.1)) {
                // A start state outside the limits, brought back by the brake pre-phase. The limits must leave
                // room to ramp the acceleration between them within the velocity band.
                const double a_extent = std::max(aMax, -aMin);
                // The jerk is raised until a ramp from the larger acceleration limit takes at most
                // a quarter of the band. With a_extent = 2 and a band of 4 it becomes at least 2,
                // and the ramp 4 / (2 * 2) = 1.
                input.max_jerk[d] = std::max(jMax, 2 * a_extent * a_extent / (vMax - vMin));
                // The factor from 1 to 2 puts the velocity on a limit or beyond it, up to twice
                // its value. The acceleration's factor starts at -2, so that one may also fall
                // inside its limits or have either sign.
                input.current_velocity[d] = uniform(1.0, 2.0) * (chance(0.5) ? vMax : vMin);
                input.current_acceleration[d] = uniform(-2.0, 2.0) * (chance(0.5) ? aMax : -aMin);
            } else {
                // The acceleration is drawn first because the range for the velocity depends on
                // it.
                input.current_acceleration[d] = value_in(a_lower, a_upper);
                input.current_velocity[d] = reachable_velocity(vMin, vMax, input.current_acceleration[d], jMax);
            }
            input.target_acceleration[d] = value_in(a_lower, a_upper);
            if (position_interface) {
                // The jerk is read back from the request instead of using jMax, because the brake
                // branch above may have raised it.
                input.target_velocity[d] =
                    reachable_velocity(vMin, vMax, input.target_acceleration[d], input.max_jerk[d]);
            } else {
                // Velocity limits do not bind this interface, so targets reach up to three times
                // beyond them. check_trajectory likewise skips its velocity limits here.
                input.target_velocity[d] = value_in(3 * vMin, 3 * vMax);
            }
            input.enabled[d] = !(options.allow_disabled && chance(0.05));
        }
        if (options.allow_minimum_duration && chance(0.1)) {
            input.minimum_duration = uniform(0.0, 20.0);
        }
    }

private:
    // Every draw advances this one engine, so adding, removing or reordering draws changes all
    // later requests of a given seed.
    std::mt19937_64 engine;

    //! A velocity from which the acceleration a can be ramped to zero without leaving [vMin, vMax].
    double reachable_velocity(double vMin, double vMax, double a, double jMax) {
        // Kept a few ulps inside the band, so that rounding cannot push the state out of it.
        const double ramp = a * a / (2 * jMax) + 1e-14 * (std::abs(vMax) + std::abs(vMin));
        const double hi = (a < 0) ? vMax - ramp : vMax;
        const double lo = (a > 0) ? vMin + ramp : vMin;
        if (hi <= lo) {
            return (a > 0) ? lo : hi;
        }
        return value_in(lo, hi);
    }
};

//! Sampled checks of a successful trajectory; an empty string when it passes.
inline std::string check_trajectory(const InputParameter& input, const Trajectory& trajectory,
                                    std::size_t samples = 200) {
    std::ostringstream problems;
    // 17 significant digits are enough to restore a double exactly.
    problems.precision(17);
    const std::size_t n = input.degrees_of_freedom;
    // at_time fills in all degrees of freedom, but each pass of the loop below looks only at its
    // own entry.
    std::vector<double> p(n), v(n), a(n), j(n);
    std::size_t section = 0;

    // A list per degree of freedom, when present, takes precedence over the common setting.
    auto synchronization = [&](std::size_t d) {
        return input.per_dof_synchronization ? (*input.per_dof_synchronization)[d] : input.synchronization;
    };

    for (std::size_t d = 0; d < n; ++d) {
        // Only the first section's profiles are read, so the checks suit trajectories that consist
        // of a single section.
        const Profile& profile = trajectory.profiles[0][d];
        const double end = profile.brake.duration + profile.t_sum[6];
        if (!input.enabled[d]) {
            continue;
        }
        const bool position_interface = input.control_interface == ControlInterface::Position;
        const double vMax = input.max_velocity[d];
        const double vMin = input.min_velocity ? (*input.min_velocity)[d] : -vMax;
        const double aMax = input.max_acceleration[d];
        const double aMin = input.min_acceleration ? (*input.min_acceleration)[d] : -aMax;
        const double jMax = input.max_jerk[d];

        // The end state.
        trajectory.at_time(end, p, v, a, j, section);
        // Written as a negated comparison so that a NaN, for which each comparison is false, is
        // reported instead of slipping through. The other end checks do the same.
        if (position_interface && !(std::abs(p[d] - input.target_position[d]) < 1e-8)) {
            problems << "dof " << d << " ends at position " << p[d] << " instead of " << input.target_position[d]
                     << "; ";
        }
        if (!(std::abs(v[d] - input.target_velocity[d]) < 1e-8)) {
            problems << "dof " << d << " ends at velocity " << v[d] << " instead of " << input.target_velocity[d]
                     << "; ";
        }
        if (!(std::abs(a[d] - input.target_acceleration[d]) < 1e-10)) {
            problems << "dof " << d << " ends at acceleration " << a[d] << " instead of "
                     << input.target_acceleration[d] << "; ";
        }

        // Synchronised DoFs end together.
        const Synchronization sync = synchronization(d);
        // TimeIfNecessary frees only a degree of freedom that ends with zero velocity and
        // acceleration, since that one can rest at its target until the others arrive.
        const bool keeps_own =
            sync == Synchronization::None
            || (sync == Synchronization::TimeIfNecessary && std::abs(input.target_velocity[d]) < DBL_EPSILON
                && std::abs(input.target_acceleration[d]) < DBL_EPSILON);
        if (!keeps_own && !(std::abs(end - trajectory.duration) < 1e-9)) {
            problems << "dof " << d << " ends at " << end << " instead of " << trajectory.duration << "; ";
        }
        // Holds for those with their own timing too: they may finish early, but not after the
        // whole trajectory.
        if (!(end <= trajectory.duration + 1e-9)) {
            problems << "dof " << d << " ends at " << end << " after the trajectory " << trajectory.duration << "; ";
        }

        // Every sampled state after the brake within the limits. The brake may end marginally outside them
        // (its segment times are padded by 2.2e-14 s), and the end velocity may miss a target on the limit
        // by the target tolerance; beyond that nothing may exceed a limit.
        const double allowance = std::max(
            {0.0, profile.v[0] - vMax, vMin - profile.v[0], std::abs(profile.v[7] - input.target_velocity[d])});
        // The rounding part grows with the limit but is never below 1e-12. For a limit of 10 it is
        // 1e-11, and a brake ending 1e-9 above the limit adds that 1e-9 on top.
        auto margin = [&](double limit) { return 1e-12 * std::max(1.0, std::abs(limit)) + allowance; };
        const double acceleration_allowance = std::max(
            {0.0, profile.a[0] - aMax, aMin - profile.a[0], std::abs(profile.a[7] - input.target_acceleration[d])});
        auto acceleration_margin = [&](double limit) {
            return 1e-12 * std::max(1.0, std::abs(limit)) + acceleration_allowance;
        };
        // Includes both ends, so 200 samples give 201 points. Sampling begins where the brake
        // ends, because a start state outside the limits is legitimate before that. samples must
        // be at least 1, as it is a divisor.
        for (std::size_t s = 0; s <= samples; ++s) {
            const double time =
                profile.brake.duration
                + (end - profile.brake.duration) * static_cast<double>(s) / static_cast<double>(samples);
            trajectory.at_time(time, p, v, a, j, section);
            if (position_interface && (v[d] > vMax + margin(vMax) || v[d] < vMin - margin(vMin))) {
                problems << "dof " << d << " velocity " << v[d] << " at " << time << " outside [" << vMin << ", "
                         << vMax << "]; ";
                // One report per degree of freedom is enough, as neighbouring samples would mostly
                // repeat it. The peak check further down still runs.
                break;
            }
            if (a[d] > aMax + acceleration_margin(aMax) || a[d] < aMin - acceleration_margin(aMin)) {
                problems << "dof " << d << " acceleration " << a[d] << " at " << time << " outside [" << aMin << ", "
                         << aMax << "]; ";
                break;
            }
            if (std::abs(j[d]) > jMax * (1 + 1e-12) + 1e-12) {
                problems << "dof " << d << " jerk " << j[d] << " at " << time << " beyond " << jMax << "; ";
                break;
            }
        }
        // Velocity peaks between samples: at every knot where the acceleration changes sign inside a segment.
        if (position_interface) {
            for (std::size_t k = 0; k < 7; ++k) {
                // Opposite signs at the two knots mean that the acceleration passes through zero
                // within the segment, where the velocity has its extreme. The test on the jerk
                // protects the division below.
                if (profile.a[k] * profile.a[k + 1] < 0 && profile.j[k] != 0) {
                    // The extreme lies at t = -a / j. With a = 2 and j = -4 that is 0.5 s, and the
                    // velocity there is v + 0.5, matching v - 4 / (2 * -4).
                    const double peak = profile.v[k] - profile.a[k] * profile.a[k] / (2 * profile.j[k]);
                    if (peak > vMax + margin(vMax) || peak < vMin - margin(vMin)) {
                        problems << "dof " << d << " velocity peak " << peak << " in segment " << k << "; ";
                    }
                }
            }
        }
    }
    return problems.str();
}

// Enumerations are printed as their numbers, and optional fields appear only when they are set, so
// a missing vMin in the output means that the request had none.
inline std::string describe(const InputParameter& input, double delta_time) {
    std::ostringstream out;
    out.precision(17);
    auto list = [&](const char* name, const std::vector<double>& values) {
        out << name << "=[";
        for (double x : values) {
            out << x << ",";
        }
        out << "] ";
    };
    out << "dofs=" << input.degrees_of_freedom << " interface=" << static_cast<int>(input.control_interface)
        << " sync=" << static_cast<int>(input.synchronization)
        << " discrete=" << static_cast<int>(input.duration_discretization) << " delta_time=" << delta_time << " ";
    list("p0", input.current_position);
    list("v0", input.current_velocity);
    list("a0", input.current_acceleration);
    list("pf", input.target_position);
    list("vf", input.target_velocity);
    list("af", input.target_acceleration);
    list("vMax", input.max_velocity);
    list("aMax", input.max_acceleration);
    list("jMax", input.max_jerk);
    if (input.min_velocity) {
        list("vMin", *input.min_velocity);
    }
    if (input.min_acceleration) {
        list("aMin", *input.min_acceleration);
    }
    if (input.per_dof_synchronization) {
        out << "per_dof_sync=[";
        for (auto s : *input.per_dof_synchronization) {
            out << static_cast<int>(s) << ",";
        }
        out << "] ";
    }
    out << "enabled=[";
    for (bool e : input.enabled) {
        out << e << ",";
    }
    out << "] ";
    if (input.minimum_duration) {
        out << "minimum_duration=" << *input.minimum_duration;
    }
    return out.str();
}

}  // namespace orvalt::mirvek::test_support
