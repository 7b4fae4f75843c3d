#pragma once

// When a point-to-point plan stops: every limit of its path searches, of its final optimisation and
// of its tree search in one value, which the pipeline hands down and the stages ask.
//
// - Durations are milliseconds since the plan began (t0). Before the minimum calculation duration
//   has passed, a free search does not stop for a stall; past the maximum one it stops, and the
//   final optimisation runs only within what is left of it (not at all when nothing is).
// - A plan takes at most `max_optimization_steps` search steps in all: a search that goes on from
//   the path of others takes only what they left (`spent_steps`, the steps they reported; the
//   search from a tree search's new path starts afresh).
// - With a colliding-step limit, a search whose path has collided from its start for that many
//   steps hands it back as stuck, so that the plan can try another initial path first.
// - A free search has stalled after more than `max_break_steps` timings without a meaningful
//   improvement, at the end of a stall window whose loss barely moved, or after more than
//   `max_break_steps` steps in a row whose candidates collided where they stand.
// - The final optimisation has stalled once two simplexes' worth of evaluations have not lowered
//   the loss by a millisecond of duration; it also ends at NLopt's absolute tolerance
//   (`optimisation_tolerance`) or after `optimisation_evaluations`.
// - The tree search takes at most `tree_search_steps` extensions per section, then
//   `tree_search_shortcuts` shortcuts on its path, `tree_follow_shortcuts` before the plan follows
//   it. It has no deadline: past the maximum duration the plan still follows its path rather than
//   give up. Only where the rescue would end without a path is it repeated, once for every
//   `steps_per_tree_search_repeat` of `max_optimization_steps`, its repeats sharing what is left of
//   `tree_search_tests` collision tests after the rescue's earlier tree searches, whatever the
//   maximum duration: a query is given up only after a sampling planner's usual work.
// - A learned policy's path ends the plan at once only where the durations allow a quick answer.
// - A tree search's path that the plan follows is shortened further and freed of stops only while
//   the maximum duration has not passed.
// A colliding search stops only at its step limit or its colliding-step limit.
// Decided elsewhere, as the planner's parameters give them: the initial RRT* search's sample and
// optimisation steps (`pre_max_steps`, `pre_optimization_steps`, initial_path.cpp).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "optimisation_stall.hpp"

namespace orvalt {

class Planner;

namespace detail {

//! What a free search's stall rules read of its state.
struct StallCounts {
    std::uint64_t timings_since_meaningful_gain {0};
    //! Whether the last stall window that ended found the loss stalled.
    bool window_stalled {false};
    std::uint64_t rejected_in_a_row {0};
};

//! What one tree search of the rescue may spend: its extensions for each section, and, when set,
//! the collision tests of all its sections.
struct TreeSearchLimits {
    std::size_t extensions;
    std::optional<std::size_t> tests;

    //! The share of the search that keeps a clearance from the obstacles: half of the tests (the
    //! search without takes what it leaves).
    TreeSearchLimits with_clearance() const {
        return {extensions, tests ? std::optional<std::size_t>(*tests / 2) : std::nullopt};
    }
};

struct Budget {
    //! Colliding steps of the first search before the plan looks for a collision-free initial path
    //! by a tree search. Paths around a single obstacle come free well within them; a path stuck
    //! among many obstacles rarely does later.
    static constexpr std::uint64_t colliding_steps_before_tree_search = 64;
    //! Colliding steps of the search from a tree search's path before the plan follows that path's
    //! own edges instead.
    static constexpr std::uint64_t colliding_steps_on_tree_path = 64;
    //! The final optimisation's absolute tolerance on the loss, and its most evaluations.
    static constexpr double optimisation_tolerance = 5e-4;
    static constexpr int optimisation_evaluations = 256;
    //! The tree search's extensions towards samples, for each section of the path.
    static constexpr std::size_t tree_search_steps = 20000;
    //! Random shortcuts tried on the tree search's path, for each section. A path shortened further
    //! hugs the obstacles, and its timed trajectory collides more often where it rounds them.
    static constexpr std::size_t tree_search_shortcuts = 30;
    //! Random shortcuts tried on the tree search's path before the plan follows its edges.
    static constexpr std::size_t tree_follow_shortcuts = 200;
    //! The collision tests that the tree searches of one rescue may make in all before the plan
    //! ends without a path: about 5 s of a plan without a way through (benchmarks/RESULTS.md), as
    //! long as a sampling planner is commonly given for one query. Counted rather than timed, so
    //! that a seeded plan is the same however busy the machine is.
    static constexpr std::size_t tree_search_tests = 900'000;
    //! Steps of the plan's step limit for each repeated tree search (5 repeats with the default
    //! limit, `tree_search_repeats`).
    static constexpr std::uint64_t steps_per_tree_search_repeat = 1024;

    std::chrono::steady_clock::time_point t0;
    std::optional<float> min_calculation_duration;
    std::optional<float> max_calculation_duration;
    std::uint64_t max_optimization_steps {0};
    std::uint64_t max_break_steps {0};
    double meaningful_loss_improvement {0.0};
    //! Steps that earlier searches of the plan took.
    std::uint64_t spent_steps {0};
    std::optional<std::uint64_t> colliding_step_limit;

    //! The planner's limits for a plan that began at t0.
    static Budget for_plan(const Planner& planner, std::chrono::steady_clock::time_point t0);
    //! This budget for a search that hands back a path stuck colliding after `steps` steps.
    Budget handing_back_stuck_after(std::uint64_t steps) const;
    //! This budget for a search after others that took `steps` more, with no colliding-step limit.
    Budget after_spending(std::uint64_t steps) const;

    double elapsed_ms() const;
    //! The steps a search may take.
    std::uint64_t step_limit() const { return max_optimization_steps - std::min(max_optimization_steps, spent_steps); }
    //! Whether a search whose path has collided from its start has used the steps it may.
    bool colliding_steps_spent(std::uint64_t steps) const {
        return colliding_step_limit && steps >= *colliding_step_limit;
    }
    //! Whether a free search ends now, or `elapsed_ms` after t0.
    bool free_search_ends(const StallCounts& counts) const;
    bool free_search_ends(const StallCounts& counts, float elapsed_ms) const;
    //! The timings of one stall window for a path of this many free positions of `dofs` joints: a
    //! share of `max_break_steps` that grows with its free coordinates, so that a longer path is
    //! given more steps to find its improvements.
    std::uint64_t stall_window_timings(std::size_t free_positions, std::size_t dofs) const;
    //! The least improvement of the loss over one stall window that is not a stall.
    double stall_window_improvement() const;
    //! What the final optimisation may spend: nothing to say without a maximum duration, else the
    //! seconds left of it, none (0 or less) once it has passed.
    std::optional<double> optimisation_seconds_left() const;
    std::optional<double> optimisation_seconds_left(double elapsed_ms) const;
    //! Whether the plan may still spend time improving a trajectory it holds: it has no maximum
    //! duration, or one that has not passed yet.
    bool time_left() const;
    //! Whether the plan may end with a learned policy's path as it is, without searching it: a
    //! budget that asks for no minimum duration, or for one below the time a quick answer takes,
    //! or for a maximum duration below it.
    bool allows_quick_answer() const;
    //! The final optimisation's stall rule for this many coordinates.
    OptimisationStall optimisation_stall(std::size_t coordinates) const;
    //! The rescue's first tree search: `tree_search_steps` extensions for each section.
    static TreeSearchLimits first_tree_search() { return {tree_search_steps, std::nullopt}; }
    //! How many times the rescue may repeat its tree search: once for every
    //! `steps_per_tree_search_repeat` of `max_optimization_steps`.
    std::uint64_t tree_search_repeats() const { return max_optimization_steps / steps_per_tree_search_repeat; }
    //! The limits of the repeated tree search `repeat` (from 0) once the rescue's tree searches have
    //! made `spent` collision tests: no extension limit, and an even share of what is left of
    //! `tree_search_tests` among the repeats left; none once either is used up.
    std::optional<TreeSearchLimits> repeated_tree_search(std::uint64_t repeat, std::size_t spent) const;
};

}  // namespace detail

}  // namespace orvalt
