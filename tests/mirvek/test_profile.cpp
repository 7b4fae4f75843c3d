/*
 * Tests three parts of the motion code with numbers small enough to work out by hand.
 * Profile::check takes durations and boundary values, integrates the seven segments into the knot
 * arrays and accepts the profile if target and limits hold, so the tests read the knots only after
 * calling it. BrakeProfile computes up to two segments that lead back towards the limits, and
 * apply() then integrates them into the caller's state. Block::calculate_block turns a list of
 * candidate durations into the shortest one plus up to two blocked intervals.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "orvalt/mirvek/profile.hpp"

using namespace orvalt::mirvek;

namespace {

// A rest-to-rest move of 1 with jerk 1: t0 = t2 = t4 = t6 = 1 s, no plateaus, peak velocity 1.
Profile rest_to_rest_profile() {
    Profile profile;
    // The first two segments cover 1/6 + 5/6 = 1 while the velocity rises to 1, and the braking
    // half mirrors them, hence a target of 2.
    profile.pf = 2.0;
    profile.set_durations(1, 0, 1, 0, 1, 0, 1);
    return profile;
}

// Peak velocity and peak acceleration are both 1, half of the limits used here, so a rejection
// comes from the durations or the target.
bool check_rest_to_rest(Profile& profile, double vMax = 2.0) {
    return profile.check(ControlSigns::UDDU, ReachedLimits::NONE, 1.0, vMax, -vMax, 2.0, -2.0);
}

}  // namespace

TEST(ProfileCheck, AcceptsAndIntegrates) {
    Profile profile = rest_to_rest_profile();
    ASSERT_TRUE(check_rest_to_rest(profile));
    EXPECT_DOUBLE_EQ(profile.t_sum[6], 4.0);
    EXPECT_DOUBLE_EQ(profile.p[7], 2.0);
    EXPECT_DOUBLE_EQ(profile.v[3], 1.0);
    EXPECT_EQ(profile.direction, Profile::Direction::UP);
    EXPECT_EQ(profile.j, (std::array<double, 7> {1, 0, -1, 0, -1, 0, 1}));
}

TEST(ProfileCheck, RejectsNegativeDurationsAndAcceptsZero) {
    Profile profile = rest_to_rest_profile();
    // Too small to change any sum of the durations, so only a test of the sign itself can reject
    // it.
    profile.t[1] = -1e-20;
    EXPECT_FALSE(check_rest_to_rest(profile));
    // Built anew because check() writes its results into the profile.
    profile = rest_to_rest_profile();
    profile.t[1] = 0.0;
    EXPECT_TRUE(check_rest_to_rest(profile));
}

TEST(ProfileCheck, DefiningPhaseOfVelKind) {
    // A cruise of less than 2^-52 s does not make a VEL profile, even if the target is reached.
    Profile profile = rest_to_rest_profile();
    profile.t[3] = 1e-17;
    EXPECT_FALSE(profile.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::VEL, 1.0, 2.0, -2.0, 2.0, -2.0));
    profile.t[3] = 0.5;
    // Cruising at velocity 1 for 0.5 s adds 0.5 to the distance of 2. The limit passed below is 1
    // as well, so the cruise runs exactly on it.
    profile.pf = 2.5;
    EXPECT_TRUE(profile.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::VEL, 1.0, 1.0, -1.0, 2.0, -2.0));
}

TEST(ProfileCheck, TargetTolerances) {
    Profile profile = rest_to_rest_profile();
    profile.pf = 2.0 + 0.9e-8;
    EXPECT_TRUE(check_rest_to_rest(profile));
    // Exceeds the position tolerance by 1e-15, still more than the spacing of doubles near 2
    // (about 4.4e-16), so rounding does not swallow the difference.
    profile.pf = 2.0 + 1.0000001e-8;
    EXPECT_FALSE(check_rest_to_rest(profile));
    profile = rest_to_rest_profile();
    // The tolerance on the final acceleration is much tighter than the one on position: an error
    // of 2e-10 is already too much.
    profile.af = 2e-10;
    EXPECT_FALSE(check_rest_to_rest(profile));
}

TEST(ProfileCheck, VelocityPeakInsideSegmentAgainstMargin) {
    // Start with a = 1 and jerk -1 for 2 s: the velocity peaks at 0.5 in the middle of the segment and ends
    // where it started.
    auto peak_profile = [] {
        Profile profile;
        profile.a[0] = 1.0;
        // The velocity t - t^2/2 is zero at both ends of the segment, so a test of the knots alone
        // would miss the peak of 0.5 at t = 1. The distance is 2 - 8/6 = 2/3.
        profile.set_durations(0, 0, 2, 0, 0, 0, 0);
        profile.pf = 2.0 / 3.0;
        profile.af = -1.0;
        return profile;
    };
    Profile over = peak_profile();
    // The peak exceeds this limit by 2e-12 and is rejected; the next case exceeds it by 0.5e-12
    // and passes, which places the margin between the two.
    EXPECT_FALSE(over.check(ControlSigns::UDDU, ReachedLimits::NONE, 1.0, 0.5 - 2e-12, -1.0, 2.0, -2.0));
    Profile within = peak_profile();
    EXPECT_TRUE(within.check(ControlSigns::UDDU, ReachedLimits::NONE, 1.0, 0.5 - 0.5e-12, -1.0, 2.0, -2.0));
}

TEST(ProfileCheck, MirroredLimitsTestTheTrueLimits) {
    // The rest-to-rest move downwards, checked with the mirrored limits (vMin, vMax, aMin, aMax, -j).
    Profile profile = rest_to_rest_profile();
    profile.pf = -2.0;
    // The true limits are -1 and 3. Their different sizes make a mix-up of the two show, as the
    // move peaks at -1.
    ASSERT_TRUE(profile.check(ControlSigns::UDDU, ReachedLimits::NONE, -1.0, -1.0, 3.0, -2.0, 2.0));
    EXPECT_EQ(profile.direction, Profile::Direction::DOWN);
    // The true lower velocity limit is -1: the peak of -1 passes, a lower limit of -0.9 does not.
    Profile tighter = rest_to_rest_profile();
    tighter.pf = -2.0;
    EXPECT_FALSE(tighter.check(ControlSigns::UDDU, ReachedLimits::NONE, -1.0, -0.9, 3.0, -2.0, 2.0));
}

TEST(ProfileCheck, PinsSetExactKnotAccelerations) {
    // ACC0_ACC1: up to aMax = 1, plateau, down through zero to aMin = -1, plateau, back to zero.
    Profile profile;
    profile.set_durations(1, 1, 1, 0, 1, 1, 1);
    profile.pf = 0.0;
    // Velocity gain 0.5 + 1 + 0.5 - 0.5 - 1 - 0.5 = 0; position by integration.
    Profile probe = profile;
    probe.pf = 0.0;
    // The result is ignored, since the target of 0 is missed. The call is made for its
    // integration, which leaves the reached position in p[7] even on rejection: 3 s up to velocity
    // 2 and 3 s back give 6.
    probe.check(ControlSigns::UDDU, ReachedLimits::NONE, 1.0, 10, -10, 10, -10);
    profile.pf = probe.p[7];
    ASSERT_TRUE(profile.check<Pins::Acc0Acc1>(ControlSigns::UDDU, ReachedLimits::ACC0_ACC1, 1.0, 10, -10, 1.0, -1.0));
    // Compared for equality: pinned knots hold the limit or zero itself, not an integrated value
    // close to it.
    EXPECT_EQ(profile.a[1], 1.0);
    EXPECT_EQ(profile.a[3], 0.0);
    EXPECT_EQ(profile.a[5], -1.0);
}

TEST(ProfileCheck, JerkBound) {
    Profile profile = rest_to_rest_profile();
    // The jerk of 1 may exceed its bound by 0.5e-12, but not by 2e-12 as below.
    EXPECT_TRUE(
        profile.check_with_jerk(ControlSigns::UDDU, ReachedLimits::NONE, 1.0, 1.0 - 0.5e-12, 2.0, -2.0, 2.0, -2.0));
    profile = rest_to_rest_profile();
    EXPECT_FALSE(
        profile.check_with_jerk(ControlSigns::UDDU, ReachedLimits::NONE, 1.0, 1.0 - 2e-12, 2.0, -2.0, 2.0, -2.0));
}

TEST(ProfileCheck, VelocityInterfaceSetsReachedPosition) {
    Profile profile;
    profile.vf = 1.0;
    profile.set_durations(1, 0, 1, 0, 0, 0, 0);
    ASSERT_TRUE(profile.check_velocity(ControlSigns::UDDU, ReachedLimits::NONE, 1.0, 2.0, -2.0));
    // There is no position target here, so the check stores the position it arrived at: 1/6 + 5/6
    // = 1 after 2 s.
    EXPECT_EQ(profile.pf, profile.p[7]);
    EXPECT_DOUBLE_EQ(profile.pf, 1.0);
}

TEST(ProfileCheck, NotANumberNeverAccepted) {
    Profile profile = rest_to_rest_profile();
    // Comparisons such as t < 0 are false for NaN, so rejecting negative durations alone would let
    // this one through.
    profile.t[3] = std::nan("");
    EXPECT_FALSE(check_rest_to_rest(profile));
}

TEST(Brake, NoBrakeInsideLimits) {
    BrakeProfile brake;
    // The acceleration starts exactly on its limit, which still counts as inside.
    brake.get_position_brake_trajectory(0.0, 1.0, 10.0, -10.0, 1.0, -1.0, 1.0);
    double p = 0, v = 0, a = 1.0;
    brake.apply(p, v, a);
    EXPECT_EQ(brake.duration, 0.0);
    EXPECT_EQ(a, 1.0);
}

TEST(Brake, VelocityInterfaceAccelerationAboveLimit) {
    BrakeProfile brake;
    brake.get_velocity_brake_trajectory(3.0, 2.0, -2.0, 10.0);
    // (3 - 2) / 10 = 0.1 s, plus a tiny extra that carries the acceleration just past the limit to
    // its inner side.
    EXPECT_DOUBLE_EQ(brake.t[0], 0.1 + 2.2e-14);
    EXPECT_EQ(brake.j[0], -10.0);
    EXPECT_EQ(brake.t[1], 0.0);
}

TEST(Brake, VelocityAboveLimitOneSegment) {
    const double v0 = 1.5, vMax = 1.0, jMax = 2.0;
    BrakeProfile brake;
    brake.get_position_brake_trajectory(v0, 0.0, vMax, -vMax, 100.0, -100.0, jMax);
    // A drop of 0.5 at jerk 2 takes sqrt(2) / 2, about 0.707 s. The acceleration only gets to
    // about -1.41, far from -100, so no second segment is needed.
    EXPECT_NEAR(brake.t[0], std::sqrt(2 * jMax * (v0 - vMax)) / jMax - 2.2e-14, 1e-15);
    EXPECT_EQ(brake.j[0], -jMax);
    EXPECT_EQ(brake.t[1], 0.0);
    double p = 0, v = v0, a = 0;
    brake.apply(p, v, a);
    EXPECT_NEAR(v, vMax, 1e-12);
    EXPECT_EQ(brake.duration, brake.t[0]);
    EXPECT_EQ(brake.v[0], v0);
}

TEST(Brake, SecondSegmentHoldsTheLimit) {
    // Far above the velocity limit with a small acceleration limit: ramp to aMin, then hold it.
    BrakeProfile brake;
    brake.get_position_brake_trajectory(10.0, 0.0, 1.0, -1.0, 1.0, -1.0, 10.0);
    ASSERT_GT(brake.t[1], 0.0);
    EXPECT_EQ(brake.j[1], 0.0);
    double p = 0, v = 10.0, a = 0;
    brake.apply(p, v, a);
    // The ramp takes 0.1 s and lowers the velocity by 0.05 to 9.95; holding -1 for about 8.95 s
    // more brings it to 1.
    EXPECT_NEAR(a, -1.0, 1e-12);
    EXPECT_NEAR(v, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(brake.duration, brake.t[0] + brake.t[1]);
    EXPECT_NEAR(brake.v[1], 9.95, 1e-12);
}

TEST(Brake, AccelerationAboveLimit) {
    BrakeProfile brake;
    brake.get_position_brake_trajectory(0.0, 3.0, 100.0, -100.0, 1.0, -1.0, 2.0);
    EXPECT_DOUBLE_EQ(brake.t[0], 1.0 + 2.2e-14);
    EXPECT_EQ(brake.j[0], -2.0);
    double p = 0, v = 0, a = 3.0;
    brake.apply(p, v, a);
    EXPECT_NEAR(a, 1.0, 1e-12);
}

TEST(Brake, ApplyIntegratesBothSegmentsEvenWhenTheFirstIsEmpty) {
    BrakeProfile brake;
    brake.t = {0.0, 2.0};
    brake.j = {5.0, 0.0};
    double p = 0, v = 1, a = -1;
    brake.apply(p, v, a);
    EXPECT_EQ(brake.duration, 2.0);
    // The empty first segment adds nothing despite its jerk of 5, and apply() must go on to the
    // second: v = 1 - 2 = -1 and p = 2 - 2 = 0.
    EXPECT_DOUBLE_EQ(v, -1.0);
    EXPECT_DOUBLE_EQ(p, 0.0);
}

namespace {

// Fills only the total duration and the direction, which is enough for the block tests below.
Profile profile_with(double duration, Profile::Direction direction) {
    Profile profile;
    profile.t_sum[6] = duration;
    profile.direction = direction;
    return profile;
}

}  // namespace

TEST(Block, FromValidProfiles) {
    using D = Profile::Direction;
    Block block;
    std::array<Profile, 6> profiles;

    profiles[0] = profile_with(2.0, D::UP);
    profiles[1] = profile_with(1.0, D::DOWN);
    // The shorter profile gives the minimum. The gap up to the longer one is blocked, and the
    // interval keeps the profile of its right end.
    ASSERT_TRUE(Block::calculate_block(block, profiles, 2));
    EXPECT_EQ(block.t_min, 1.0);
    ASSERT_TRUE(block.a);
    EXPECT_EQ(block.a->left, 1.0);
    EXPECT_EQ(block.a->right, 2.0);
    EXPECT_EQ(block.a->profile.direction, D::UP);
    EXPECT_FALSE(block.b);

    // The sum rounds to 2.0, so both durations are equal. One of the two is dropped and the first
    // stays as the minimum.
    profiles[1] = profile_with(2.0 + 1e-16, D::DOWN);
    ASSERT_TRUE(Block::calculate_block(block, profiles, 2));
    EXPECT_EQ(block.t_min, 2.0);
    EXPECT_EQ(block.p_min.direction, D::UP);
    // The same block held an interval from the previous call, so calculate_block has to clear it.
    EXPECT_FALSE(block.a);

    // Four profiles of which the first two coincide in opposite directions: one interval.
    profiles[0] = profile_with(1.0, D::UP);
    profiles[1] = profile_with(1.0, D::DOWN);
    profiles[2] = profile_with(3.0, D::UP);
    profiles[3] = profile_with(2.0, D::DOWN);
    // Without the copy the durations 1, 2 and 3 remain: the shortest is the minimum and the other
    // two bound the interval.
    ASSERT_TRUE(Block::calculate_block(block, profiles, 4));
    EXPECT_EQ(block.t_min, 1.0);
    ASSERT_TRUE(block.a);
    EXPECT_EQ(block.a->left, 2.0);
    EXPECT_EQ(block.a->right, 3.0);

    // Four distinct profiles cannot be reduced; six always fail.
    profiles[1] = profile_with(1.5, D::UP);
    EXPECT_FALSE(Block::calculate_block(block, profiles, 4));
    EXPECT_FALSE(Block::calculate_block(block, profiles, 6));
    EXPECT_FALSE(Block::calculate_block(block, profiles, 0));

    // A pair of equal duration and opposite direction elsewhere than the first two: the later one goes.
    profiles[0] = profile_with(50.0, D::UP);
    profiles[1] = profile_with(5.0, D::UP);
    profiles[2] = profile_with(5.5, D::UP);
    profiles[3] = profile_with(5.0, D::DOWN);
    ASSERT_TRUE(Block::calculate_block(block, profiles, 4));
    EXPECT_EQ(block.t_min, 5.0);
    ASSERT_TRUE(block.a);
    EXPECT_EQ(block.a->left, 5.5);
    EXPECT_EQ(block.a->right, 50.0);

    // Five profiles give two intervals.
    profiles[0] = profile_with(1.0, D::UP);
    profiles[1] = profile_with(2.0, D::UP);
    profiles[2] = profile_with(3.0, D::UP);
    profiles[3] = profile_with(4.0, D::DOWN);
    profiles[4] = profile_with(5.0, D::DOWN);
    ASSERT_TRUE(Block::calculate_block(block, profiles, 5));
    ASSERT_TRUE(block.a && block.b);
    EXPECT_EQ(block.a->left, 2.0);
    EXPECT_EQ(block.a->right, 3.0);
    EXPECT_EQ(block.b->left, 4.0);
    EXPECT_EQ(block.b->right, 5.0);
    EXPECT_TRUE(block.is_blocked(2.5));
    // The right end itself is allowed, because the stored profile takes exactly that long.
    EXPECT_FALSE(block.is_blocked(3.0));
}
