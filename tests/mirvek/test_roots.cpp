#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "orvalt/mirvek/roots.hpp"

using namespace orvalt::mirvek;

namespace {

template <std::size_t N>
std::vector<double> sorted(RootSet<N> roots) {
    roots.sort();
    return {roots.begin(), roots.end()};
}

void expect_roots(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance = 1e-12) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "root " << i;
    }
}

}  // namespace

TEST(Roots, QuarticCases) {
    struct Case {
        const char* name;
        double a, b, c, d;
        std::vector<double> roots;
    };
    const std::vector<Case> cases {
        // (x - 1)(x - 2)(x + 1)(x + 3) = x^4 + x^3 - 7x^2 - x + 6
        {"negative roots dropped", 1, -7, -1, 6, {1, 2}},
        {"biquadratic", 0, -5, 0, 4, {1, 2}},
        // x^2 (x^2 - 3x + 2)
        {"factor x squared", -3, 2, 0, 0, {0, 1, 2}},
        {"factor x squared, no further root", 3, 2, 0, 0, {0}},
        {"factor x", 0, 0, -8, 0, {0, 2}},
        // (x^2 + 1)(x^2 + 4)
        {"two complex pairs", 0, 5, 0, 4, {}},
        // (x - 1)^2 (x + 2)(x + 3) = x^4 + 3x^3 - 3x^2 - 7x + 6
        {"double root once", 3, -3, -7, 6, {1}},
        // (x - 0.5)(x - 1.5)(x - 2.5)(x - 3.5)
        {"four positive roots", -8, 21.5, -22, 6.5625, {0.5, 1.5, 2.5, 3.5}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        expect_roots(sorted(roots::solveQuartMonic(test.a, test.b, test.c, test.d)), test.roots, 1e-9);
    }
}

TEST(Roots, QuarticRandomFactors) {
    // Quartics built from known roots: every non-negative root comes back.
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int trial = 0; trial < 500; ++trial) {
        std::array<double, 4> r;
        for (double& x : r) {
            x = 10 * next() - 3;
        }
        const double a = -(r[0] + r[1] + r[2] + r[3]);
        const double b = r[0] * r[1] + r[0] * r[2] + r[0] * r[3] + r[1] * r[2] + r[1] * r[3] + r[2] * r[3];
        const double c = -(r[0] * r[1] * r[2] + r[0] * r[1] * r[3] + r[0] * r[2] * r[3] + r[1] * r[2] * r[3]);
        const double d = r[0] * r[1] * r[2] * r[3];
        std::vector<double> expected;
        for (double x : r) {
            if (x >= 0) {
                expected.push_back(x);
            }
        }
        std::sort(expected.begin(), expected.end());
        const auto found = sorted(roots::solveQuartMonic(a, b, c, d));
        for (double x : expected) {
            const bool present = std::any_of(found.begin(), found.end(),
                                             [&](double y) { return std::abs(x - y) < 1e-6 * std::max(1.0, x); });
            // Nearly coinciding roots may merge into one double root.
            const bool merged =
                std::any_of(r.begin(), r.end(), [&](double y) { return y != x && std::abs(y - x) < 1e-3; });
            EXPECT_TRUE(present || merged) << "trial " << trial << " root " << x;
        }
    }
}

TEST(Roots, CubicAndQuadratic) {
    expect_roots(sorted(solve_cubic(1, -6, 11, -6)), {1, 2, 3}, 1e-9);
    // d = 0: the root 0 plus the quadratic x^2 - 3x + 2.
    expect_roots(sorted(solve_cubic(1, -3, 2, 0)), {0, 1, 2});
    // a = 0: the quadratic 2x^2 - 8 only.
    expect_roots(sorted(solve_cubic(0, 2, 0, -8)), {2});
    // One real root: (x - 2)(x^2 + 1).
    expect_roots(sorted(solve_cubic(1, -2, 1, -2)), {2}, 1e-9);
    RootSet<3> linear;
    solve_quadratic(0.0, 2.0, -3.0, linear);
    expect_roots(sorted(linear), {1.5});
}

TEST(Roots, PolynomialInInterval) {
    // (x - 1)(x - 2)(x - 3)(x - 4)(x - 5): only the roots inside [1.5, 4.5].
    const std::array<double, 6> quintic {1, -15, 85, -225, 274, -120};
    expect_roots(sorted(roots_in_interval<5>(quintic, 1.5, 4.5)), {2, 3, 4}, 1e-10);
    // A sextic (x - 0.5)(x - 1)(x - 2)(x - 3)(x + 1)(x + 2) on [0, 10].
    std::vector<double> p {1};
    for (double root : {0.5, 1.0, 2.0, 3.0, -1.0, -2.0}) {
        std::vector<double> q(p.size() + 1, 0.0);
        for (std::size_t i = 0; i < p.size(); ++i) {
            q[i] += p[i];
            q[i + 1] -= root * p[i];
        }
        p = q;
    }
    std::array<double, 7> sextic;
    std::copy(p.begin(), p.end(), sextic.begin());
    expect_roots(sorted(roots_in_interval<6>(sextic, 0, 10)), {0.5, 1, 2, 3}, 1e-10);
}

TEST(Roots, QuinticTouchingRootAndValueAtUpperEnd) {
    // (x - 1)^2 (x - 3)(x + 1)(x + 2): the double root at 1 has no sign change and is found as a tangency.
    std::vector<double> p {1};
    for (double root : {1.0, 1.0, 3.0, -1.0, -2.0}) {
        std::vector<double> q(p.size() + 1, 0.0);
        for (std::size_t i = 0; i < p.size(); ++i) {
            q[i] += p[i];
            q[i + 1] -= root * p[i];
        }
        p = q;
    }
    std::array<double, 6> quintic;
    std::copy(p.begin(), p.end(), quintic.begin());
    const auto found = sorted(roots_in_interval<5>(quintic, 0, 2));
    ASSERT_EQ(found.size(), 1U);
    EXPECT_NEAR(found[0], 1.0, 1e-7);

    // x^5 - (1 + e) on [0.5, 1]: negative on the whole last piece, with the value -e at hi. hi is recorded
    // only when asked for, and only when e is below 2^-49.
    const double hi = 1.0;
    const std::array<double, 6> near {1, 0, 0, 0, 0, -(1 + 1e-15)};
    EXPECT_EQ(sorted(roots_in_interval<5>(near, 0.5, hi, true)), std::vector<double> {hi});
    EXPECT_TRUE(sorted(roots_in_interval<5>(near, 0.5, hi, false)).empty());
    const std::array<double, 6> farther {1, 0, 0, 0, 0, -(1 + 1e-14)};
    EXPECT_TRUE(sorted(roots_in_interval<5>(farther, 0.5, hi, true)).empty());
}
