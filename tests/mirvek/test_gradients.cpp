/*
 * Checks the closed-form derivatives of a profile's duration against central differences. Random
 * boundary states are solved by PositionStep1, each resulting profile is handed to PositionStep3
 * for its gradient, and the same state, shifted slightly in one start or end value, is solved
 * again on both sides. A comparison counts only while the shifted solutions keep the shape of the
 * base profile. The first sweep takes its profiles from the full solver, the second from one case
 * in a forced direction. Two last tests pin fixed numbers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "orvalt/mirvek/steps.hpp"

using namespace orvalt::mirvek;

namespace {

// Plain doubles, so that a test can copy a State and shift a single member through a pointer.
struct State {
    double p0, v0, a0, pf, vf, af;
    double vMax, vMin, aMax, aMin, jMax;
};

// The sign of the shape parameter matters only for ACC0_ACC1, where it tells the two orientations
// apart. Values of 0.1 and -0.1 are different shapes there, but the same shape for another kind.
bool same_shape(const Profile& x, const Profile& y) {
    return x.limits == y.limits && x.direction == y.direction
           && ((x.shape_parameter < 0) == (y.shape_parameter < 0) || x.limits != ReachedLimits::ACC0_ACC1);
}

//! The valid minimum-time profiles between the states (the fastest and those at the ends of blocked
//! intervals), or false when there is none.
bool candidates(const State& s, std::vector<Profile>& result) {
    Profile input;
    input.p[0] = s.p0;
    input.v[0] = s.v0;
    input.a[0] = s.a0;
    input.pf = s.pf;
    input.vf = s.vf;
    input.af = s.af;
    PositionStep1 step(s.p0, s.v0, s.a0, s.pf, s.vf, s.af, s.vMax, s.vMin, s.aMax, s.aMin, s.jMax);
    Block block;
    if (!step.get_profile(input, block)) {
        return false;
    }
    // Cleared only after the solver succeeded, so on false the caller's vector keeps its old
    // content. On success it holds one to three profiles, the fastest first.
    result.clear();
    result.push_back(block.p_min);
    if (block.a) {
        result.push_back(block.a->profile);
    }
    if (block.b) {
        result.push_back(block.b->profile);
    }
    return true;
}

//! The profile of the same shape as reference among the candidates, the one of closest duration.
bool matching(const State& s, const Profile& reference, Profile& result) {
    std::vector<Profile> found;
    if (!candidates(s, found)) {
        return false;
    }
    bool any = false;
    // The result doubles as the best match so far. Testing any first keeps the stale content of
    // result out of the comparison. With durations 2.0 and 3.5 and a reference of 3.4999, 2.0 is
    // taken first and then replaced by 3.5.
    for (const Profile& profile : found) {
        if (same_shape(profile, reference)
            && (!any
                || std::abs(profile.t_sum[6] - reference.t_sum[6]) < std::abs(result.t_sum[6] - reference.t_sum[6]))) {
            result = profile;
            any = true;
        }
    }
    // A shift of 1e-6 moves the duration by about the derivative times 1e-6, so a gap of 1e-3
    // would need a derivative near 1000. A larger gap is taken as a different solution.
    return any && std::abs(result.t_sum[6] - reference.t_sum[6]) < 1e-3;
}

// The number of the enumerator is the index, so the names must stay in the order of ReachedLimits.
const char* kind_name(ReachedLimits kind) {
    static constexpr std::array names {"ACC0_ACC1_VEL", "VEL",      "ACC0",     "ACC1",
                                       "ACC0_ACC1",     "ACC0_VEL", "ACC1_VEL", "NONE"};
    return names[static_cast<std::size_t>(kind)];
}

//! A random pair of states within the limits whose acceleration can be ramped to zero inside the
//! velocity band.
State random_state(std::mt19937_64& engine) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * unit(engine); };
    State s {};
    // Drawn evenly in the exponent, which gives magnitudes from about 0.32 to 3.2. The upper and
    // lower limits are drawn separately, so the bands are usually not symmetric.
    s.vMax = std::pow(10.0, uniform(-0.5, 0.5));
    s.vMin = -std::pow(10.0, uniform(-0.5, 0.5));
    s.aMax = std::pow(10.0, uniform(-0.5, 0.5));
    s.aMin = -std::pow(10.0, uniform(-0.5, 0.5));
    s.jMax = std::pow(10.0, uniform(-0.5, 0.5));
    auto state = [&](double& v, double& a) {
        // Ramping a to zero at jMax changes the velocity by a * a / (2 * jMax). At a = reach that
        // is 0.4 of the velocity band, so lo stays below hi. For jMax 2 and a band of 4, reach is
        // 2.53 and the ramp 1.6.
        const double reach = std::sqrt(0.8 * s.jMax * (s.vMax - s.vMin));
        a = uniform(std::max(s.aMin, -reach), std::min(s.aMax, reach)) * 0.9;
        const double ramp = a * a / (2 * s.jMax);
        const double hi = (a < 0) ? s.vMax - ramp : s.vMax;
        const double lo = (a > 0) ? s.vMin + ramp : s.vMin;
        v = uniform(lo, hi) * 0.95;
        // About one state in five gets an acceleration of exactly zero, which the continuous draw
        // would hardly ever hit.
        if (unit(engine) < 0.2) {
            a = 0.0;
            v = uniform(s.vMin, s.vMax) * 0.95;
        }
    };
    // The draws share one engine, so adding or reordering one changes all later states and with
    // them the counts the tests demand.
    state(s.v0, s.a0);
    state(s.vf, s.af);
    s.p0 = uniform(-1, 1);
    // Distances run from 0.01 to 10, evenly in the exponent, so short moves that reach few limits
    // come up as well as long ones.
    s.pf = s.p0 + std::pow(10.0, uniform(-2, 1)) * (unit(engine) < 0.5 ? 1 : -1);
    return s;
}

}  // namespace

// Every closed-form derivative agrees with central differences of the fastest profile's duration, for all
// reached-limits kinds and both directions of motion.
TEST(DurationGradients, AgreeWithFiniteDifferences) {
    std::mt19937_64 engine(7);
    std::array<std::array<int, 2>, 8> checked {};
    std::array<std::array<int, 2>, 8> wrong {};
    std::string first_failures;
    // A compromise: the error of a central difference shrinks with the square of delta, while
    // errors in the durations are divided by 2 * delta. An error of 1e-12 there becomes 5e-7 in
    // the derivative.
    const double delta = 1e-6;
    for (int i = 0; i < 40000; ++i) {
        const State s = random_state(engine);
        std::vector<Profile> found;
        if (!candidates(s, found)) {
            continue;
        }
        for (const Profile& base : found) {
            const PositionStep3 step(s.p0, s.v0, s.a0, s.pf, s.vf, s.af, s.vMax, s.vMin, s.aMax, s.aMin, s.jMax);
            const DurationGradient g = step.get_gradient(base);
            const std::array<double, 4> analytic {g.dt_dv0, g.dt_dvf, g.dt_da0, g.dt_daf};
            // Checked before the shape comparison, so it also covers profiles that are dropped
            // below.
            EXPECT_TRUE(g.start_factor >= 1e-4 && g.start_factor <= 1.0) << g.start_factor;
            EXPECT_TRUE(g.end_factor >= 1e-4 && g.end_factor <= 1.0) << g.end_factor;
            bool all_same_shape = true;
            bool bad = false;
            std::string detail;
            for (std::size_t k = 0; k < 4 && all_same_shape; ++k) {
                State plus = s;
                State minus = s;
                // Same order as analytic, because k indexes both. In the messages d0 is v0, d1 is
                // vf, d2 is a0 and d3 is af.
                double* field_plus[] {&plus.v0, &plus.vf, &plus.a0, &plus.af};
                double* field_minus[] {&minus.v0, &minus.vf, &minus.a0, &minus.af};
                *field_plus[k] += delta;
                *field_minus[k] -= delta;
                Profile up, down;
                // Across a change of shape the duration need not be smooth, so a difference taken
                // there says nothing about the formula. One missing neighbour drops the whole
                // profile, including mismatches already noted.
                if (!matching(plus, base, up) || !matching(minus, base, down)) {
                    all_same_shape = false;
                    break;
                }
                const double numeric = (up.t_sum[6] - down.t_sum[6]) / (2 * delta);
                const double tolerance = 1e-4 * std::max(1.0, std::abs(numeric));
                // Written as a negated less-than so that a NaN counts as wrong. The tolerance is
                // absolute up to a derivative of 1 and relative above: 50 allows 5e-3, 0.2 allows
                // 1e-4.
                if (!(std::abs(numeric - analytic[k]) < tolerance)) {
                    bad = true;
                    detail += " d" + std::to_string(k) + " numeric " + std::to_string(numeric) + " analytic "
                              + std::to_string(analytic[k]);
                }
            }
            if (!all_same_shape) {
                continue;
            }

            const auto kind = static_cast<std::size_t>(base.limits);
            const auto dir = static_cast<std::size_t>(base.direction);
            ++checked[kind][dir];
            if (bad) {
                ++wrong[kind][dir];
                // Limits the text only; the counts in wrong go on.
                if (first_failures.size() < 3000) {
                    first_failures += std::string(kind_name(base.limits)) + (dir ? " DOWN" : " UP")
                                      + " h=" + std::to_string(base.shape_parameter) + detail + "\n";
                }
            }
        }
    }
    for (std::size_t kind = 0; kind < 8; ++kind) {
        for (std::size_t dir = 0; dir < 2; ++dir) {
            // Without a minimum count, a kind that never turned up would pass unnoticed.
            EXPECT_GE(checked[kind][dir], 20) << kind_name(static_cast<ReachedLimits>(kind)) << " dir " << dir;
            EXPECT_EQ(wrong[kind][dir], 0)
                << kind_name(static_cast<ReachedLimits>(kind)) << " dir " << dir << " of " << checked[kind][dir];
        }
    }
    EXPECT_TRUE(first_failures.empty()) << first_failures;
}

namespace {

//! Both candidates of the shape that reaches both acceleration limits, built in one direction: the one whose
//! shape parameter has the given sign, or false.
bool acc0_acc1_candidate(const State& s, bool direct, bool negative_shape, Profile& result) {
    PositionStep1 step(s.p0, s.v0, s.a0, s.pf, s.vf, s.af, s.vMax, s.vMin, s.aMax, s.aMin, s.jMax);
    // The case is called directly here, so the boundary values have to be put into the first slot
    // by hand before the call.
    Profile& first = step.valid_profiles[0];
    first.p[0] = s.p0;
    first.v[0] = s.v0;
    first.a[0] = s.a0;
    first.pf = s.pf;
    first.vf = s.vf;
    first.af = s.af;
    if (direct) {
        step.time_acc0_acc1(s.vMax, s.vMin, s.aMax, s.aMin, s.jMax, false);
    } else {
        // Moving down uses the same formulas with the upper and lower limits swapped and the jerk
        // negated.
        step.time_acc0_acc1(s.vMin, s.vMax, s.aMin, s.aMax, -s.jMax, false);
    }
    for (std::size_t i = 0; i < step.found(); ++i) {
        if ((step.valid_profiles[i].shape_parameter < 0) == negative_shape) {
            result = step.valid_profiles[i];
            return true;
        }
    }
    return false;
}

}  // namespace

// The profile that reaches both acceleration limits comes in two orientations, told apart by the sign of its
// shape parameter; the gradient must follow both (the longer one is what a blocked interval ends with).
TEST(DurationGradients, BothOrientationsOfAccelerationLimitedProfiles) {
    std::mt19937_64 engine(11);
    std::array<int, 4> checked {};
    std::string failures;
    const double delta = 1e-6;
    // Stops early once enough failures are collected; the counts checked at the end may then fall
    // short too.
    for (int i = 0; i < 200000 && failures.size() < 2000; ++i) {
        const State s = random_state(engine);
        // Variants 0 and 1 move up, 2 and 3 move down; the odd ones take the negative shape
        // parameter.
        for (int variant = 0; variant < 4; ++variant) {
            const bool direct = variant < 2;
            const bool negative_shape = variant % 2 == 1;
            Profile base;
            if (!acc0_acc1_candidate(s, direct, negative_shape, base)) {
                continue;
            }
            const PositionStep3 step(s.p0, s.v0, s.a0, s.pf, s.vf, s.af, s.vMax, s.vMin, s.aMax, s.aMin, s.jMax);
            const DurationGradient g = step.get_gradient(base);
            const std::array<double, 4> analytic {g.dt_dv0, g.dt_dvf, g.dt_da0, g.dt_daf};
            bool complete = true;
            std::string detail;
            for (std::size_t k = 0; k < 4 && complete; ++k) {
                State plus = s;
                State minus = s;
                double* field_plus[] {&plus.v0, &plus.vf, &plus.a0, &plus.af};
                double* field_minus[] {&minus.v0, &minus.vf, &minus.a0, &minus.af};
                *field_plus[k] += delta;
                *field_minus[k] -= delta;
                Profile up, down;
                // Direction and sign already select the same branch on both sides, so durations
                // are not compared as in matching.
                if (!acc0_acc1_candidate(plus, direct, negative_shape, up)
                    || !acc0_acc1_candidate(minus, direct, negative_shape, down)) {
                    complete = false;
                    break;
                }
                const double numeric = (up.t_sum[6] - down.t_sum[6]) / (2 * delta);
                if (!(std::abs(numeric - analytic[k]) < 1e-4 * std::max(1.0, std::abs(numeric)))) {
                    detail += " d" + std::to_string(k) + " numeric " + std::to_string(numeric) + " analytic "
                              + std::to_string(analytic[k]);
                }
            }
            if (!complete) {
                continue;
            }
            ++checked[variant];
            if (!detail.empty()) {
                failures +=
                    std::string(direct ? "UP" : "DOWN") + " h=" + std::to_string(base.shape_parameter) + detail + "\n";
            }
        }
    }
    for (int variant = 0; variant < 4; ++variant) {
        EXPECT_GE(checked[variant], 20) << "direction " << (variant < 2 ? "UP" : "DOWN") << " shape "
                                        << (variant % 2 ? "negative" : "positive");
    }
    EXPECT_TRUE(failures.empty()) << failures;
}

// The end derivatives of a profile that reaches the acceleration limit only at the start are those of its end
// ramp without plateau: numeric differentiation of its duration gives -0.7294 and 0.4844 here, in both
// directions of motion (mirrored).
TEST(DurationGradients, AccelerationLimitedStartWithFreeEnd) {
    const PositionStep3 up(0.0, 0.0, 0.0, 8.0, 0.5, 0.3, 2.0, -2.0, 1.0, -1.0, 2.0);
    const DurationGradient g = up.time_acc0_vel_grad(2.0, -2.0, 1.0, -1.0, 2.0);
    EXPECT_NEAR(g.dt_dvf, -0.7294, 1e-4);
    EXPECT_NEAR(g.dt_daf, 0.4844, 1e-4);
    // With all states negated the duration is the same, but its derivative is taken along the
    // opposite axis, so -0.7294 turns into 0.7294. The limits passed to the call are swapped to
    // match.
    const PositionStep3 down(0.0, 0.0, 0.0, -8.0, -0.5, -0.3, 2.0, -2.0, 1.0, -1.0, 2.0);
    const DurationGradient gm = down.time_acc0_vel_grad(-2.0, 2.0, -1.0, 1.0, -2.0);
    EXPECT_NEAR(gm.dt_dvf, 0.7294, 1e-4);
    EXPECT_NEAR(gm.dt_daf, -0.4844, 1e-4);
}

// Start and target coincide, so there is no motion to differentiate, and the test pins finite
// values for that case. Exact comparison works because 0, 0.5 and 1 have exact binary
// representations.
TEST(DurationGradients, DegenerateNoneProfileHasFixedGradient) {
    const PositionStep3 step(0, 0, 0, 0, 0, 0, 1, -1, 1, -1, 2);
    const DurationGradient g = step.time_none_grad(0.0, 1, -1, 1, -1, 2);
    EXPECT_EQ(g.dt_dv0, 0.0);
    EXPECT_EQ(g.dt_dvf, 0.0);
    EXPECT_EQ(g.dt_da0, -0.5);
    EXPECT_EQ(g.dt_daf, 0.5);
    EXPECT_EQ(g.start_factor, 1.0);
    EXPECT_EQ(g.end_factor, 1.0);
}
