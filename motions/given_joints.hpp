#pragma once

#include <variant>
#include <vector>

#include <orvalt/motions/points.hpp>

namespace orvalt::detail {

//! The joints a start or goal is given at (a joint vector or a waypoint's position), if any.
template <class P>
const std::vector<double>* given_joints(const P& point) {
    if (const auto* joints = std::get_if<std::vector<double>>(&point)) {
        return joints;
    }
    if (const auto* waypoint = std::get_if<Waypoint>(&point)) {
        return &waypoint->position;
    }
    return nullptr;
}

}  // namespace orvalt::detail
