#pragma once

// The points of a bimanual motion checked against its dual-arm robot before anything is resolved.

#include <optional>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/bimanual_motion.hpp>

namespace orvalt::detail {

//! The first fault of the motion's points: an entry of an unknown arm, then one of the wrong length.
std::optional<PlanningError> bimanual_point_fault(const BimanualMotion& motion);

}  // namespace orvalt::detail
