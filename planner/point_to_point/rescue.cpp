#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>
#include <orvalt/sampling/rrt_connect.hpp>

#include "../plan_timing.hpp"
#include "plan_context.hpp"
#include "search_checks.hpp"
#include "stages.hpp"
#include "stop_at_positions.hpp"

namespace orvalt::detail {

namespace {

//! Largest joint move between two collision tests of the tree search's edges [rad].
constexpr double p2p_tree_search_resolution = 0.02;
//! Largest Euclidean length of one extension of the tree search [rad].
constexpr double p2p_tree_search_range = 1.0;

//! The clearances tried for the tree search's path, largest first.
constexpr float p2p_tree_search_margins[] = {0.01f, 0.005f, 0.002f};
//! Time step at which a section of the tree search's path that passes a position in motion is
//! checked before its stop there is dropped [s]; the whole trajectory is verified afterwards.
constexpr double tree_path_check_step = 0.01;
//! Resolutions of the repeated tree searches [rad]: a path whose edges were free at the first
//! search's resolution can still collide between its checks once followed, finer checks leave
//! less room for that.
constexpr double p2p_tree_search_retry_resolutions[] = {0.01, 0.005};

//! Raises the collision world's safety margin to the largest clearance that the plan's start,
//! goal and fixed waypoints keep, for the lifetime of the object; restores it afterwards.
class TreeSearchClearance {
public:
    TreeSearchClearance(Collision& collision, const PlanContext& context, const Path& path)
        : collision(collision), saved(collision.global_safety_margin) {
        try {
            for (const float margin : p2p_tree_search_margins) {
                if (margin <= saved) {
                    return;
                }
                collision.update_global_safety_margin(margin);
                if (keeps_margin(context, path)) {
                    return;
                }
            }
        } catch (...) {
            // No destructor runs for an object not made: the margin goes back here.
            collision.restore_global_safety_margin(saved);
            throw;
        }
        collision.restore_global_safety_margin(saved);
    }
    //! The margin saved was accepted, and the obstacles were checked as it was raised: the restore
    //! checks nothing, so that a value written on an obstacle since cannot throw from here.
    ~TreeSearchClearance() {
        if (raised()) {
            collision.restore_global_safety_margin(saved);
        }
    }
    //! Whether the search keeps a clearance beyond the world's own margin.
    bool raised() const { return collision.global_safety_margin != saved; }
    TreeSearchClearance(const TreeSearchClearance&) = delete;
    TreeSearchClearance& operator=(const TreeSearchClearance&) = delete;

private:
    Collision& collision;
    float saved;

    bool keeps_margin(const PlanContext& context, const Path& path) const {
        if (context.collides(context.start.position) || context.collides(context.goal.position)) {
            return false;
        }
        const auto& positions = path.positions;
        for (std::size_t j = 0; j < positions.size(); ++j) {
            if (path.fixed[j] && context.collides(positions[j])) {
                return false;
            }
        }
        return true;
    }
};

//! One tree search of the rescue: a bidirectional search seeded from the planner's generator whose
//! edges are checked at its resolution, run section by section within the limits it is handed.
class TreeSearch {
public:
    TreeSearch(const PlanContext& context, double resolution)
        : adapter {context.planner.environment->collision, context.robot},
          search(adapter, static_cast<std::uint32_t>(context.planner.random_generator())) {
        search.resolution = resolution;
        search.range = p2p_tree_search_range;
    }
    TreeSearch(const TreeSearch&) = delete;
    TreeSearch& operator=(const TreeSearch&) = delete;

    //! A free path from `from` to `to`, both included, shortened; none when none is found within
    //! the limits, whose tests this search's earlier sections have made `tests` of. Its own tests
    //! count in `tests`.
    std::optional<std::vector<std::vector<double>>> section(const std::vector<double>& from,
                                                            const std::vector<double>& to,
                                                            const TreeSearchLimits& limits, std::size_t& tests) {
        if (limits.tests && tests >= *limits.tests) {
            return std::nullopt;
        }
        search.max_steps = limits.extensions;
        search.max_collision_tests.reset();
        if (limits.tests) {
            search.max_collision_tests = *limits.tests - tests;
        }
        search.shortcut_steps = Budget::tree_search_shortcuts;
        auto found = search.solve(from, to);
        tests += search.collision_tests;
        return found;
    }

    //! Shortens a free path by this many random shortcuts and the removal of what it can skip.
    void shorten(std::vector<std::vector<double>>& path, std::size_t shortcuts) {
        search.shortcut_steps = shortcuts;
        search.shorten(path);
    }

private:
    sampling_based::CollisionAdapter adapter;
    sampling_based::RRTConnect search;
};

//! A collision-free initial path by the tree search, section by section between the fixed
//! waypoints of the stuck path, which stay in the path. None when a section is not found within
//! the limits. Every section's tests count in `tests`.
std::optional<Path> search_tree_sections(const PlanContext& context, const Path& stuck, TreeSearch& search,
                                         const TreeSearchLimits& limits, std::size_t& tests) {
    const auto& positions = stuck.positions;
    std::vector<std::vector<double>> path;
    std::vector<bool> fixed;
    const std::vector<double>* from = &context.start.position;
    const auto add_section = [&](const std::vector<double>& to, bool to_is_fixed) {
        auto section = search.section(*from, to, limits, tests);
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
        if (stuck.fixed[j] && !add_section(positions[j], true)) {
            return std::nullopt;
        }
    }
    if (!add_section(context.goal.position, false)) {
        return std::nullopt;
    }
    return Path {std::move(path), std::move(fixed), PathOrigin::TreeSearch};
}

//! The tree search's path, with a clearance from every obstacle where start, goal and waypoints
//! allow it, else, or when no path keeps that clearance, without; within the limits, of which the
//! search with a clearance takes its share. Its tests count in `spent`.
std::optional<Path> search_tree_path(const PlanContext& context, const Path& stuck, TreeSearch& search,
                                     const TreeSearchLimits& limits, std::size_t& spent) {
    std::size_t tests = 0;
    // The clearance: the timed trajectory only approximates the straight edges, and a path that
    // grazes an obstacle by a millimetre is more than the path search can push free among many
    // others. But a passage narrower than the clearance is only found without it, and the plan
    // can still follow the path's own edges.
    {
        const TreeSearchClearance clearance(*context.planner.environment->collision, context, stuck);
        auto found =
            search_tree_sections(context, stuck, search, clearance.raised() ? limits.with_clearance() : limits, tests);
        if (found || !clearance.raised()) {
            spent += tests;
            return found;
        }
    }
    log::debug("planner", "Tree search found no path with clearance; it searches again without.");
    auto found = search_tree_sections(context, stuck, search, limits, tests);
    spent += tests;
    return found;
}

//! Shortens the tree search's path further before the plan follows its edges: stopping at its
//! positions, the trajectory keeps to them, so a shorter path does not round obstacles more
//! closely, and it has fewer positions to stop at. A path through fixed waypoints stays as it is.
void shorten_to_follow(const PlanContext& context, Path& tree, TreeSearch& search) {
    if (tree.has_fixed_position()) {
        return;
    }
    auto& positions = tree.positions;
    std::vector<std::vector<double>> path;
    path.reserve(positions.size() + 2);
    path.push_back(context.start.position);
    path.insert(path.end(), positions.begin(), positions.end());
    path.push_back(context.goal.position);
    {
        const TreeSearchClearance clearance(*context.planner.environment->collision, context, tree);
        search.shorten(path, Budget::tree_follow_shortcuts);
    }
    positions.assign(std::make_move_iterator(path.begin() + 1), std::make_move_iterator(path.end() - 1));
    tree.fixed.assign(positions.size(), false);
}

//! Which positions of the tree search's path the robot must stop at: every one to begin with, so
//! that the trajectory follows the path's straight edges, which the tree search found free; then,
//! in path order, each stop is dropped whose longer section, passing the position in motion,
//! stays free at `check_step`. None at all when the whole path passed in motion stays free.
std::vector<bool> needed_stops(const PlanContext& context, const mirvek::InputParameter& input,
                               mirvek::Mirvek& generator, double check_step) {
    const std::size_t count = input.intermediate_positions.size();
    SearchChecks checks(context);
    // Often no stop is needed at all, and one timing of the whole path tells.
    if (const auto passing = time_section(input, 0, count + 1, generator);
        passing && !checks.grid_collides(*passing, check_step)) {
        return std::vector<bool>(count, false);
    }
    std::vector<bool> stops(count, true);
    std::size_t from = 0;
    for (std::size_t j = 0; j < count; ++j) {
        std::size_t to = j + 2;
        while (to <= count && !stops[to - 1]) {
            ++to;
        }
        stops[j] = false;
        const auto section = time_section(input, from, to, generator);
        if (!section || checks.grid_collides(*section, check_step)) {
            stops[j] = true;
            from = j + 1;
        }
    }
    return stops;
}

//! The trajectory along the tree search's path that stops only where it must (`needed_stops`), or,
//! when that one fails the verification of every returned trajectory or the plan has no time left
//! to `refine` the path, at each of its positions; the plan ends with the first that passes. None
//! when neither can be timed or passes.
std::optional<Ending> follow_tree_path(const PlanContext& context, Path tree, TreeSearch& search, bool refine) {
    if (refine) {
        shorten_to_follow(context, tree, search);
    }
    const mirvek::InputParameter input = context.through(std::move(tree.positions));
    const auto& positions = input.intermediate_positions;
    const std::size_t count = positions.size();
    // The generator's own budgets, the fullest, so that the robot passes positions at speed.
    mirvek::Mirvek generator(context.dofs, context.planner.delta_time, count);
    const std::vector<bool> everywhere(count, true);
    std::vector<std::vector<bool>> tried;
    if (refine) {
        tried.push_back(needed_stops(context, input, generator, tree_path_check_step));
    }
    // Stopping everywhere keeps to the path's free edges: the fallback when fewer stops fail.
    if (tried.empty() || tried.front() != everywhere) {
        tried.push_back(everywhere);
    }
    for (const auto& stops : tried) {
        const auto profile = detail::time_stopping_at(input, stops, generator);
        if (!profile) {
            continue;
        }
        auto ending = verified_ending(context.verify(*profile, context.motion), *profile, "planner", positions);
        if (!ending) {
            continue;
        }
        if (ending->result) {
            const auto kept = std::count(stops.begin(), stops.end(), true);
            log::debug("planner", "The trajectory stops at " + std::to_string(kept) + " of the " +
                                      std::to_string(count) + " positions of the tree search's path.");
        }
        return ending;
    }
    return std::nullopt;
}

//! The search from a tree search's path, handed back stuck after a few colliding steps, and else
//! that path followed: the ending either finds, else the search's outcome.
Stage<Searched> plan_from_tree_path(const PlanContext& context, Path tree, TreeSearch& search, const Budget& budget) {
    log::debug("planner", "Init path from tree search: " + std::to_string(tree.positions.size()));
    // A timed tree path that stays stuck colliding is not searched further: the path's own edges
    // are free. Its search may take every step of the plan: the stuck search's steps count only
    // against a search that goes on from a colliding path.
    Stage<Searched> searched =
        search_path(context, tree, budget.handing_back_stuck_after(Budget::colliding_steps_on_tree_path));
    if (!searched) {
        return searched;
    }
    if (auto followed = follow_tree_path(context, std::move(tree), search, budget.time_left())) {
        return std::unexpected(std::move(*followed));
    }
    return searched;
}

//! Where the rescue found nothing: more tree searches, each seeded from the planner's generator and
//! checking its edges more finely, as many and within as many collision tests as the budget leaves
//! them after the rescue's `spent` (`Budget::repeated_tree_search`: up to seconds of searching).
//! The ending of the first that gives a trajectory, else `lost`.
Stage<Searched> repeat_tree_searches(const PlanContext& context, const Budget& budget, std::size_t spent,
                                     Searched lost) {
    std::uint64_t repeat = 0;
    for (std::optional<TreeSearchLimits> limits; (limits = budget.repeated_tree_search(repeat, spent)); ++repeat) {
        const std::size_t finest = std::size(p2p_tree_search_retry_resolutions) - 1;
        const double resolution = p2p_tree_search_retry_resolutions[std::min<std::size_t>(repeat, finest)];
        log::debug("planner", "Tree search again (" + std::to_string(repeat + 1) + "), its edges checked every " +
                                  fixed6(resolution) + " rad, after " + std::to_string(spent) +
                                  " collision tests of tree search.");
        TreeSearch search(context, resolution);
        auto tree = search_tree_path(context, lost.path, search, *limits, spent);
        if (!tree) {
            continue;
        }
        if (Stage<Searched> planned = plan_from_tree_path(context, std::move(*tree), search, budget); !planned) {
            return planned;
        }
    }
    log::debug("planner", "The tree search made " + std::to_string(spent) + " collision tests in " +
                              std::to_string(repeat + 1) + " searches; none gave a path that could be followed.");
    return lost;
}

//! The search's ending or outcome, and where it ends without a path, the tree searches repeated
//! (`repeat_tree_searches`, up to seconds of them).
Stage<Searched> repeat_tree_searches_if_lost(const PlanContext& context, const Budget& budget, std::size_t spent,
                                             Stage<Searched>&& searched) {
    if (!searched ||
        (searched->outcome != Searched::Outcome::NotFound && searched->outcome != Searched::Outcome::Untimed)) {
        return std::move(searched);
    }
    return repeat_tree_searches(context, budget, spent, std::move(*searched));
}

}  // namespace

//! The clutter rescue of a path stuck colliding, or of one of the plan's own that could not be
//! timed: the tree search's path, searched with a limit on its colliding steps, or, when the tree
//! search finds none, the stuck path searched on. When the search from the tree search's path stays
//! stuck or finds nothing, the plan follows that path, shortened further and coming to rest only
//! where passing a position in motion would collide (past the maximum duration: as it is, coming to
//! rest at each position); stuck and not followed, the stuck path is searched on. Where all of that
//! finds no path, the tree search is repeated (`repeat_tree_searches`).
Stage<Searched> rescue_stuck_path(const PlanContext& context, Searched stuck, const Budget& budget) {
    TreeSearch search(context, p2p_tree_search_resolution);
    std::size_t spent = 0;
    auto tree = search_tree_path(context, stuck.path, search, Budget::first_tree_search(), spent);
    if (!tree) {
        // The search goes on from its colliding path with the steps it had left.
        log::debug("planner", "Tree search found no path; the path search goes on.");
        return repeat_tree_searches_if_lost(
            context, budget, spent, search_path(context, std::move(stuck.path), budget.after_spending(stuck.steps)));
    }
    Stage<Searched> searched = plan_from_tree_path(context, std::move(*tree), search, budget);
    if (!searched || searched->outcome != Searched::Outcome::StuckColliding) {
        return repeat_tree_searches_if_lost(context, budget, spent, std::move(searched));
    }
    // The search goes on from its colliding path with the steps it had left.
    return repeat_tree_searches_if_lost(
        context, budget, spent,
        search_path(context, std::move(searched->path), budget.after_spending(stuck.steps + searched->steps)));
}

}  // namespace orvalt::detail
