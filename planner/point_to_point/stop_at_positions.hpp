#pragma once

#include <cstddef>
#include <optional>

#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/trajectory.hpp>

namespace orvalt::detail {

//! The input's path timed so that the robot comes to rest at each of its intermediate positions:
//! one phase-synchronised profile per section, appended one after the other. A section that starts
//! and ends at rest moves every joint in proportion to the one that takes longest, so it runs along
//! the straight joint-space line between its ends; only the first and the last section bend when
//! the start or the goal is moving. Each section keeps the velocity, acceleration and jerk limits of
//! the input. None when a section cannot be timed.
std::optional<mirvek::Trajectory> time_stopping_at_positions(const mirvek::InputParameter& input, std::size_t dofs,
                                                             double delta_time);

}  // namespace orvalt::detail
