#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/mirvek/trajectory.hpp>

namespace orvalt::detail {

//! The input's path timed so that the robot comes to rest at each of its intermediate positions:
//! one phase-synchronised profile per section, appended one after the other. A section that starts
//! and ends at rest moves every joint in proportion to the one that takes longest, so it runs along
//! the straight joint-space line between its ends; only the first and the last section bend when
//! the start or the goal is moving. Each section keeps within the velocity, acceleration and jerk
//! limits of the input; one from rest to rest is limited along its line, each joint in proportion to
//! its share of the move, so that it stays on the line whatever the limits. None when a section
//! cannot be timed.
std::optional<mirvek::Trajectory> time_stopping_at_positions(const mirvek::InputParameter& input, std::size_t dofs,
                                                             double delta_time);

//! The same path timed so that the robot comes to rest only at the positions whose flag in `stops`
//! is set (one flag per intermediate position) and passes the others in motion, as the search's
//! timing passes them. None when a section cannot be timed.
std::optional<mirvek::Trajectory> time_stopping_at(const mirvek::InputParameter& input, const std::vector<bool>& stops,
                                                   mirvek::Mirvek& generator);

//! Limits each joint of a section from rest to rest in proportion to its share of the move, so
//! that its phase-synchronised profile runs along the straight line; no limit grows.
void limit_along_line(mirvek::InputParameter& section);

//! One section of such a path, between two of its ends: 0 is the input's start, j the
//! intermediate position j - 1, and positions + 1 the input's goal. An end that is not the start or
//! the goal is reached at rest; the positions between the two ends are passed in motion. None when
//! it cannot be timed.
std::optional<mirvek::Trajectory> time_section(const mirvek::InputParameter& input, std::size_t from, std::size_t to,
                                               mirvek::Mirvek& generator);

}  // namespace orvalt::detail
