#include "stop_at_positions.hpp"

#include <utility>
#include <vector>

#include <orvalt/mirvek/mirvek.hpp>

namespace orvalt::detail {

std::optional<mirvek::Trajectory> time_stopping_at_positions(const mirvek::InputParameter& input, std::size_t dofs,
                                                             double delta_time) {
    const auto& positions = input.intermediate_positions;
    mirvek::Mirvek generator(dofs, delta_time);
    mirvek::InputParameter section = input;
    section.intermediate_positions.clear();
    section.synchronization = mirvek::Synchronization::Phase;
    section.per_dof_synchronization.reset();
    const std::vector<double> rest(dofs, 0.0);

    std::optional<mirvek::Trajectory> timed;
    for (std::size_t k = 0; k <= positions.size(); ++k) {
        if (k > 0) {
            section.current_position = positions[k - 1];
            section.current_velocity = rest;
            section.current_acceleration = rest;
        }
        if (k < positions.size()) {
            section.target_position = positions[k];
            section.target_velocity = rest;
            section.target_acceleration = rest;
        } else {
            section.target_position = input.target_position;
            section.target_velocity = input.target_velocity;
            section.target_acceleration = input.target_acceleration;
        }
        mirvek::Trajectory profile(dofs);
        if (static_cast<int>(generator.calculate(section, profile)) < 0) {
            return std::nullopt;
        }
        if (!timed) {
            timed = std::move(profile);
        } else {
            timed->append(profile);
        }
    }
    return timed;
}

}  // namespace orvalt::detail
