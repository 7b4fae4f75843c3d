#pragma once

#include <expected>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {
class Planner;
}

namespace orvalt::detail {

//! Plans a sequence as `Planner::plan` does for a list. Without `remember_failures` the search
//! visits every dead end again instead of answering it from its first visit: the same answer,
//! later, which is what tests compare.
std::expected<std::vector<Trajectory>, PlanningError> plan_sequence(Planner& planner,
                                                                    const std::vector<AnyMotion>& motions,
                                                                    bool remember_failures);

}  // namespace orvalt::detail
