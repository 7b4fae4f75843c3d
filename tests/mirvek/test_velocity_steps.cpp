/*
 * Checks the two solvers for moves that prescribe velocity and acceleration but no target
 * position. VelocityStep1 puts the shortest profile into a Block, together with any interval of
 * longer durations that no profile can have. VelocityStep2 then builds a profile for a duration
 * chosen outside that interval. The boundary values reach each solver twice, through its
 * constructor and through the profile passed in, and the two must agree.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "orvalt/mirvek/steps.hpp"
#include "shapes.hpp"

using namespace orvalt::mirvek;
using namespace orvalt::mirvek::test_support;

namespace {

Profile boundary(double v0, double a0, double vf, double af) {
    Profile profile;
    profile.v[0] = v0;
    profile.a[0] = a0;
    profile.vf = vf;
    profile.af = af;
    return profile;
}

}  // namespace

TEST(VelocityStep1, AtTargetIsEmpty) {
    VelocityStep1 step(0.5, 0, 0.5, 0, 1, -1, 1);
    Block block;
    ASSERT_TRUE(step.get_profile(boundary(0.5, 0, 0.5, 0), block));
    EXPECT_EQ(block.t_min, 0.0);
}

TEST(VelocityStep1, AccelerationPlateau) {
    // From rest to 3 with aMax = 1 and jMax = 1: ramps of 1 s and a plateau of (3 - 1) / 1 = 2 s.
    VelocityStep1 step(0, 0, 3, 0, 1, -1, 1);
    Block block;
    ASSERT_TRUE(step.get_profile(boundary(0, 0, 3, 0), block));
    EXPECT_EQ(block.p_min.limits, ReachedLimits::ACC0);
    EXPECT_NEAR(block.p_min.t[1], 2.0, 1e-12);
    // A ramp of 1 s gains 0.5 of velocity, so two ramps and the 2 s plateau give 0.5 + 2 + 0.5 = 3
    // in 1 + 2 + 1 = 4 s.
    EXPECT_NEAR(block.t_min, 4.0, 1e-12);
    EXPECT_EQ(block.p_min.pf, block.p_min.p[7]);
}

TEST(VelocityStep1, TargetAccelerationOnTheLimit) {
    // The two plateau shapes coincide when the target acceleration is the limit; the copy is dropped.
    const double aMax = 3.2860582184837472;
    VelocityStep1 step(4.7734756391179642, 2.8514516096879974, 12.183418421312599, aMax, aMax, -0.12581051422603476,
                       0.73146824430174584);
    Block block;
    EXPECT_TRUE(step.get_profile(boundary(4.7734756391179642, 2.8514516096879974, 12.183418421312599, aMax), block));
}

TEST(VelocityStep2, StandStillCruises) {
    // The first argument is the requested duration. Velocity 0.5 is held for all 2 s, so the
    // position ends at 0.5 * 2 = 1 and the whole time lies in segment 1.
    VelocityStep2 step(2.0, 0.5, 0, 0.5, 0, 1, -1, 1);
    Profile profile = boundary(0.5, 0, 0.5, 0);
    ASSERT_TRUE(step.get_profile(profile));
    EXPECT_EQ(profile.t[1], 2.0);
    EXPECT_EQ(profile.limits, ReachedLimits::ACC0);
    EXPECT_DOUBLE_EQ(profile.pf, 1.0);
}

TEST(VelocityStep2, ProfileExistsForEveryDurationOutsideTheBlockedIntervals) {
    Random random(8080);
    int checked = 0;
    for (int trial = 0; trial < 500; ++trial) {
        const Limits l = random_limits(random);
        // Interpolating between the limits keeps the start and target accelerations inside them.
        const double a0 = l.aMin + random(0.0, 1.0) * (l.aMax - l.aMin);
        const double af = l.aMin + random(0.0, 1.0) * (l.aMax - l.aMin);
        const double v0 = random(-3, 3), vf = random(-3, 3);
        VelocityStep1 step1(v0, a0, vf, af, l.aMax, l.aMin, l.j);
        Block block;
        ASSERT_TRUE(step1.get_profile(boundary(v0, a0, vf, af), block)) << "trial " << trial;
        // At t_min itself the calculator takes the minimum profile and asks for no profile of that duration.
        for (double extra : {1e-9, 1e-6, 1e-3, 0.1, 1.0, 10.0, 1000.0}) {
            const double tf = block.t_min + extra;
            if (block.is_blocked(tf)) {
                continue;
            }
            ++checked;
            Profile profile = boundary(v0, a0, vf, af);
            VelocityStep2 step2(tf, v0, a0, vf, af, l.aMax, l.aMin, l.j);
            ASSERT_TRUE(step2.get_profile(profile))
                << "trial " << trial << " tf " << tf << " extra " << extra << " v0 " << v0 << " a0 " << a0 << " vf "
                << vf << " af " << af << " limits " << l.aMax << " " << l.aMin << " " << l.j << " interval "
                << (block.a ? block.a->left : -1) << " " << (block.a ? block.a->right : -1);
            // The tolerance is absolute up to 1 s and relative above, so about 1e-6 for 1000 s.
            EXPECT_NEAR(profile.t_sum[6], tf, 1e-9 * std::max(1.0, tf));
        }
    }
    // At most 500 * 7 = 3500 durations are tried. The bound fails the test if blocked intervals
    // skip too many of them.
    EXPECT_GT(checked, 2000);
}
