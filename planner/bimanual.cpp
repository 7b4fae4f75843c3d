/*
 * Returns a NotSupported error for each bimanual motion, whose contents are never read.
 */
#include <orvalt/planner/planner.hpp>

namespace orvalt {

std::expected<Trajectory, PlanningError> Planner::plan(const BimanualMotion& /*motion*/) {
    return std::unexpected(PlanningError {PlanningError::NotSupported.code, "Bimanual motions are not planned yet."});
}

}  // namespace orvalt
