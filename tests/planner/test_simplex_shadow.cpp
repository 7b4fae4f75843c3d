#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlopt.h>

#include "../../planner/point_to_point/simplex_shadow.hpp"

namespace orvalt::detail {
namespace {

// What one run of the optimiser looked like from its objective, with a shadow following it.
struct ShadowRun {
    std::size_t n;
    std::function<double(const double*)> f;
    detail::SimplexShadow shadow;
    std::size_t requests {0};
    //! Requests for which the shadow named a value above which the point is rejected.
    std::size_t rejectable {0};
};

double shadowed(unsigned, const double* x, double*, void* data) {
    auto& run = *static_cast<ShadowRun*>(data);
    ++run.requests;
    if (run.shadow.indifferent_above(x) > -std::numeric_limits<double>::infinity()) {
        ++run.rejectable;
    }
    const double value = run.f(x);
    run.shadow.observe(x, value);
    return value;
}

struct ShadowCase {
    std::string name;
    std::size_t n;
    std::vector<double> start;
    double lower;
    double upper;
    double tolerance;
    std::function<double(const double*)> f;
};

// The optimiser's own steps: reflections, expansions, both contractions, shrinks, steps cut at the
// bounds, a first simplex turned back at a bound, and equal values (a flat penalty region) whose
// order decides which point goes. The shadow must follow every step of every run to its end, and
// name a value for a good share of the points asked for.
std::vector<ShadowCase> shadow_cases() {
    const auto bowl = [](std::size_t n, double centre) {
        return [n, centre](const double* x) {
            double sum = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                sum += double(i + 1) * (x[i] - centre) * (x[i] - centre);
            }
            return sum;
        };
    };
    const auto rosenbrock = [](const double* x) {
        double sum = 0.0;
        for (std::size_t i = 0; i + 1 < 6; ++i) {
            sum += 100.0 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1.0 - x[i]) * (1.0 - x[i]);
        }
        return sum;
    };
    // A bowl whose half x[0] + x[1] > 0.3 scores a flat penalty, as colliding paths do.
    const auto walled = [bowl](const double* x) { return x[0] + x[1] > 0.3 ? 50.0 : bowl(6, 0.5)(x); };
    // Every first step but none back crosses into a penalty region: the simplex holds equal worst
    // values, and reflections score the same penalty as the worst point.
    const auto fenced = [bowl](const double* x) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 6; ++i) {
            sum += x[i];
        }
        return sum > 0.25 ? 50.0 : bowl(6, -0.2)(x);
    };
    return {
        {"bowl in 6", 6, std::vector<double>(6, 0.1), -1.0, 1.0, 5e-4, bowl(6, 0.4)},
        {"bowl beyond the upper bound", 6, std::vector<double>(6, 0.1), -1.0, 0.3, 5e-4, bowl(6, 0.9)},
        {"start at the upper bound", 6, std::vector<double>(6, 0.98), -1.0, 1.0, 5e-4, bowl(6, 0.0)},
        {"start near the lower bound", 6, std::vector<double>(6, -0.995), -1.0, 1.0, 5e-4, bowl(6, 0.0)},
        {"rosenbrock to the evaluation limit", 6, std::vector<double>(6, -0.5), -2.0, 2.0, 0.0, rosenbrock},
        {"flat penalty region", 6, std::vector<double>(6, 0.0), -1.0, 1.0, 5e-4, walled},
        {"equal worst values", 6, std::vector<double>(6, 0.04), -1.0, 1.0, 5e-4, fenced},
        {"bowl in 24", 24, std::vector<double>(24, 0.2), -3.0, 3.0, 5e-4, bowl(24, -0.3)},
    };
}

// The case's bounds, with the shadow its objective data follows them by.
struct CaseBounds {
    std::vector<double> lower;
    std::vector<double> upper;
    explicit CaseBounds(const ShadowCase& c) : lower(c.n, c.lower), upper(c.n, c.upper) {}
    SimplexShadow shadow(const ShadowCase& c) const {
        return SimplexShadow(c.n, lower.data(), upper.data(), c.tolerance);
    }
};

// The optimiser as the final optimisation sets it up, run on the case from its start.
nlopt_result run_case(const ShadowCase& c, const CaseBounds& bounds, nlopt_func objective, void* data,
                      std::vector<double>& x, double& optimum) {
    const std::vector<double> steps(c.n, 0.04);
    nlopt_opt optimizer = nlopt_create(NLOPT_LN_NELDERMEAD, unsigned(c.n));
    if (optimizer == nullptr) {
        return NLOPT_OUT_OF_MEMORY;
    }
    nlopt_set_lower_bounds(optimizer, bounds.lower.data());
    nlopt_set_upper_bounds(optimizer, bounds.upper.data());
    nlopt_set_initial_step(optimizer, steps.data());
    nlopt_set_ftol_abs(optimizer, c.tolerance);
    nlopt_set_maxeval(optimizer, 256);
    nlopt_set_min_objective(optimizer, objective, data);
    x = c.start;
    optimum = 0.0;
    const nlopt_result result = nlopt_optimize(optimizer, x.data(), &optimum);
    nlopt_destroy(optimizer);
    return result;
}

TEST(SimplexShadow, FollowsTheOptimiserThroughEveryKindOfStep) {
    const auto cases = shadow_cases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseBounds bounds(c);
        ShadowRun run {c.n, c.f, bounds.shadow(c)};
        std::vector<double> x;
        double optimum = 0.0;
        const nlopt_result result = run_case(c, bounds, shadowed, &run, x, optimum);
        ASSERT_NE(result, NLOPT_OUT_OF_MEMORY) << "no optimiser";
        EXPECT_GT(result, 0);
        EXPECT_GT(run.requests, 2 * c.n);
        EXPECT_TRUE(run.shadow.following());
        EXPECT_GT(run.rejectable, run.requests / 8) << run.rejectable << " of " << run.requests;
    }
}

// What a run of the optimiser ends with, when the objective answers a far-off value for the points
// the shadow names as rejected above a value, and the value itself for every other.
struct Ending {
    std::vector<double> x;
    double optimum;
    std::size_t requests;
    std::size_t answered_above;
};

//! Whether the objective learns the value above which a point is rejected: not at all (every value
//! exact), or from the shadow when the point is asked for.
enum class Answer { Exact, WhenAsked };

struct AnsweringRun {
    std::size_t n;
    std::function<double(const double*)> f;
    SimplexShadow shadow;
    Answer answer;
    std::size_t requests {0};
    std::size_t answered_above {0};
};

double answering(unsigned, const double* x, double*, void* data) {
    auto& run = *static_cast<AnsweringRun*>(data);
    ++run.requests;
    double value = run.f(x);
    const double above = run.answer == Answer::Exact ? -std::numeric_limits<double>::infinity() : run.shadow.indifferent_above(x);
    if (above > -std::numeric_limits<double>::infinity() && value > above) {
        // Any value above will do: far above, and unlike the point's own.
        value = above + 1e3 + double(run.requests);
        ++run.answered_above;
    }
    run.shadow.observe(x, value);
    return value;
}

Ending optimise(const ShadowCase& c, Answer answer) {
    const CaseBounds bounds(c);
    AnsweringRun run {c.n, c.f, bounds.shadow(c), answer};
    std::vector<double> x;
    double optimum = 0.0;
    run_case(c, bounds, answering, &run, x, optimum);
    return Ending {x, optimum, run.requests, run.answered_above};
}

// The points the shadow names as rejected above a value may be answered with any value above it:
// the optimiser takes the same steps and ends at the same point, bit for bit, in every kind of step.
TEST(SimplexShadow, RejectedPointsMayBeAnsweredWithAnyValueAbove) {
    std::size_t requests = 0;
    std::size_t answered_above = 0;
    for (const auto& c : shadow_cases()) {
        SCOPED_TRACE(c.name);
        const Ending exact = optimise(c, Answer::Exact);
        const Ending answered = optimise(c, Answer::WhenAsked);
        EXPECT_EQ(answered.x, exact.x);
        EXPECT_EQ(answered.optimum, exact.optimum);
        EXPECT_EQ(answered.requests, exact.requests);
        requests += answered.requests;
        answered_above += answered.answered_above;
    }
    EXPECT_GT(answered_above, requests / 8) << answered_above << " of " << requests;
}

// A method that asks for a point the shadow did not expect loses it for good: from then on no
// point is taken as rejected, not even the one it would have expected.
TEST(SimplexShadow, APointItDidNotExpectLosesItForGood) {
    const std::size_t n = 2;
    const std::vector<double> lower(n, -1.0), upper(n, 1.0);
    SimplexShadow shadow(n, lower.data(), upper.data(), 1e-9);
    const std::vector<std::vector<double>> simplex {{0.0, 0.0}, {0.1, 0.0}, {0.0, 0.1}};
    const std::vector<double> values {3.0, 2.0, 1.0};
    for (std::size_t k = 0; k < simplex.size(); ++k) {
        shadow.observe(simplex[k].data(), values[k]);
    }
    ASSERT_TRUE(shadow.following());
    // The worst point (0, 0) reflected through the others' centre is what it expects.
    const std::vector<double> reflection {0.1, 0.1};
    EXPECT_EQ(shadow.indifferent_above(reflection.data()), 3.0);
    const std::vector<double> stray {0.5, 0.5};
    EXPECT_EQ(shadow.indifferent_above(stray.data()), -std::numeric_limits<double>::infinity());
    shadow.observe(stray.data(), 0.0);
    EXPECT_FALSE(shadow.following());
    EXPECT_EQ(shadow.indifferent_above(reflection.data()), -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace orvalt::detail
