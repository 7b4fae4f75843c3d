// When a point-to-point plan stops: the search's step limits, the free search's stall rules
// against the calculation durations, and what the final optimisation may still spend.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../../../planner/point_to_point/budget.hpp"

namespace orvalt::detail {
namespace {

Budget budget(std::optional<float> min_ms, std::optional<float> max_ms) {
    Budget made;
    made.t0 = std::chrono::steady_clock::now();
    made.min_calculation_duration = min_ms;
    made.max_calculation_duration = max_ms;
    made.max_optimization_steps = 5120;
    made.max_break_steps = 1024;
    made.meaningful_loss_improvement = 0.01;
    return made;
}

TEST(Budget, APolicyAnswersAtOnceUnlessTheMinimumAsksForMoreThanAQuickAnswer) {
    struct Case {
        std::optional<float> min_ms, max_ms;
        bool quick;
    };
    const std::vector<Case> cases {
        {std::nullopt, std::nullopt, true},
        {4.9f, std::nullopt, true},
        {5.0f, std::nullopt, false},
        {50.0f, 100.0f, false},
        {50.0f, 4.9f, true},
        {std::nullopt, 100.0f, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(budget(c.min_ms, c.max_ms).allows_quick_answer(), c.quick)
            << "min " << c.min_ms.value_or(-1.0f) << " max " << c.max_ms.value_or(-1.0f);
    }
}

TEST(Budget, AFreeSearchEndsPastTheMaximumOrStalledPastTheMinimum) {
    struct Case {
        std::string name;
        std::optional<float> min_ms, max_ms;
        float elapsed_ms;
        StallCounts counts;
        bool ends;
    };
    const StallCounts moving {1024, false, 1024};
    const std::vector<Case> cases {
        {"moving, no durations", std::nullopt, std::nullopt, 1e6f, moving, false},
        {"timings without gain beyond the break steps", std::nullopt, std::nullopt, 0.0f, {1025, false, 0}, true},
        {"a stalled window", std::nullopt, std::nullopt, 0.0f, {0, true, 0}, true},
        {"rejections in a row beyond the break steps", std::nullopt, std::nullopt, 0.0f, {0, false, 1025}, true},
        {"stalled before the minimum", 50.0f, std::nullopt, 49.0f, {0, true, 0}, false},
        {"stalled at the minimum", 50.0f, std::nullopt, 50.0f, {0, true, 0}, true},
        {"moving past the maximum", std::nullopt, 20.0f, 20.5f, moving, true},
        {"moving at the maximum", std::nullopt, 20.0f, 20.0f, moving, false},
        {"past the maximum before the minimum", 50.0f, 20.0f, 30.0f, moving, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(budget(c.min_ms, c.max_ms).free_search_ends(c.counts, c.elapsed_ms), c.ends) << c.name;
    }
}

TEST(Budget, StepsAreSharedByTheSearchesOfOnePlan) {
    const Budget plan = budget(std::nullopt, std::nullopt);
    EXPECT_EQ(plan.step_limit(), 5120u);
    EXPECT_FALSE(plan.colliding_steps_spent(1u << 20));

    const Budget first = plan.handing_back_stuck_after(Budget::colliding_steps_before_tree_search);
    EXPECT_EQ(first.step_limit(), 5120u);
    EXPECT_FALSE(first.colliding_steps_spent(63));
    EXPECT_TRUE(first.colliding_steps_spent(64));

    const Budget rest = first.after_spending(64 + 64);
    EXPECT_EQ(rest.step_limit(), 5120u - 128u);
    EXPECT_FALSE(rest.colliding_steps_spent(1u << 20));

    Budget few = plan.after_spending(200);
    few.max_optimization_steps = 100;
    EXPECT_EQ(few.step_limit(), 0u);
}

// Time is left to improve a trajectory the plan holds without a maximum, or before it has passed.
TEST(Budget, TimeIsLeftBeforeTheMaximumHasPassed) {
    EXPECT_TRUE(budget(std::nullopt, std::nullopt).time_left());
    EXPECT_TRUE(budget(std::nullopt, 1e6f).time_left());
    Budget late = budget(std::nullopt, 5.0f);
    late.t0 -= std::chrono::milliseconds(10);
    EXPECT_FALSE(late.time_left());
}

TEST(Budget, TheStallWindowGrowsWithTheFreeCoordinatesUpToTheBreakSteps) {
    const Budget plan = budget(std::nullopt, std::nullopt);
    struct Case {
        std::size_t free_positions, dofs;
        std::uint64_t timings;
    };
    // A share of 1024 break steps: coordinates / 56, at least one position's worth, at most all.
    for (const Case& c :
         std::vector<Case> {{0, 6, 110}, {1, 6, 110}, {2, 6, 220}, {9, 6, 988}, {10, 6, 1024}, {1, 1, 19}}) {
        EXPECT_EQ(plan.stall_window_timings(c.free_positions, c.dofs), c.timings)
            << c.free_positions << " positions of " << c.dofs;
    }
    EXPECT_DOUBLE_EQ(plan.stall_window_improvement(), 0.002);
}

TEST(Budget, TheFinalOptimisationSpendsWhatIsLeftOfTheMaximum) {
    EXPECT_FALSE(budget(std::nullopt, std::nullopt).optimisation_seconds_left(1e6));
    EXPECT_DOUBLE_EQ(*budget(std::nullopt, 20.0f).optimisation_seconds_left(5.0), 0.015);
    EXPECT_LE(*budget(std::nullopt, 20.0f).optimisation_seconds_left(20.0), 0.0);

    // Two simplexes' worth of evaluations (six for 2 coordinates) without a gain of 1e-4 after the
    // first value, which is a gain over nothing.
    auto stall = budget(std::nullopt, std::nullopt).optimisation_stall(2);
    bool stalled = false;
    int evaluations = 0;
    while (!stalled && evaluations < 100) {
        stalled = stall.count(1.0);
        ++evaluations;
    }
    EXPECT_EQ(evaluations, 7);
}

// The rescue's repeated tree searches: one per 1024 plan steps, sharing what the earlier ones left of
// the rescue's collision tests, whatever the durations; none once the repeats or the tests are used.
TEST(Budget, RepeatedTreeSearchesShareWhatIsLeftOfTheRescuesTests) {
    const std::size_t all = Budget::tree_search_tests;
    struct Case {
        std::uint64_t steps, repeat;
        std::size_t spent;
        std::optional<std::size_t> tests;
    };
    const std::vector<Case> cases {
        {5120, 0, 0, all / 5},        {5120, 0, 100, (all - 100) / 5}, {5120, 4, all - 10, 10},
        {5120, 4, all, std::nullopt}, {5120, 5, 0, std::nullopt},      {1200, 0, 0, all},
        {1000, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        Budget limits = budget(std::nullopt, 0.001f);
        limits.max_optimization_steps = c.steps;
        const auto repeated = limits.repeated_tree_search(c.repeat, c.spent);
        ASSERT_EQ(repeated.has_value(), c.tests.has_value()) << c.steps << " steps, repeat " << c.repeat;
        if (repeated) {
            EXPECT_EQ(repeated->tests, c.tests);
            EXPECT_EQ(repeated->with_clearance().tests, *c.tests / 2);
        }
    }
    EXPECT_FALSE(Budget::first_tree_search().tests);
}

}  // namespace
}  // namespace orvalt::detail
