#include "stop_at_positions.hpp"

#include <utility>
#include <vector>

namespace orvalt::detail {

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
