// The planner's table of named motions, planning by name, and the plain start-to-goal entry points.

#include <orvalt/planner/planner.hpp>

#include <type_traits>
#include <variant>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>

namespace orvalt {

// Keeps motions under the name each one carries and turns a name, or a bare start and goal, into a
// plan call on a motion object. Planning by name looks the motion up and dispatches on its stored
// kind; a start and goal are first wrapped in a Motion.
void Planner::add_motion(const AnyMotion& motion) {
    const std::string name = std::visit([](const auto& stored) { return stored.name; }, motion);
    if (motions.contains(name)) {
        log::warn("planner",
                  "A __different__ motion with the name '" + name + "' is already loaded and will be overwritten.");
    }
    // Replaces the stored motion, where a plain insert would keep the old one.
    motions.insert_or_assign(name, motion);
}

// Returns a copy, so changing it leaves the table as it is. An unknown name throws here, while
// planning by name returns an error.
AnyMotion Planner::get_motion(const std::string& name) const {
    const auto found = motions.find(name);
    if (found == motions.end()) {
        throw OrvaltError("planner", "Could not find motion with name '" + name + "'.");
    }
    return found->second;
}

std::expected<Trajectory, PlanningError> Planner::plan(const std::string& name, const std::optional<Point>& start,
                                                       const std::optional<Point>& goal) {
    const auto found = motions.find(name);
    if (found == motions.end()) {
        return std::unexpected(
            PlanningError {PlanningError::MotionNotFound.code, "Couln't find motion with name: '" + name + "'."});
    }
    // Every kind goes to its own entry point; only a point-to-point motion takes a start and goal.
    return std::visit(
        [&](const auto& motion) -> std::expected<Trajectory, PlanningError> {
            // Chosen at compile time for each kind, so the others need no overload with start and
            // goal; for them, both arguments are dropped silently.
            if constexpr (std::is_same_v<std::decay_t<decltype(motion)>, Motion>) {
                return plan(motion, start, goal);
            } else {
                return plan(motion);
            }
        },
        found->second);
}

std::expected<Trajectory, PlanningError> Planner::plan(const PointOrRegion& start, const PointOrRegion& goal) {
    const Motion motion(start, goal);
    return plan(motion);
}

std::expected<Trajectory, PlanningError> Planner::plan(const std::vector<double>& start,
                                                       const std::vector<double>& goal) {
    // The explicit wrapping selects the overload above; bare vectors would call this one again
    // without end.
    return plan(PointOrRegion {start}, PointOrRegion {goal});
}

}  // namespace orvalt
