#include "duration_bound.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <orvalt/planner/loss.hpp>

namespace orvalt::detail {

namespace {

//! Bounds are lowered by this share so that rounding can never lift them above a timed duration.
constexpr double bound_rounding_margin = 1e-9;

//! A joint's limits as the bound uses them. A jerk limit the bound cannot use is taken as
//! unlimited, which only lowers the bound.
struct JointLimits {
    double v;
    double a;
    double j;
};

//! Shortest time to reach the velocity `v` from rest and end at zero acceleration.
double time_to_velocity(double v, const JointLimits& limits) {
    if (std::isinf(limits.j)) {
        return v / limits.a;
    }
    const double ramp = limits.a * limits.a / limits.j;
    return v >= ramp ? v / limits.a + limits.a / limits.j : 2.0 * std::sqrt(v / limits.j);
}

//! Shortest time to cover a distance from rest to rest (zero velocity and acceleration at both
//! ends) with bounded velocity, acceleration and jerk. The fastest motion rises to its peak
//! velocity and falls back symmetrically, covering half the peak velocity times the time.
double rest_to_rest_time(double distance, const JointLimits& limits) {
    const double v = limits.v;
    const double a = limits.a;
    const double j = limits.j;
    const double rise = time_to_velocity(v, limits);
    if (distance >= v * rise) {
        return distance / v + rise;
    }
    if (std::isinf(j)) {
        return 2.0 * std::sqrt(distance / a);
    }
    // The peak velocity p below v covers p * time_to_velocity(p).
    if (distance >= 2.0 * a * a * a / (j * j)) {
        const double ramp = a * a / j;
        const double peak = (std::sqrt(ramp * ramp + 4.0 * a * distance) - ramp) / 2.0;
        return 2.0 * time_to_velocity(peak, limits);
    }
    return 4.0 * std::cbrt(distance / (2.0 * j));
}

//! Shortest time to cover a distance from zero velocity to zero velocity at any accelerations at
//! both ends. The fastest motion starts at full acceleration and, to turn from speeding up to
//! slowing down, ramps it through zero at full jerk, symmetrically about its middle.
double turn_to_turn_time(double distance, const JointLimits& limits) {
    const double v = limits.v;
    const double a = limits.a;
    const double j = limits.j;
    if (std::isinf(j)) {
        return distance >= v * v / a ? distance / v + v / a : 2.0 * std::sqrt(distance / a);
    }
    // Half the motion: full acceleration for t_c, then the ramp to zero acceleration over a / j,
    // which gains a² / (2j) of velocity and covers a t_c · a / j + a³ / (3j²).
    const double ramp_time = a / j;
    const double ramp_gain = a * a / (2.0 * j);
    const double ramp_distance = a * a * a / (3.0 * j * j);
    const auto half_distance = [&](double peak) {
        if (peak < ramp_gain) {
            const double start = std::sqrt(2.0 * peak * j);
            return start * start * start / (3.0 * j * j);
        }
        const double t_c = (peak - ramp_gain) / a;
        return a * t_c * t_c / 2.0 + a * t_c * ramp_time + ramp_distance;
    };
    const auto half_time = [&](double peak) {
        return peak < ramp_gain ? std::sqrt(2.0 * peak / j) : (peak - ramp_gain) / a + ramp_time;
    };
    const double half = distance / 2.0;
    if (half >= half_distance(v)) {
        return 2.0 * half_time(v) + (distance - 2.0 * half_distance(v)) / v;
    }
    if (half >= ramp_distance) {
        const double c = ramp_distance - half;
        const double b = a * ramp_time;
        const double t_c = (std::sqrt(b * b - 2.0 * a * c) - b) / a;
        return 2.0 * (t_c + ramp_time);
    }
    return 2.0 * std::cbrt(3.0 * half * j * j) / j;
}

//! Shortest time to cover a distance starting from rest (or ending at rest, at zero acceleration),
//! with any state at the other end. The velocity after a time t from rest is at most the velocity
//! of full jerk up to full acceleration, capped at the velocity limit; the time is where the
//! distance under that cap reaches the given one.
double one_rest_end_time(double distance, const JointLimits& limits) {
    const double v = limits.v;
    const double a = limits.a;
    const double j = limits.j;
    if (std::isinf(j)) {
        return distance >= v * v / (2.0 * a) ? distance / v + v / (2.0 * a) : std::sqrt(2.0 * distance / a);
    }
    const double ramp_time = a / j;
    const double ramp_velocity = a * a / (2.0 * j);
    if (v <= ramp_velocity) {
        const double reach = std::sqrt(2.0 * v / j);
        const double covered = j * reach * reach * reach / 6.0;
        return distance >= covered ? reach + (distance - covered) / v : std::cbrt(6.0 * distance / j);
    }
    const double ramp_distance = j * ramp_time * ramp_time * ramp_time / 6.0;
    if (distance <= ramp_distance) {
        return std::cbrt(6.0 * distance / j);
    }
    // After the ramp, the velocity grows by a per second from ramp_velocity until it reaches v.
    const double rise = (v - ramp_velocity) / a;
    const double covered = ramp_distance + ramp_velocity * rise + a * rise * rise / 2.0;
    if (distance >= covered) {
        return ramp_time + rise + (distance - covered) / v;
    }
    const double rest = distance - ramp_distance;
    const double tau = (std::sqrt(ramp_velocity * ramp_velocity + 2.0 * a * rest) - ramp_velocity) / a;
    return ramp_time + tau;
}

//! Shortest time for a distance from rest at one end to zero velocity, at any acceleration, at
//! the other: the rise from rest of a rest-to-rest motion and the fall of a turn-to-turn one, which
//! meet at the peak velocity. Where the peak is too low for both to reach full acceleration, the
//! larger of two shorter times, each of which drops one end's condition.
double rest_to_turn_time(double distance, const JointLimits& limits) {
    const double v = limits.v;
    const double a = limits.a;
    const double j = limits.j;
    const double lower = std::max(turn_to_turn_time(distance, limits), one_rest_end_time(distance, limits));
    if (std::isinf(j) || v < a * a / j) {
        return lower;
    }
    // From a peak p at or above a² / j on: the rise covers p² / (2a) + p a / (2j) in p / a + a / j,
    // the fall (p - a² / (2j))² / (2a) + (p - a² / (2j)) a / j + a³ / (3j²) in p / a + a / (2j).
    const auto covered = [&](double p) {
        const double fall = p - a * a / (2.0 * j);
        return p * p / (2.0 * a) + p * a / (2.0 * j) + fall * fall / (2.0 * a) + fall * a / j +
               a * a * a / (3.0 * j * j);
    };
    const auto time = [&](double p) { return 2.0 * p / a + 1.5 * a / j; };
    if (distance >= covered(v)) {
        return time(v) + (distance - covered(v)) / v;
    }
    if (distance < covered(a * a / j)) {
        return lower;
    }
    // covered(p) = p² / a + p a / j - a³ / (24 j²)
    const double b = a / j;
    const double peak = a * (std::sqrt(b * b + 4.0 * (distance + a * a * a / (24.0 * j * j)) / a) - b) / 2.0;
    return std::max(lower, time(peak));
}

JointLimits joint_limits(const mirvek::InputParameter& input, std::size_t d) {
    double j = std::numeric_limits<double>::infinity();
    if (!input.per_section_max_jerk && input.max_jerk.size() == input.degrees_of_freedom && input.max_jerk[d] > 0.0 &&
        std::isfinite(input.max_jerk[d])) {
        j = input.max_jerk[d];
    }
    return JointLimits {input.max_velocity[d], input.max_acceleration[d], j};
}

bool bound_applies(const mirvek::InputParameter& input) {
    const std::size_t dofs = input.degrees_of_freedom;
    if (input.control_interface != mirvek::ControlInterface::Position || input.per_dof_control_interface ||
        input.min_velocity || input.min_acceleration || input.per_section_max_velocity ||
        input.per_section_max_acceleration || input.per_section_min_velocity || input.per_section_min_acceleration ||
        dofs == 0 || input.current_position.size() != dofs || input.target_position.size() != dofs ||
        input.current_velocity.size() != dofs || input.target_velocity.size() != dofs ||
        input.current_acceleration.size() != dofs || input.target_acceleration.size() != dofs ||
        input.max_velocity.size() != dofs || input.max_acceleration.size() != dofs || input.enabled.size() != dofs) {
        return false;
    }
    for (const auto& position : input.intermediate_positions) {
        if (position.size() != dofs) {
            return false;
        }
    }
    for (std::size_t d = 0; d < dofs; ++d) {
        const double v = input.max_velocity[d];
        const double a = input.max_acceleration[d];
        if (!input.enabled[d] || input.current_velocity[d] != 0.0 || input.target_velocity[d] != 0.0 ||
            input.current_acceleration[d] != 0.0 || input.target_acceleration[d] != 0.0 || !(v > 0.0) || !(a > 0.0) ||
            !std::isfinite(v) || !std::isfinite(a)) {
            return false;
        }
    }
    return true;
}

//! Each joint on its own: wherever the joint turns, its velocity is zero, so its time is at least
//! the sum of the times between its turning points, each from zero velocity to zero velocity. Only
//! at the start and the target is its acceleration zero as well.
double joint_turning_bound(const mirvek::InputParameter& input) {
    double longest = 0.0;
    for (std::size_t d = 0; d < input.degrees_of_freedom; ++d) {
        const JointLimits limits = joint_limits(input, d);
        double time = 0.0;
        bool turned = false;
        double turned_at = input.current_position[d];
        double last = turned_at;
        int direction = 0;
        const auto pass = [&](double x) {
            const int heading = x > last ? 1 : (x < last ? -1 : 0);
            if (heading != 0 && direction != 0 && heading != direction) {
                const double distance = std::abs(last - turned_at);
                time += turned ? turn_to_turn_time(distance, limits) : rest_to_turn_time(distance, limits);
                turned = true;
                turned_at = last;
            }
            if (heading != 0) {
                direction = heading;
            }
            last = x;
        };
        for (const auto& position : input.intermediate_positions) {
            pass(position[d]);
        }
        pass(input.target_position[d]);
        const double distance = std::abs(last - turned_at);
        time += turned ? rest_to_turn_time(distance, limits) : rest_to_rest_time(distance, limits);
        longest = std::max(longest, time);
    }
    return longest;
}

//! All joints together: every joint reaches each intermediate position at the same time, so each
//! section lasts at least as long as its slowest joint needs for its distance, from rest in the
//! first section and to rest in the last. A timing that passes every intermediate position at rest
//! (`stops_at_positions`) takes each section from rest to rest.
double section_bound(const mirvek::InputParameter& input, bool stops_at_positions) {
    const auto& positions = input.intermediate_positions;
    const std::size_t sections = positions.size() + 1;
    double total = 0.0;
    for (std::size_t s = 0; s < sections; ++s) {
        const auto& from = s == 0 ? input.current_position : positions[s - 1];
        const auto& to = s + 1 == sections ? input.target_position : positions[s];
        double slowest = 0.0;
        for (std::size_t d = 0; d < input.degrees_of_freedom; ++d) {
            const double distance = std::abs(to[d] - from[d]);
            const JointLimits limits = joint_limits(input, d);
            double time = distance / limits.v;
            if (stops_at_positions || sections == 1) {
                time = rest_to_rest_time(distance, limits);
            } else if (s == 0 || s + 1 == sections) {
                time = one_rest_end_time(distance, limits);
            }
            slowest = std::max(slowest, time);
        }
        total += slowest;
    }
    return total;
}

}  // namespace

std::optional<double> path_duration_bound(const mirvek::InputParameter& input, bool stops_at_positions) {
    if (!bound_applies(input)) {
        return std::nullopt;
    }
    const double bound = std::max(joint_turning_bound(input), section_bound(input, stops_at_positions));
    if (!std::isfinite(bound)) {
        return std::nullopt;
    }
    return bound * (1.0 - bound_rounding_margin);
}

bool loss_bound_reaches(const Motion& motion, const mirvek::InputParameter& input, bool stops_at_positions,
                        double must_beat) {
    if (!bound_applies(input)) {
        return false;
    }
    const double length = motion::Loss::path_length_term(motion, input);
    const auto reaches = [&](double duration) {
        return std::isfinite(duration) && duration * (1.0 - bound_rounding_margin) + length >= must_beat;
    };
    // The bound is the larger of two: where the cheaper one reaches, so does the bound.
    const double sections = section_bound(input, stops_at_positions);
    if (reaches(sections)) {
        return true;
    }
    return reaches(std::max(joint_turning_bound(input), sections));
}

std::optional<double> path_loss_bound(const Motion& motion, const mirvek::InputParameter& input,
                                      bool stops_at_positions) {
    const auto duration = path_duration_bound(input, stops_at_positions);
    if (!duration) {
        return std::nullopt;
    }
    return *duration + motion::Loss::path_length_term(motion, input);
}

}  // namespace orvalt::detail
