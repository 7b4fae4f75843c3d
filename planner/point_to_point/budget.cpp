#include "budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <orvalt/planner/planner.hpp>

#include "../plan_timing.hpp"

namespace orvalt::detail {

namespace {

//! Coordinates of the path for which the stall window spans all of `max_break_steps`. The steps
//! that the budgets no longer wait for go partly to these windows, which set how short the path's
//! trajectory becomes.
constexpr double stall_window_coordinates = 56.0;
//! Share of `meaningful_loss_improvement` below which a window's improvement counts as a stall.
//! The stall rules save 3.7× of a plan's time on the bench's pillar scene and 1.7× on its shelf
//! (benchmarks/RESULTS.md).
constexpr double stall_improvement_share = 0.2;
//! The final optimisation stops once this many simplexes' worth of evaluations (n + 1 each) have
//! not lowered the best loss by more than `optimisation_stall_improvement`, a millisecond of
//! duration: most of its evaluations come after the loss has stopped moving, while the simplex
//! still spans a colliding point's penalty (1.22× of a pillar plan's time, benchmarks/RESULTS.md).
//! Replayed over every evaluation of the bench's pillar, shelf and clutter plans, a millisecond
//! instead of a tenth keeps each trajectory within 1.004× of its duration and saves a fifth of the
//! evaluations.
constexpr std::size_t optimisation_stall_simplexes = 2;
constexpr double optimisation_stall_improvement = 1e-3;

}  // namespace

Budget Budget::for_plan(const Planner& planner, std::chrono::steady_clock::time_point t0) {
    Budget budget;
    budget.t0 = t0;
    budget.min_calculation_duration = planner.min_calculation_duration;
    budget.max_calculation_duration = planner.max_calculation_duration;
    budget.max_optimization_steps = planner.max_optimization_steps;
    budget.max_break_steps = planner.max_break_steps;
    budget.meaningful_loss_improvement = planner.meaningful_loss_improvement;
    return budget;
}

Budget Budget::handing_back_stuck_after(std::uint64_t steps) const {
    Budget budget = *this;
    budget.colliding_step_limit = steps;
    return budget;
}

Budget Budget::after_spending(std::uint64_t steps) const {
    Budget budget = *this;
    budget.spent_steps = spent_steps + steps;
    budget.colliding_step_limit.reset();
    return budget;
}

double Budget::elapsed_ms() const { return detail::elapsed_ms(t0); }

bool Budget::free_search_ends(const StallCounts& counts) const {
    return free_search_ends(counts, static_cast<float>(elapsed_ms()));
}

bool Budget::free_search_ends(const StallCounts& counts, float elapsed_ms) const {
    const bool below_minimum = min_calculation_duration && *min_calculation_duration > elapsed_ms;
    const bool above_maximum = max_calculation_duration && elapsed_ms > *max_calculation_duration;
    const bool stalled = counts.timings_since_meaningful_gain > max_break_steps || counts.window_stalled ||
                         counts.rejected_in_a_row > max_break_steps;
    return above_maximum || (stalled && !below_minimum);
}

std::uint64_t Budget::stall_window_timings(std::size_t free_positions, std::size_t dofs) const {
    const double coordinates = double(std::max<std::size_t>(free_positions, 1) * dofs);
    const double share = std::min(1.0, coordinates / stall_window_coordinates);
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(double(max_break_steps) * share)));
}

double Budget::stall_window_improvement() const { return meaningful_loss_improvement * stall_improvement_share; }

std::optional<double> Budget::optimisation_seconds_left() const { return optimisation_seconds_left(elapsed_ms()); }

std::optional<double> Budget::optimisation_seconds_left(double elapsed_ms) const {
    if (!max_calculation_duration) {
        return std::nullopt;
    }
    return (double(*max_calculation_duration) - elapsed_ms) / 1000.0;
}

bool Budget::time_left() const {
    const auto left = optimisation_seconds_left();
    return !left || *left > 0.0;
}

bool Budget::allows_quick_answer() const {
    constexpr float quick_answer_ms = 5.0f;
    return !min_calculation_duration || *min_calculation_duration < quick_answer_ms ||
           (max_calculation_duration && *max_calculation_duration < quick_answer_ms);
}

OptimisationStall Budget::optimisation_stall(std::size_t coordinates) const {
    return OptimisationStall(optimisation_stall_simplexes * (coordinates + 1), optimisation_stall_improvement);
}

std::optional<TreeSearchLimits> Budget::repeated_tree_search(std::uint64_t repeat, std::size_t spent) const {
    const std::uint64_t repeats = tree_search_repeats();
    if (repeat >= repeats || spent >= tree_search_tests) {
        return std::nullopt;
    }
    return TreeSearchLimits {std::numeric_limits<std::size_t>::max(),
                             (tree_search_tests - spent) / std::size_t(repeats - repeat)};
}

}  // namespace orvalt::detail
