#include "stop_at_positions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace orvalt::detail {

namespace {

bool at_rest(const std::vector<double>& velocity, const std::vector<double>& acceleration) {
    const auto zero = [](double value) { return value == 0.0; };
    return std::all_of(velocity.begin(), velocity.end(), zero) &&
           std::all_of(acceleration.begin(), acceleration.end(), zero);
}

}  // namespace

//! Limits each moving joint in proportion to its share of the move, from rest to rest: then every
//! joint's fastest profile is the same one scaled, and the phase-synchronised profile runs along
//! the straight line whatever the limits. Left alone, a joint whose limits are not in the same
//! proportion as the limiting one's would make the generator fall back to time synchronisation,
//! which bends the section off its line (as for arms whose acceleration limits are not
//! proportional to their velocity limits). The line's own limits are the tightest any joint
//! allows it, so the profile is the fastest along the line and within every joint's limits.
void limit_along_line(mirvek::InputParameter& section) {
    const std::size_t dofs = section.degrees_of_freedom;
    std::vector<double> delta(dofs, 0.0);
    double largest = 0.0;
    for (std::size_t d = 0; d < dofs; ++d) {
        if (section.enabled[d]) {
            delta[d] = section.target_position[d] - section.current_position[d];
            largest = std::max(largest, std::abs(delta[d]));
        }
    }
    if (largest == 0.0) {
        return;
    }
    // A joint that moves next to nothing keeps its limits: the scaled profile barely moves it, and
    // a limit scaled down with it could vanish.
    const auto moves = [&](std::size_t d) { return std::abs(delta[d]) > 1e-9 * largest; };
    constexpr double inf = std::numeric_limits<double>::infinity();
    double velocity = inf, acceleration = inf, jerk = inf;
    for (std::size_t d = 0; d < dofs; ++d) {
        if (!moves(d)) {
            continue;
        }
        const double share = std::abs(delta[d]);
        double v = section.max_velocity[d];
        if (section.min_velocity && delta[d] < 0.0) {
            v = std::abs((*section.min_velocity)[d]);
        }
        double a = section.max_acceleration[d];
        if (section.min_acceleration) {
            a = std::min(a, std::abs((*section.min_acceleration)[d]));
        }
        velocity = std::min(velocity, v / share);
        acceleration = std::min(acceleration, a / share);
        jerk = std::min(jerk, section.max_jerk[d] / share);
    }
    // The limiting joint's own limit, divided by its share and multiplied back, can come back one
    // rounding above itself: every limit is the smaller of the two.
    const auto scaled = [](double line_limit, double share, double own) {
        return std::min(line_limit * share, std::abs(own));
    };
    for (std::size_t d = 0; d < dofs; ++d) {
        if (!moves(d)) {
            continue;
        }
        // No limit grows: the line's speed in the direction of the move, and no more than the joint
        // allows the other way, which the move never goes.
        const double share = std::abs(delta[d]);
        if (section.min_velocity) {
            double& forward = delta[d] > 0.0 ? section.max_velocity[d] : (*section.min_velocity)[d];
            double& backward = delta[d] > 0.0 ? (*section.min_velocity)[d] : section.max_velocity[d];
            forward = std::copysign(scaled(velocity, share, forward), forward);
            backward = std::copysign(scaled(velocity, share, backward), backward);
        } else {
            section.max_velocity[d] = scaled(velocity, share, section.max_velocity[d]);
        }
        section.max_acceleration[d] = scaled(acceleration, share, section.max_acceleration[d]);
        if (section.min_acceleration) {
            (*section.min_acceleration)[d] = -scaled(acceleration, share, (*section.min_acceleration)[d]);
        }
        section.max_jerk[d] = scaled(jerk, share, section.max_jerk[d]);
    }
}

std::optional<mirvek::Trajectory> time_section(const mirvek::InputParameter& input, std::size_t from, std::size_t to,
                                               mirvek::Mirvek& generator) {
    const auto& positions = input.intermediate_positions;
    const std::size_t dofs = generator.degrees_of_freedom;
    const std::size_t goal = positions.size() + 1;
    const std::vector<double> rest(dofs, 0.0);
    mirvek::InputParameter section = input;
    if (from > 0) {
        section.current_position = positions[from - 1];
        section.current_velocity = rest;
        section.current_acceleration = rest;
    }
    if (to < goal) {
        section.target_position = positions[to - 1];
        section.target_velocity = rest;
        section.target_acceleration = rest;
    }
    section.intermediate_positions.assign(positions.begin() + std::ptrdiff_t(from),
                                          positions.begin() + std::ptrdiff_t(to - 1));
    if (section.intermediate_positions.empty()) {
        // From rest to rest, a phase-synchronised section runs along the straight line.
        section.synchronization = mirvek::Synchronization::Phase;
        section.per_dof_synchronization.reset();
        if (section.control_interface == mirvek::ControlInterface::Position && !section.per_dof_control_interface &&
            at_rest(section.current_velocity, section.current_acceleration) &&
            at_rest(section.target_velocity, section.target_acceleration)) {
            limit_along_line(section);
        }
    }
    mirvek::Trajectory profile(dofs);
    if (static_cast<int>(generator.calculate(section, profile)) < 0) {
        return std::nullopt;
    }
    return profile;
}

std::optional<mirvek::Trajectory> time_stopping_at(const mirvek::InputParameter& input, const std::vector<bool>& stops,
                                                   mirvek::Mirvek& generator) {
    const std::size_t goal = input.intermediate_positions.size() + 1;
    std::optional<mirvek::Trajectory> timed;
    std::size_t from = 0;
    for (std::size_t to = 1; to <= goal; ++to) {
        if (to < goal && !stops[to - 1]) {
            continue;
        }
        auto section = time_section(input, from, to, generator);
        if (!section) {
            return std::nullopt;
        }
        if (!timed) {
            timed = std::move(*section);
        } else {
            timed->append(*section);
        }
        from = to;
    }
    return timed;
}

std::optional<mirvek::Trajectory> time_stopping_at_positions(const mirvek::InputParameter& input, std::size_t dofs,
                                                             double delta_time) {
    mirvek::Mirvek generator(dofs, delta_time, input.intermediate_positions.size());
    return time_stopping_at(input, std::vector<bool>(input.intermediate_positions.size(), true), generator);
}

}  // namespace orvalt::detail
