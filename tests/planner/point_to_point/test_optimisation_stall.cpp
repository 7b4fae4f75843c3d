// The stall rule of the final optimisation: it ends a run whose best value no longer moves, and
// leaves a run that keeps improving alone; the optimiser, stopped from its objective, hands back
// the best point it found.

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlopt.h>

#include "../../../planner/point_to_point/optimisation_stall.hpp"

namespace orvalt::detail {
namespace {

TEST(OptimisationStall, CountsTheRunSinceTheLastMeaningfulImprovement) {
    struct Case {
        const char* name;
        std::vector<double> values;
        std::size_t stalled_at;  // 1-based evaluation that first reports the stall; 0 for never
    };
    const std::vector<Case> cases {
        {"steady gains", {5.0, 4.0, 3.0, 2.0, 1.0, 0.5}, 0},
        {"no gain after the first", {5.0, 5.0, 6.0, 5.0}, 4},
        {"gains below the improvement add up unseen", {5.0, 4.9995, 4.999, 4.9985}, 4},
        {"a real gain starts the run again", {5.0, 6.0, 6.0, 4.0, 4.0, 4.0, 4.0}, 7},
        {"values that are not numbers gain nothing", {5.0, std::nan(""), std::nan(""), std::nan("")}, 4},
    };
    for (const auto& c : cases) {
        OptimisationStall stall(3, 1e-3);
        std::size_t stalled_at = 0;
        for (std::size_t k = 0; k < c.values.size() && stalled_at == 0; ++k) {
            if (stall.count(c.values[k])) {
                stalled_at = k + 1;
            }
        }
        EXPECT_EQ(stalled_at, c.stalled_at) << c.name;
    }
}

struct StallRun {
    std::function<double(const double*)> f;
    OptimisationStall stall;
    nlopt_opt optimiser {nullptr};
    bool stalled {false};
    double best {std::numeric_limits<double>::infinity()};
    std::vector<double> best_x {};
};

double stalling(unsigned n, const double* x, double*, void* data) {
    auto& run = *static_cast<StallRun*>(data);
    const double value = run.f(x);
    if (value < run.best) {
        run.best = value;
        run.best_x.assign(x, x + n);
    }
    if (run.stall.count(value) && !run.stalled) {
        run.stalled = true;
        nlopt_force_stop(run.optimiser);
    }
    return value;
}

struct OptimiserEnd {
    nlopt_result result;
    std::vector<double> x;
    double optimum;
    std::size_t evaluations;
    StallRun run;
};

OptimiserEnd optimise(std::function<double(const double*)> f, std::size_t patience) {
    const std::size_t n = 6;
    const std::vector<double> lower(n, -1.0), upper(n, 1.0), steps(n, 0.04);
    OptimiserEnd ending {NLOPT_FAILURE, std::vector<double>(n, 0.05), 0.0, 0,
                         StallRun {f, OptimisationStall(patience, 1e-4)}};
    nlopt_opt optimiser = nlopt_create(NLOPT_LN_NELDERMEAD, unsigned(n));
    ending.run.optimiser = optimiser;
    nlopt_set_lower_bounds(optimiser, lower.data());
    nlopt_set_upper_bounds(optimiser, upper.data());
    nlopt_set_initial_step(optimiser, steps.data());
    nlopt_set_ftol_abs(optimiser, 5e-4);
    nlopt_set_maxeval(optimiser, 256);
    nlopt_set_min_objective(optimiser, stalling, &ending.run);
    ending.result = nlopt_optimize(optimiser, ending.x.data(), &ending.optimum);
    nlopt_destroy(optimiser);
    ending.evaluations = ending.run.stall.evaluations;
    return ending;
}

// A bowl the method walks down in steady steps ends at its tolerance, as without the rule. A bowl
// whose half beyond a wall scores a flat penalty keeps that penalty in the simplex long after the
// best value stopped moving: the rule ends it early, with the best point the method had found.
TEST(OptimisationStall, EndsARunThatNoLongerPaysWithItsBestPoint) {
    const auto bowl = [](const double* x) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 6; ++i) {
            sum += double(i + 1) * (x[i] - 0.4) * (x[i] - 0.4);
        }
        return sum;
    };
    const auto walled = [bowl](const double* x) { return x[0] + x[1] > 0.3 ? 50.0 : bowl(x); };
    const std::size_t never = std::numeric_limits<std::size_t>::max();

    const OptimiserEnd steady = optimise(bowl, 14);
    const OptimiserEnd steady_unruled = optimise(bowl, never);
    EXPECT_FALSE(steady.run.stalled);
    EXPECT_EQ(steady.x, steady_unruled.x);
    EXPECT_EQ(steady.evaluations, steady_unruled.evaluations);

    const OptimiserEnd stalled = optimise(walled, 14);
    const OptimiserEnd unruled = optimise(walled, never);
    ASSERT_TRUE(stalled.run.stalled);
    EXPECT_EQ(stalled.result, NLOPT_FORCED_STOP);
    EXPECT_LT(stalled.evaluations, unruled.evaluations);
    // The method hands back the best point it found before the stop, and its value.
    EXPECT_EQ(stalled.optimum, stalled.run.best);
    EXPECT_EQ(stalled.x, stalled.run.best_x);
}

}  // namespace
}  // namespace orvalt::detail
