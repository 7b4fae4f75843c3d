#pragma once

#include <cstddef>
#include <vector>

#include "orvalt/mirvek/calculator.hpp"
#include "orvalt/mirvek/input_parameter.hpp"
#include "orvalt/mirvek/trajectory.hpp"

namespace orvalt::mirvek {

//! The trajectory generator: one per DoF count and waypoint capacity, reused for many requests.
//! One object serves one calculation at a time.
struct Mirvek {
    Calculator calculator;
    std::size_t max_number_of_waypoints;
    std::size_t degrees_of_freedom;
    double delta_time;

    Mirvek(std::size_t dofs, double period, std::size_t max_waypoints = 0)
        : calculator(dofs, max_waypoints), max_number_of_waypoints(max_waypoints), degrees_of_freedom(dofs),
          delta_time(period) {}

    //! Validates the request, then computes the trajectory into the caller's record.
    Result calculate(const InputParameter& input, Trajectory& trajectory);

    //! The intermediate positions of the request that are kept when every position that lies, in every DoF,
    //! within thresholds[d] of the straight line between the kept positions around it is dropped. A request
    //! or thresholds too short for this generator's DoFs, or a threshold that is negative or not a number,
    //! keep every position.
    std::vector<std::vector<double>> filter_intermediate_positions(const InputParameter& input,
                                                                   const std::vector<double>& thresholds) const;
};

}  // namespace orvalt::mirvek
