#include <string>
#include <utility>

#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>
#include <orvalt/sampling/rrt_connect.hpp>

#include "plan_context.hpp"
#include "stages.hpp"
#include "stop_at_positions.hpp"

namespace orvalt::detail {

namespace {

//! The tree search's budget: extensions towards samples, for each section of the path.
constexpr std::size_t p2p_tree_search_steps = 20000;
//! Largest joint move between two collision tests of the tree search's edges [rad].
constexpr double p2p_tree_search_resolution = 0.02;
//! Largest Euclidean length of one extension of the tree search [rad].
constexpr double p2p_tree_search_range = 1.0;
//! Random shortcuts tried on the tree search's path, for each section. A path shortened further
//! hugs the obstacles, and its timed trajectory collides more often where it rounds them.
constexpr std::size_t p2p_tree_search_shortcuts = 30;

//! The clearances tried for the tree search's path, largest first.
constexpr float p2p_tree_search_margins[] = {0.01f, 0.005f, 0.002f};

//! Raises the collision world's safety margin to the largest clearance that the plan's start,
//! goal and fixed waypoints keep, for the lifetime of the object; restores it afterwards.
class TreeSearchClearance {
public:
    TreeSearchClearance(Collision& collision, PlanContext& context)
        : collision(collision), saved(collision.global_safety_margin) {
        for (const float margin : p2p_tree_search_margins) {
            if (margin <= saved) {
                return;
            }
            collision.update_global_safety_margin(margin);
            if (keeps_margin(context)) {
                return;
            }
        }
        collision.update_global_safety_margin(saved);
    }
    ~TreeSearchClearance() {
        if (raised()) {
            collision.update_global_safety_margin(saved);
        }
    }
    //! Whether the search keeps a clearance beyond the world's own margin.
    bool raised() const { return collision.global_safety_margin != saved; }
    TreeSearchClearance(const TreeSearchClearance&) = delete;
    TreeSearchClearance& operator=(const TreeSearchClearance&) = delete;

private:
    Collision& collision;
    float saved;

    bool keeps_margin(PlanContext& context) const {
        if (context.collides(context.start.position) || context.collides(context.goal.position)) {
            return false;
        }
        const auto& positions = context.input.intermediate_positions;
        for (std::size_t j = 0; j < positions.size(); ++j) {
            if (context.fixed[j] && context.collides(positions[j])) {
                return false;
            }
        }
        return true;
    }
};

//! A collision-free initial path by a bidirectional tree search, section by section between the
//! motion's fixed waypoints, which stay in the path. False, and the path unchanged, when a section
//! is not found within the budget.
bool search_tree_sections(PlanContext& context, sampling_based::RRTConnect& search) {
    auto& positions = context.input.intermediate_positions;
    std::vector<std::vector<double>> path;
    std::vector<bool> fixed;
    const std::vector<double>* from = &context.start.position;
    const auto add_section = [&](const std::vector<double>& to, bool to_is_fixed) {
        auto section = search.solve(*from, to);
        if (!section) {
            return false;
        }
        for (std::size_t k = 1; k + 1 < section->size(); ++k) {
            path.push_back(std::move((*section)[k]));
            fixed.push_back(false);
        }
        if (to_is_fixed) {
            path.push_back(to);
            fixed.push_back(true);
        }
        from = &to;
        return true;
    };
    for (std::size_t j = 0; j < positions.size(); ++j) {
        if (context.fixed[j] && !add_section(positions[j], true)) {
            return false;
        }
    }
    if (!add_section(context.goal.position, false)) {
        return false;
    }
    positions = std::move(path);
    context.fixed = std::move(fixed);
    return true;
}

//! The tree search's path, with a clearance from every obstacle where start, goal and waypoints
//! allow it, else, or when no path keeps that clearance, without.
bool search_tree_path(PlanContext& context) {
    Planner& planner = context.planner;
    sampling_based::CollisionAdapter adapter {planner.environment->collision, context.robot};
    sampling_based::RRTConnect search(adapter, static_cast<std::uint32_t>(planner.random_generator()));
    search.resolution = p2p_tree_search_resolution;
    search.range = p2p_tree_search_range;
    search.max_steps = p2p_tree_search_steps;
    search.shortcut_steps = p2p_tree_search_shortcuts;

    // The clearance: the timed trajectory only approximates the straight edges, and a path that
    // grazes an obstacle by a millimetre is more than the path search can push free among many
    // others. But a passage narrower than the clearance is only found without it, and the plan
    // can still follow the path's own edges.
    {
        const TreeSearchClearance clearance(*planner.environment->collision, context);
        const bool found = search_tree_sections(context, search);
        if (found || !clearance.raised()) {
            return found;
        }
    }
    log::debug("planner", "Tree search found no path with clearance; it searches again without.");
    return search_tree_sections(context, search);
}

//! The trajectory that stops at each position of the tree search's path, so that it follows the
//! path's straight edges, which the tree search found free; when it passes the verification of every
//! returned trajectory, the plan ends with it. None when it cannot be timed or does not pass.
std::optional<std::expected<Trajectory, PlanningError>> follow_tree_path(PlanContext& context) {
    const auto profile = detail::time_stopping_at_positions(context.input, context.dofs, context.planner.delta_time);
    if (!profile) {
        return std::nullopt;
    }
    auto verified = context.verify(*profile, context.motion);
    if (!verified) {
        return detail::finish_with_solution(context, *profile, std::unexpected(verified.error()), "planner");
    }
    if (!*verified) {
        return std::nullopt;
    }
    log::debug("planner", "The trajectory stops at each position of the tree search's path.");
    return detail::finish_with_solution(context, *profile, std::move(**verified), "planner");
}

}  // namespace

//! The clutter rescue of a path stuck colliding: the tree search's path, searched with a limit on
//! its colliding steps, or, when the tree search finds none, the stuck path searched on. When the
//! search from the tree search's path stays stuck or finds nothing, the plan follows that path's
//! edges, stopping at each of its positions; stuck and not followed, the stuck path is searched on.
detail::Searched rescue_stuck_path(PlanContext& context, detail::PathOrigin origin, const detail::Budget& budget) {
    using detail::Budget;
    using detail::Searched;
    if (!search_tree_path(context)) {
        // The search goes on from its colliding path with the steps it had left.
        log::debug("planner", "Tree search found no path; the path search goes on.");
        return detail::search_path(context, origin,
                                   budget.after_spending(Budget::colliding_steps_before_tree_search));
    }
    log::debug("planner", "Init path from tree search: " + std::to_string(context.input.intermediate_positions.size()));
    const auto tree_path = context.input.intermediate_positions;
    const auto tree_fixed = context.fixed;
    // A timed tree path that stays stuck colliding is not searched further: the path's own edges
    // are free.
    Searched searched = detail::search_path(context, detail::PathOrigin::TreeSearch,
                                            budget.handing_back_stuck_after(Budget::colliding_steps_on_tree_path));
    if (searched.outcome == Searched::Outcome::Done) {
        return searched;
    }
    const auto searched_path = context.input.intermediate_positions;
    const auto searched_fixed = context.fixed;
    context.input.intermediate_positions = tree_path;
    context.fixed = tree_fixed;
    if (auto followed = follow_tree_path(context)) {
        return Searched {Searched::Outcome::Done, std::move(*followed)};
    }
    context.input.intermediate_positions = searched_path;
    context.fixed = searched_fixed;
    if (searched.outcome == Searched::Outcome::NotFound) {
        return searched;
    }
    // The search goes on from its colliding path with the steps it had left.
    return detail::search_path(
        context, detail::PathOrigin::TreeSearch,
        budget.after_spending(Budget::colliding_steps_before_tree_search + Budget::colliding_steps_on_tree_path));
}

}  // namespace orvalt::detail
