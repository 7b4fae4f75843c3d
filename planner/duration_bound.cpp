#include "duration_bound.hpp"

#include <algorithm>
#include <cmath>

#include <orvalt/planner/loss.hpp>

namespace orvalt::detail {

namespace {

//! Bounds are lowered by this share so that rounding can never lift them above a timed duration.
constexpr double bound_rounding_margin = 1e-9;

//! Shortest time to cover a distance from rest to rest with bounded velocity and acceleration.
double rest_to_rest_time(double distance, double v, double a) {
    return distance >= v * v / a ? distance / v + v / a : 2.0 * std::sqrt(distance / a);
}

//! Shortest time to cover a distance starting from rest (or ending at rest), with bounded velocity
//! and acceleration and any velocity at the other end.
double one_rest_end_time(double distance, double v, double a) {
    return distance >= v * v / (2.0 * a) ? distance / v + v / (2.0 * a) : std::sqrt(2.0 * distance / a);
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
            input.current_acceleration[d] != 0.0 || input.target_acceleration[d] != 0.0 || !(v > 0.0) ||
            !(a > 0.0) || !std::isfinite(v) || !std::isfinite(a)) {
            return false;
        }
    }
    return true;
}

//! Each joint on its own: wherever the joint turns, its velocity is zero, so its time is at least
//! the sum of the rest-to-rest times between its turning points.
double joint_turning_bound(const mirvek::InputParameter& input) {
    double longest = 0.0;
    for (std::size_t d = 0; d < input.degrees_of_freedom; ++d) {
        const double v = input.max_velocity[d];
        const double a = input.max_acceleration[d];
        double time = 0.0;
        double turned_at = input.current_position[d];
        double last = turned_at;
        int direction = 0;
        const auto pass = [&](double x) {
            const int heading = x > last ? 1 : (x < last ? -1 : 0);
            if (heading != 0 && direction != 0 && heading != direction) {
                time += rest_to_rest_time(std::abs(last - turned_at), v, a);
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
        time += rest_to_rest_time(std::abs(last - turned_at), v, a);
        longest = std::max(longest, time);
    }
    return longest;
}

//! All joints together: every joint reaches each intermediate position at the same time, so each
//! section lasts at least as long as its slowest joint needs for its distance, from rest in the
//! first section and to rest in the last.
double section_bound(const mirvek::InputParameter& input) {
    const auto& positions = input.intermediate_positions;
    const std::size_t sections = positions.size() + 1;
    double total = 0.0;
    for (std::size_t s = 0; s < sections; ++s) {
        const auto& from = s == 0 ? input.current_position : positions[s - 1];
        const auto& to = s + 1 == sections ? input.target_position : positions[s];
        double slowest = 0.0;
        for (std::size_t d = 0; d < input.degrees_of_freedom; ++d) {
            const double distance = std::abs(to[d] - from[d]);
            const double v = input.max_velocity[d];
            const double a = input.max_acceleration[d];
            double time = distance / v;
            if (sections == 1) {
                time = rest_to_rest_time(distance, v, a);
            } else if (s == 0 || s + 1 == sections) {
                time = one_rest_end_time(distance, v, a);
            }
            slowest = std::max(slowest, time);
        }
        total += slowest;
    }
    return total;
}

}  // namespace

std::optional<double> path_duration_bound(const mirvek::InputParameter& input) {
    if (!bound_applies(input)) {
        return std::nullopt;
    }
    const double bound = std::max(joint_turning_bound(input), section_bound(input));
    if (!std::isfinite(bound)) {
        return std::nullopt;
    }
    return bound * (1.0 - bound_rounding_margin);
}

std::optional<double> path_loss_bound(const Motion& motion, const mirvek::InputParameter& input) {
    const auto duration = path_duration_bound(input);
    if (!duration) {
        return std::nullopt;
    }
    return *duration + motion::Loss::path_length_term(motion, input);
}

}  // namespace orvalt::detail
