#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlopt.h>

#include "../../planner/simplex_shadow.hpp"

namespace orvalt::detail {
namespace {

// What one run of the optimiser looked like from its objective, with a shadow following it.
struct ShadowRun {
    std::size_t n;
    std::function<double(const double*)> f;
    detail::SimplexShadow shadow;
    std::vector<std::vector<double>> foreseen {};
    std::size_t requests {0};
    std::size_t found_ahead {0};
};

double shadowed(unsigned, const double* x, double*, void* data) {
    auto& run = *static_cast<ShadowRun*>(data);
    ++run.requests;
    bool ahead = false;
    for (const auto& point : run.foreseen) {
        ahead = ahead || std::memcmp(point.data(), x, run.n * sizeof(double)) == 0;
    }
    if (ahead) {
        ++run.found_ahead;
    } else {
        run.shadow.upcoming(x, run.foreseen);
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
// foresee a good share of the points asked for.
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
        return SimplexShadow(c.n, lower.data(), upper.data(), 0.04, c.tolerance);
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
        EXPECT_GT(run.found_ahead, run.requests / 8) << run.found_ahead << " of " << run.requests;
    }
}

// Two shadows follow one run: one foresees every point, one only two. At a reflection whose three
// next steps are all foreseen by the first, the second must foresee the one that has followed
// reflections most often so far in this run, as the run itself showed; in the first simplex, the
// next point in order.
struct LimitedRun {
    std::size_t n;
    std::function<double(const double*)> f;
    SimplexShadow full;
    SimplexShadow limited;
    std::vector<std::vector<double>> reflection_steps {};
    std::size_t followed[3] {0, 0, 0};
    bool tracking {true};
    std::size_t requests {0};
    std::size_t checked {0};
    std::size_t followed_as_foreseen {0};
    std::vector<double> foreseen_next {};
};

double limited_objective(unsigned, const double* x, double*, void* data) {
    auto& run = *static_cast<LimitedRun*>(data);
    const std::vector<double> point(x, x + run.n);
    for (std::size_t k = 1; k < run.reflection_steps.size(); ++k) {
        if (run.reflection_steps[k] == point) {
            ++run.followed[k - 1];
            run.followed_as_foreseen += point == run.foreseen_next ? 1 : 0;
        }
    }
    run.reflection_steps.clear();
    std::vector<std::vector<double>> all;
    std::vector<std::vector<double>> two;
    run.full.upcoming(x, all);
    run.limited.upcoming(x, two, nullptr, 2);
    ++run.requests;
    if (all.size() > 1 && run.full.foresees_alternatives(x)) {
        EXPECT_EQ(two.size(), std::min<std::size_t>(all.size(), 2));
        EXPECT_TRUE(std::find(all.begin() + 1, all.end(), two[1]) != all.end());
        // A step cut at a bound may leave out a next step or meet another one, and with it
        // which step followed.
        run.tracking = run.tracking && all.size() == 4 && all[1] != all[2] && all[1] != all[3] && all[2] != all[3];
        if (run.tracking && two.size() == 2) {
            std::size_t chosen = 3;
            for (std::size_t k = 1; k < 4; ++k) {
                chosen = all[k] == two[1] ? k - 1 : chosen;
            }
            EXPECT_LT(chosen, 3u) << "a point that is not one of the reflection's next steps";
            if (chosen < 3) {
                EXPECT_EQ(run.followed[chosen], *std::max_element(run.followed, run.followed + 3));
            }
            run.reflection_steps = all;
            run.foreseen_next = two[1];
            ++run.checked;
        }
    } else {
        // The first simplex's next points in order, the first request's two of all n + 1; a
        // shrink's points, which the method asks for whatever their values, all of them.
        EXPECT_GE(two.size(), std::min<std::size_t>(all.size(), 2));
        EXPECT_TRUE(std::equal(two.begin(), two.end(), all.begin()));
        if (run.requests == 1) {
            EXPECT_EQ(all.size(), run.n + 1);
            EXPECT_EQ(two.size(), 2u);
        }
    }
    const double value = run.f(x);
    run.full.observe(x, value);
    run.limited.observe(x, value);
    return value;
}

TEST(SimplexShadow, WithFewerPointsAReflectionForeseesTheStepThatFollowedMostOften) {
    std::size_t checked = 0;
    std::size_t followed = 0;
    std::size_t followed_as_foreseen = 0;
    for (const auto& c : shadow_cases()) {
        SCOPED_TRACE(c.name);
        const CaseBounds bounds(c);
        LimitedRun run {c.n, c.f, bounds.shadow(c), bounds.shadow(c)};
        std::vector<double> x;
        double optimum = 0.0;
        run_case(c, bounds, limited_objective, &run, x, optimum);
        EXPECT_TRUE(run.limited.following());
        checked += run.checked;
        followed += run.followed[0] + run.followed[1] + run.followed[2];
        followed_as_foreseen += run.followed_as_foreseen;
    }
    EXPECT_GT(checked, 100u);
    // Far more often than one of three steps taken at random would be.
    EXPECT_GT(2 * followed_as_foreseen, followed) << followed_as_foreseen << " of " << followed;
}

// Once a reflection's value is known, a copy of the shadow that observed it names the one point
// foreseen with it that the optimiser asks for next, or none when it asks for another.
struct NamingRun {
    std::size_t n;
    std::function<double(const double*)> f;
    SimplexShadow shadow;
    std::vector<std::vector<double>> alternatives {};
    std::vector<double> named {};
    std::size_t requests {0};
    std::size_t checked {0};
    std::size_t named_count {0};
};

double naming_objective(unsigned, const double* x, double*, void* data) {
    auto& run = *static_cast<NamingRun*>(data);
    const std::vector<double> point(x, x + run.n);
    if (!run.alternatives.empty()) {
        const bool foreseen = std::find(run.alternatives.begin() + 1, run.alternatives.end(), point) !=
                              run.alternatives.end();
        EXPECT_EQ(foreseen ? point : std::vector<double> {}, run.named);
        ++run.checked;
    }
    run.alternatives.clear();
    run.named.clear();
    std::vector<std::vector<double>> foreseen;
    run.shadow.upcoming(x, foreseen);
    const bool alternatives = run.shadow.foresees_alternatives(x);
    if (run.requests++ == 0) {
        EXPECT_FALSE(alternatives) << "the first simplex's points all follow";
    }
    const double value = run.f(x);
    if (alternatives && foreseen.size() > 1) {
        SimplexShadow next = run.shadow;
        next.observe(x, value);
        for (std::size_t k = 1; k < foreseen.size(); ++k) {
            if (next.asks_next(foreseen[k].data())) {
                EXPECT_TRUE(run.named.empty() || run.named == foreseen[k]) << "two next points named";
                run.named = foreseen[k];
            }
        }
        run.named_count += run.named.empty() ? 0 : 1;
        run.alternatives = std::move(foreseen);
    }
    run.shadow.observe(x, value);
    return value;
}

TEST(SimplexShadow, AfterAReflectionItNamesTheOneNextStepTheOptimiserAsksFor) {
    std::size_t checked = 0;
    std::size_t named = 0;
    for (const auto& c : shadow_cases()) {
        SCOPED_TRACE(c.name);
        const CaseBounds bounds(c);
        NamingRun run {c.n, c.f, bounds.shadow(c)};
        std::vector<double> x;
        double optimum = 0.0;
        run_case(c, bounds, naming_objective, &run, x, optimum);
        EXPECT_TRUE(run.shadow.following());
        checked += run.checked;
        named += run.named_count;
    }
    EXPECT_GT(checked, 200u);
    // Both: reflections followed by one of their steps, and reflections kept as they are.
    EXPECT_GT(named, checked / 4);
    EXPECT_LT(named, checked);
}

// What a run of the optimiser ends with, when the objective answers a far-off value for the points
// the shadow names as rejected above a value, and the value itself for every other.
struct Ending {
    std::vector<double> x;
    double optimum;
    std::size_t requests;
    std::size_t answered_above;
};

//! How the objective learns the value above which a point is rejected: not at all (every value
//! exact), from the shadow when the point is asked for, or when it was foreseen, as the values
//! computed ahead are.
enum class Answer { Exact, WhenAsked, WhenForeseen };

struct AnsweringRun {
    std::size_t n;
    std::function<double(const double*)> f;
    SimplexShadow shadow;
    Answer answer;
    std::size_t requests {0};
    std::size_t answered_above {0};
    std::vector<std::vector<double>> foreseen {};
    std::vector<double> foreseen_above {};

    double rejected_above(const double* x) {
        if (answer == Answer::WhenAsked) {
            return shadow.indifferent_above(x);
        }
        for (std::size_t k = 0; k < foreseen.size(); ++k) {
            if (std::memcmp(foreseen[k].data(), x, n * sizeof(double)) == 0) {
                return foreseen_above[k];
            }
        }
        shadow.upcoming(x, foreseen, &foreseen_above);
        EXPECT_EQ(foreseen_above.size(), foreseen.size());
        return foreseen_above.front();
    }
};

double answering(unsigned, const double* x, double*, void* data) {
    auto& run = *static_cast<AnsweringRun*>(data);
    ++run.requests;
    double value = run.f(x);
    const double above = run.answer == Answer::Exact ? -std::numeric_limits<double>::infinity() : run.rejected_above(x);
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

// The points the shadow names as rejected above a value, when asked for or when foreseen, may be
// answered with any value above it: the optimiser takes the same steps and ends at the same point,
// bit for bit, in every kind of step.
TEST(SimplexShadow, RejectedPointsMayBeAnsweredWithAnyValueAbove) {
    for (const Answer answer : {Answer::WhenAsked, Answer::WhenForeseen}) {
        SCOPED_TRACE(answer == Answer::WhenAsked ? "when asked" : "when foreseen");
        std::size_t requests = 0;
        std::size_t answered_above = 0;
        for (const auto& c : shadow_cases()) {
            SCOPED_TRACE(c.name);
            const Ending exact = optimise(c, Answer::Exact);
            const Ending answered = optimise(c, answer);
            EXPECT_EQ(answered.x, exact.x);
            EXPECT_EQ(answered.optimum, exact.optimum);
            EXPECT_EQ(answered.requests, exact.requests);
            requests += answered.requests;
            answered_above += answered.answered_above;
        }
        EXPECT_GT(answered_above, requests / 8) << answered_above << " of " << requests;
    }
}

// A method that asks for a point the shadow did not expect loses it for good: from then on only
// the point asked for is foreseen, and nothing is taken for granted.
TEST(SimplexShadow, APointItDidNotExpectLosesItForGood) {
    const std::size_t n = 2;
    const std::vector<double> lower(n, -1.0), upper(n, 1.0);
    SimplexShadow shadow(n, lower.data(), upper.data(), 0.1, 1e-9);
    const std::vector<std::vector<double>> simplex {{0.0, 0.0}, {0.1, 0.0}, {0.0, 0.1}};
    const std::vector<double> values {3.0, 2.0, 1.0};
    for (std::size_t k = 0; k < simplex.size(); ++k) {
        shadow.observe(simplex[k].data(), values[k]);
    }
    ASSERT_TRUE(shadow.following());
    std::vector<std::vector<double>> foreseen;
    const std::vector<double> stray {0.5, 0.5};
    shadow.upcoming(stray.data(), foreseen);
    EXPECT_EQ(foreseen, std::vector<std::vector<double>> {stray});
    shadow.observe(stray.data(), 0.0);
    EXPECT_FALSE(shadow.following());
    // The worst point (0, 0) reflected through the others' centre is what it would have expected.
    const std::vector<double> reflection {0.1, 0.1};
    shadow.upcoming(reflection.data(), foreseen);
    EXPECT_EQ(foreseen.size(), 1u);
}

}  // namespace
}  // namespace orvalt::detail
