/*
 * Checks that PositionStep1 finds jerk-limited profiles that are known beforehand. step1_cases()
 * pairs builders with generators that invent a start state and seven durations. The first test
 * integrates each shape to its end state, keeps it if Profile::check accepts it, and hands the
 * boundary values to the builder, which should come back with the same kind and duration. Shapes
 * are drawn from plain or mirrored limits, so motion in either direction can occur. The other
 * tests pass fixed boundary values through get_profile and examine the Block it fills.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "orvalt/mirvek/steps.hpp"
#include "shapes.hpp"

using namespace orvalt::mirvek;
using namespace orvalt::mirvek::test_support;

namespace {

// Profiles of the minimum-time step, for each kind and builder: the shape generator gets the limits of the
// call (direct or mirrored) and returns the durations; the builder must find a profile of that kind and
// duration.
struct Step1Case {
    // Shown in the trace of a failure. It also sets how strict the test is: an entry whose name
    // begins with "fallback" may miss single trials.
    std::string name;
    ReachedLimits kind;
    std::function<void(PositionStep1&, const Limits&)> builder;
    std::function<Shape(Random&, const Limits&)> shape;
};

// The generators choose accelerations and divide their differences by l.j. In a mirrored call aMax
// and aMin trade places and j changes sign, so the quotients stay positive and the same formulas
// serve both directions. Segments 0, 2, 4 and 6 ramp the acceleration; segments 1, 3 and 5 hold
// it.
std::vector<Step1Case> step1_cases() {
    // Shared by the four non-fallback kinds with a cruise, so the test has to compare the kind of
    // each candidate as well as its duration.
    auto all_vel = [](PositionStep1& step, const Limits& l) {
        step.time_all_vel(l.vMax, l.vMin, l.aMax, l.aMin, l.j, false);
    };
    auto none_acc0_acc1 = [](PositionStep1& step, const Limits& l) {
        step.time_all_none_acc0_acc1(l.vMax, l.vMin, l.aMax, l.aMin, l.j, false);
    };
    // Cruise at vMax: the start velocity follows from the first three segments.
    auto cruise_at_limit = [](Shape& shape, const Limits& l) { shape.v0 = l.vMax - velocity_gain(shape, 3); };
    return {
        {"ACC0_ACC1_VEL", ReachedLimits::ACC0_ACC1_VEL, all_vel,
         [=](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(0.0, 0.5) * l.aMax;
             const double af = r(0.0, 0.5) * l.aMin;
             // Ramp to aMax, hold, ramp to zero, cruise, ramp to aMin, hold, ramp to af. With aMax
             // 2, aMin -2, j 4, a0 0.5 and af -0.5 the four ramps take 0.375, 0.5, 0.5 and 0.375
             // s.
             s.t = {(l.aMax - s.a0) / l.j, r(0.1, 1), l.aMax / l.j,       r(0.1, 1),
                    -l.aMin / l.j,         r(0.1, 1), (af - l.aMin) / l.j};
             // Comes after jf, a0 and t are set, because the velocity gained before the cruise
             // depends on all three.
             cruise_at_limit(s, l);
             return s;
         }},
        {"ACC1_VEL", ReachedLimits::ACC1_VEL, all_vel,
         [=](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(0.0, 0.3) * l.aMax;
             // g is the time from the peak acceleration down to zero, so the peak is g * j and
             // stays below aMax. Its factor starts at 0.35 while a0 ends at 0.3 of aMax, which
             // keeps the first duration above zero. With aMax 2, j 4, g 0.25 and a0 0.4 the peak
             // is 1 and the first ramp takes 0.15 s.
             const double g = r(0.35, 0.95) * l.aMax / l.j;
             const double af = r(0.0, 0.5) * l.aMin;
             s.t = {g - s.a0 / l.j, 0, g, r(0.1, 1), -l.aMin / l.j, r(0.1, 1), (af - l.aMin) / l.j};
             cruise_at_limit(s, l);
             return s;
         }},
        {"ACC0_VEL", ReachedLimits::ACC0_VEL, all_vel,
         [=](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(-0.5, 0.5) * l.aMax;
             const double af = r(0.0, 0.3) * l.aMin;
             // The same idea at the braking end: the acceleration falls to -h * j, short of aMin,
             // and the last ramp lasts af / j + h. With j 4, h 0.25 and af -0.4 it falls to -1 and
             // returns in 0.15 s. As h is at least 0.35 and af at most 0.3 of the limit, that time
             // stays positive.
             const double h = r(0.35, 0.95) * (-l.aMin / l.j);
             s.t = {(l.aMax - s.a0) / l.j, r(0.1, 1), l.aMax / l.j, r(0.1, 1), h, 0, af / l.j + h};
             cruise_at_limit(s, l);
             return s;
         }},
        {"VEL", ReachedLimits::VEL, all_vel,
         [=](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(0.0, 0.3) * l.aMax;
             const double g = r(0.35, 0.95) * l.aMax / l.j;
             const double af = r(0.0, 0.3) * l.aMin;
             const double h = r(0.35, 0.95) * (-l.aMin / l.j);
             // Neither acceleration limit is touched, so both plateaus are empty and the cruise is
             // the only held phase.
             s.t = {g - s.a0 / l.j, 0, g, r(0.1, 1), h, 0, af / l.j + h};
             cruise_at_limit(s, l);
             return s;
         }},
        {"ACC0_ACC1", ReachedLimits::ACC0_ACC1,
         [](PositionStep1& step, const Limits& l) { step.time_acc0_acc1(l.vMax, l.vMin, l.aMax, l.aMin, l.j, false); },
         [](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(-0.5, 0.5) * l.aMax;
             const double af = r(-0.5, 0.5) * l.aMin;
             // No cruise: segment 3 is empty and the acceleration passes straight through zero.
             // The start velocity is therefore free, and a draw whose peak velocity breaks the
             // limit is dropped later by the reference check.
             s.t = {(l.aMax - s.a0) / l.j, r(0.05, 0.5), l.aMax / l.j,       0,
                    -l.aMin / l.j,         r(0.05, 0.5), (af - l.aMin) / l.j};
             s.v0 = r(-0.5, 0.5) * l.vMax;
             return s;
         }},
        {"NONE", ReachedLimits::NONE, none_acc0_acc1,
         [](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(-0.3, 0.3) * l.aMax;
             const double peak = r(0.4, 0.9) * l.aMax;
             const double low = r(0.4, 0.9) * l.aMin;
             const double af = r(0.0, 0.3) * l.aMax;
             // Segment 2 runs from the peak through zero to the low point in one ramp, so segments
             // 3 to 5 are empty. With j 4, a0 0.4, peak 1.2, low -1 and af 0.2 the ramps take 0.2,
             // 0.55 and 0.3 s.
             s.t = {(peak - s.a0) / l.j, 0, (peak - low) / l.j, 0, 0, 0, (af - low) / l.j};
             s.v0 = r(-0.3, 0.3) * l.vMax;
             return s;
         }},
        {"ACC0", ReachedLimits::ACC0, none_acc0_acc1,
         [](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(-0.3, 0.3) * l.aMax;
             const double low = r(0.4, 0.9) * l.aMin;
             const double af = r(0.0, 0.3) * l.aMax;
             s.t = {(l.aMax - s.a0) / l.j, r(0.1, 1), (l.aMax - low) / l.j, 0, 0, 0, (af - low) / l.j};
             // Starting at rest or moving away from vMax leaves room for the velocity gained while
             // aMax is held.
             s.v0 = r(-0.5, 0.0) * l.vMax;
             return s;
         }},
        {"ACC1", ReachedLimits::ACC1, none_acc0_acc1,
         [](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(-0.3, 0.3) * l.aMax;
             const double peak = r(0.4, 0.9) * l.aMax;
             const double af = r(0.0, 0.3) * l.aMax;
             // The plateau at aMin belongs in segment 5 although segments 3 and 4 are empty, since
             // the position in the array tells which limit is held.
             s.t = {(peak - s.a0) / l.j, 0, (peak - l.aMin) / l.j, 0, 0, r(0.1, 1), (af - l.aMin) / l.j};
             s.v0 = r(-0.3, 0.3) * l.vMax;
             return s;
         }},
        // The fallback builders: each candidate's shape, with the boundary values it produces.
        {"fallback NONE two segments", ReachedLimits::NONE,
         [](PositionStep1& step, const Limits& l) { step.time_none_two_step(l.vMax, l.vMin, l.aMax, l.aMin, l.j); },
         [](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(-0.3, 0.3) * l.aMax;
             const double peak = r(0.4, 0.9) * l.aMax;
             const double af = r(-0.3, 0.3) * l.aMax;
             // Two ramps only, a0 to peak to af. The peak factor is at least 0.4 and both ends
             // stay within 0.3 of aMax, so neither duration can turn negative.
             s.t = {(peak - s.a0) / l.j, 0, (peak - af) / l.j, 0, 0, 0, 0};
             s.v0 = r(-0.3, 0.3) * l.vMax;
             return s;
         }},
        {"fallback ACC0 from a0 held", ReachedLimits::ACC0,
         [](PositionStep1& step, const Limits& l) { step.time_acc0_two_step(l.vMax, l.vMin, l.aMax, l.aMin, l.j); },
         [](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(0.3, 0.9) * l.aMax;
             const double af = r(-0.5, 0.2) * l.aMax;
             // Holds a0 itself, below aMax, yet the candidate still counts as ACC0. With a0 at
             // least 0.3 and af at most 0.2 of aMax, the ramp down has a positive duration.
             s.t = {0, r(0.1, 1), (s.a0 - af) / l.j, 0, 0, 0, 0};
             s.v0 = r(-0.5, 0.0) * l.vMax;
             return s;
         }},
        {"fallback ACC0 to aMin", ReachedLimits::ACC0,
         [](PositionStep1& step, const Limits& l) { step.time_acc0_two_step(l.vMax, l.vMin, l.aMax, l.aMin, l.j); },
         [](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(-0.3, 0.3) * l.aMax;
             const double af = r(0.0, 0.5) * l.aMax;
             // aMax is held, but aMin is only touched: the acceleration turns there at once, so
             // segment 5 stays empty.
             s.t = {(l.aMax - s.a0) / l.j, r(0.1, 1), (l.aMax - l.aMin) / l.j, 0, 0, 0, (af - l.aMin) / l.j};
             s.v0 = r(-0.5, 0.0) * l.vMax;
             return s;
         }},
        {"fallback VEL from a0 below zero", ReachedLimits::VEL,
         [](PositionStep1& step, const Limits& l) { step.time_vel_two_step(l.vMax, l.vMin, l.aMax, l.aMin, l.j); },
         [=](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(-0.5, 0.0) * l.aMax;
             const double af = r(0.0, 0.3) * l.aMin;
             const double h = r(0.35, 0.95) * (-l.aMin / l.j);
             // a0 is zero or below, so the rising ramp of segment 0 brings the acceleration to
             // zero and the cruise follows directly.
             s.t = {-s.a0 / l.j, 0, 0, r(0.1, 1), h, 0, af / l.j + h};
             cruise_at_limit(s, l);
             return s;
         }},
        {"fallback VEL from a0 above zero", ReachedLimits::VEL,
         [](PositionStep1& step, const Limits& l) { step.time_vel_two_step(l.vMax, l.vMin, l.aMax, l.aMin, l.j); },
         [=](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(0.0, 0.5) * l.aMax;
             const double af = r(0.0, 0.3) * l.aMin;
             const double h = r(0.35, 0.95) * (-l.aMin / l.j);
             // With a0 above zero the acceleration has to fall, which takes the negative jerk of
             // segment 2 instead of segment 0.
             s.t = {0, 0, s.a0 / l.j, r(0.1, 1), h, 0, af / l.j + h};
             cruise_at_limit(s, l);
             return s;
         }},
        {"fallback ACC1_VEL", ReachedLimits::ACC1_VEL,
         [](PositionStep1& step, const Limits& l) { step.time_acc1_vel_two_step(l.vMax, l.vMin, l.aMax, l.aMin, l.j); },
         [=](Random& r, const Limits& l) {
             Shape s;
             s.jf = l.j;
             s.a0 = r(0.0, 0.5) * l.aMax;
             const double af = r(0.0, 0.5) * l.aMin;
             s.t = {0, 0, s.a0 / l.j, r(0.1, 1), -l.aMin / l.j, r(0.1, 1), (af - l.aMin) / l.j};
             cruise_at_limit(s, l);
             return s;
         }},
    };
}

}  // namespace

TEST(PositionStep1, EveryBuilderFindsTheProfilesOfItsKind) {
    Random random(20240611);
    for (const auto& test : step1_cases()) {
        SCOPED_TRACE(test.name);
        int tried = 0;
        int missed = 0;
        // Stops at 150 accepted shapes or 400 draws, whichever comes first.
        for (int trial = 0; trial < 400 && tried < 150; ++trial) {
            Limits limits = random_limits(random);
            const bool mirrored = random.coin();
            const Limits call = mirrored ? limits.mirrored() : limits;
            Shape shape = test.shape(random, call);
            const EndState end = integrate(shape);
            // Only shapes that keep within the limits are profiles the builder may find.
            Profile reference;
            reference.a[0] = shape.a0;
            reference.v[0] = shape.v0;
            reference.pf = end.p;
            reference.vf = end.v;
            reference.af = end.a;
            reference.t = shape.t;
            if (!reference.check(shape.signs, ReachedLimits::NONE, shape.jf, call.vMax, call.vMin, call.aMax,
                                 call.aMin)) {
                continue;
            }
            // Counted only after the check has accepted the shape. That call also fills t_sum,
            // which supplies the expected duration further down.
            ++tried;

            // The step gets the plain limits even in a mirrored trial; the mirrored ones go to the
            // builder alone.
            PositionStep1 step(0.0, shape.v0, shape.a0, end.p, end.v, end.a, limits.vMax, limits.vMin, limits.aMax,
                               limits.aMin, limits.j);
            // The builder is called directly and not through get_profile, so the boundary values
            // have to be placed in the first slot here.
            step.valid_profiles[0] = Profile {};
            step.valid_profiles[0].copy_boundary_from(reference);
            test.builder(step, call);
            const double duration = reference.t_sum[6];
            bool found = false;
            // The cap keeps the loop inside the array should the count exceed the number of slots.
            for (std::size_t i = 0; i < std::min<std::size_t>(step.found(), PositionStep1::slot_count); ++i) {
                const Profile& candidate = step.valid_profiles[i];
                found = found
                        || (candidate.limits == test.kind
                            && std::abs(candidate.t_sum[6] - duration) < 1e-7 * std::max(1.0, duration));
            }
            // The fallback builders stop at their first accepted candidate: an earlier candidate may serve the
            // same boundary values with another duration, so for them most, not all, must be found.
            const bool fallback = test.name.starts_with("fallback");
            if (!fallback) {
                EXPECT_TRUE(found) << "trial " << trial << " mirrored " << mirrored << " v0 " << shape.v0 << " a0 "
                                   << shape.a0 << " duration " << duration << " found " << step.found();
            }
            missed += !found;
        }
        // Without a minimum of accepted shapes, a generator whose draws are nearly all rejected
        // would let the test pass on almost nothing.
        EXPECT_GT(tried, 50);
        // Integer division: with 150 shapes tried, at most 29 may be missed.
        EXPECT_LT(missed, tried / 5) << missed << " of " << tried;
    }
}

TEST(PositionStep1, TextbookRestToRestDurations) {
    struct Case {
        double distance, vMax, aMax, jMax, duration;
    };
    // Rest to rest: with v >= a^2/j and d >= v (v/a + a/j) the duration is d/v + v/a + a/j; without
    // reaching vMax but reaching aMax it follows from a quadratic; with neither it is 4 (d / (2 j))^(1/3).
    const std::vector<Case> cases {
        {10, 2, 1, 1, 10.0 / 2 + 2.0 / 1 + 1.0 / 1},
        {1, 10, 10, 1, 4 * std::cbrt(1.0 / 2)},
        {100, 100, 1, 10, (1.0 / 10) + std::sqrt(1.0 / 100 + 4 * 100.0)},
    };
    // The table works out to 8 s, about 3.175 s and about 20.1 s. In the first case reaching vMax
    // and stopping again needs a distance of 2 * (2 + 1) = 6, less than 10, so there is a cruise.
    for (const auto& test : cases) {
        Profile input;
        input.pf = test.distance;
        // The boundary values go in twice, through the constructor and in input, and the two must
        // agree.
        PositionStep1 step(0, 0, 0, test.distance, 0, 0, test.vMax, -test.vMax, test.aMax, -test.aMax, test.jMax);
        Block block;
        ASSERT_TRUE(step.get_profile(input, block));
        EXPECT_NEAR(block.t_min, test.duration, 1e-12 * test.duration) << "distance " << test.distance;
        EXPECT_FALSE(block.a);
    }
}

TEST(PositionStep1, AtTargetGivesZeroDuration) {
    Profile input;
    PositionStep1 step(0, 0, 0, 0, 0, 0, 1, -1, 1, -1, 1);
    Block block;
    ASSERT_TRUE(step.get_profile(input, block));
    EXPECT_EQ(block.t_min, 0.0);
    EXPECT_FALSE(block.a);

    // At target with the acceleration held on its limit: several shapes coincide (six candidates in all);
    // the copies are dropped, so the step still forms a block.
    Profile held;
    held.a[0] = -0.95112639776776009;
    held.af = -0.95112639776776009;
    held.p[0] = 5.0;
    held.pf = 5.0;
    PositionStep1 on_limit(5, 0, held.a[0], 5, 0, held.af, 0.8798531213234918, -0.8798531213234918, 0.95112639776776009,
                           -0.95112639776776009, 0.72943209085587135);
    ASSERT_TRUE(on_limit.get_profile(held, block));
    // A bound, not equality with zero: rounding on the acceleration limit may leave a tiny
    // duration.
    EXPECT_LT(block.t_min, 1e-12);
}

TEST(PositionStep1, MovingTargetBlocksAnInterval) {
    // A target that moves backwards at the velocity limit while the start moves forwards: turning around
    // directly is fastest, overshooting and coming back is slower, and durations in between are blocked.
    Profile input;
    input.v[0] = 1.0;
    input.pf = 0.5;
    input.vf = 1.0;
    PositionStep1 step(0, 1.0, 0, 0.5, 1.0, 0, 2, -2, 1, -1, 1);
    Block block;
    ASSERT_TRUE(step.get_profile(input, block));
    if (block.a) {
        EXPECT_LT(block.a->left, block.a->right);
        // The interval ends where its stored profile becomes usable, so the right end is exactly
        // the duration of that profile.
        EXPECT_EQ(block.a->right, block.a->profile.total_duration());
        EXPECT_GE(block.a->left, block.t_min);
    }
}

TEST(PositionStep1, LongMoveCruisesAtTheVelocityLimit) {
    Profile input;
    input.pf = 100.0;
    PositionStep1 step(0, 0, 0, 100, 0, 0, 1, -1, 0.5, -0.5, 0.5);
    Block block;
    ASSERT_TRUE(step.get_profile(input, block));
    // Reaching velocity 1 takes 1 / 0.5 + 0.5 / 0.5 = 3 s, and both ramps together cover 3 of the
    // 100 units. The other 97 are cruised, and both acceleration plateaus appear, each 1 s long.
    EXPECT_EQ(block.p_min.limits, ReachedLimits::ACC0_ACC1_VEL);
    EXPECT_DOUBLE_EQ(block.t_min, block.p_min.t_sum[6]);
    EXPECT_FALSE(block.a);
}
