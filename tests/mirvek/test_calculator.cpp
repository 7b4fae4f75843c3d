/*
 * Checks the calculator from a request to the finished trajectory: which requests are refused, and
 * which durations, profiles and end states come out of the accepted ones. Most tests take a
 * request with unit limits, change the few fields they are about, and compare the result code, the
 * duration and the sampled state. Several tests reuse one generator and trajectory for successive
 * requests, so a later calculation must not depend on what an earlier one left behind. The last
 * test skips requests and feeds hand-made blocks to the step that picks the common duration.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orvalt/mirvek/mirvek.hpp"

using namespace orvalt::mirvek;

namespace {

// Sets limits of 1 for velocity, acceleration and jerk, since a fresh request is refused without
// them. With these limits a ramp from rest to full speed takes 2 s and covers 1, which the
// durations worked out below rely on.
InputParameter request(std::size_t dofs) {
    InputParameter input(dofs);
    input.max_velocity.assign(dofs, 1.0);
    input.max_acceleration.assign(dofs, 1.0);
    input.max_jerk.assign(dofs, 1.0);
    return input;
}

// Time at which a DoF finishes its own motion. The brake phase runs before the seven segments and
// is not part of t_sum, so it has to be added; leaving it out would understate DoFs that start
// outside their limits.
double end_time(const Profile& profile) { return profile.brake.duration + profile.t_sum[6]; }

}  // namespace

// Each case breaks one thing in a request that is otherwise valid, so the refusal can be put down
// to that change. A new case must keep to this, or it may pass for the wrong reason.
TEST(Validation, RejectedRequests) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        std::function<void(InputParameter&)> change;
    };
    const std::vector<Case> cases {
        {"limits of a fresh request", [](InputParameter& in) { in = InputParameter(2); }},
        {"jerk zero", [](InputParameter& in) { in.max_jerk[1] = 0.0; }},
        {"jerk not a number", [nan](InputParameter& in) { in.max_jerk[0] = nan; }},
        {"acceleration tiny", [](InputParameter& in) { in.max_acceleration[0] = DBL_MIN; }},
        {"lower acceleration zero",
         [](InputParameter& in) {
             // DoF 0 keeps a usable limit of -1, so the refusal must come from the zero of DoF 1.
             in.min_acceleration = std::vector<double> {-1.0, 0.0};
         }},
        {"target acceleration beyond limit", [](InputParameter& in) { in.target_acceleration[0] = 1.5; }},
        {"current acceleration not a number", [nan](InputParameter& in) { in.current_acceleration[1] = nan; }},
        {"current velocity not a number", [nan](InputParameter& in) { in.current_velocity[1] = nan; }},
        {"target position not a number", [nan](InputParameter& in) { in.target_position[0] = nan; }},
        {"velocity limit zero", [](InputParameter& in) { in.max_velocity[0] = 0.0; }},
        {"lower velocity limit positive",
         [](InputParameter& in) {
             // A lower limit of 0.1 would forbid standing still. DoF 1 has a valid value, which
             // also keeps the vector at full length.
             in.min_velocity = std::vector<double> {0.1, -1.0};
         }},
        {"target velocity beyond limit", [](InputParameter& in) { in.target_velocity[1] = -1.5; }},
        {"target only reachable from beyond the limit",
         [](InputParameter& in) {
             // Each value is within its own limit, but the pair is not reachable. Arriving at
             // -1e-3 with a jerk of 1 means the acceleration fell from 0 during the last 1e-3 s,
             // so the velocity was a * a / (2 * j) = 5e-7 above the limit of 1 before the end.
             in.target_velocity[0] = 1.0;
             in.target_acceleration[0] = -1e-3;
         }},
        {"discrete without a cycle",
         [](InputParameter& in) { in.duration_discretization = DurationDiscretization::Discrete; }},
        {"intermediate positions without capacity",
         [](InputParameter& in) {
             // The position has a value for both DoFs, so its size is fine; what is lacking is
             // room for it in a generator made without a waypoint count.
             in.intermediate_positions.push_back({0.5, 0.5});
         }},
        {"short per-DoF vector", [](InputParameter& in) { in.target_position.resize(1); }},
        {"short optional vector", [](InputParameter& in) { in.min_velocity = std::vector<double> {-1.0}; }},
        {"short enabled list", [](InputParameter& in) { in.enabled.resize(1); }},
        {"jerk limit infinite", [](InputParameter& in) { in.max_jerk[1] = std::numeric_limits<double>::infinity(); }},
        {"minimum duration not a number", [nan](InputParameter& in) { in.minimum_duration = nan; }},
        {"minimum duration negative", [](InputParameter& in) { in.minimum_duration = -1.0; }},
        {"short override list",
         [](InputParameter& in) { in.per_dof_synchronization = std::vector<Synchronization> {Synchronization::None}; }},
    };
    // The case name goes into the trace, because all cases share one expectation and a failure
    // would not tell which one it was.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The cycle of 0 and the missing waypoint count are part of the setup: the cases on
        // discrete durations and on intermediate positions are refused because of them. Giving
        // this generator a cycle or a capacity would make those cases succeed.
        Mirvek generator(2, 0.0);
        InputParameter input = request(2);
        input.target_position = {1.0, -1.0};
        test.change(input);
        Trajectory trajectory(2);
        EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
    }
}

// Counterpart to the refused requests: values right on a limit, or out of range in a field the
// chosen interface does not use, must still pass.
TEST(Validation, AcceptedEdges) {
    Trajectory trajectory(1);
    {
        // A target velocity on the limit with zero acceleration passes.
        Mirvek generator(1, 0.01);
        // Arriving at velocity 1 with zero acceleration needs no overshoot, as a * a / (2 * j) is
        // 0, unlike the refused pair of velocity 1 and acceleration -1e-3.
        InputParameter input = request(1);
        input.target_position = {3.0};
        input.target_velocity = {1.0};
        EXPECT_EQ(generator.calculate(input, trajectory), Result::Success);
    }
    {
        // Under the velocity interface, positions and the velocity limit are not tested, and intermediate
        // positions are ignored.
        Mirvek generator(1, 0.01);
        InputParameter input = request(1);
        input.control_interface = ControlInterface::Velocity;
        input.target_position = {std::nan("")};
        input.max_velocity = {0.0};
        // This lies above the velocity limit of 0 set just before, so the request passes only if
        // that limit is left out of the check.
        input.target_velocity = {0.5};
        // Discrete durations are accepted because this generator has a cycle of 0.01.
        input.duration_discretization = DurationDiscretization::Discrete;
        input.intermediate_positions.push_back({1.0});
        EXPECT_EQ(generator.calculate(input, trajectory), Result::Success);
    }
}

// Comparisons with NaN are false, so a plain test for cycle <= 0 would let it through. With
// continuous durations the same generator still has to work, since the cycle then plays no part in
// the duration.
TEST(Validation, NotANumberCycleIsRejectedForDiscreteDurations) {
    Mirvek generator(1, std::nan(""));
    InputParameter input = request(1);
    input.target_position = {1.0};
    Trajectory trajectory(1);
    EXPECT_EQ(generator.calculate(input, trajectory), Result::Success);
    input.duration_discretization = DurationDiscretization::Discrete;
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
}

// Three different reasons for refusal, tried in turn on one generator with room for two positions.
TEST(Validation, WaypointsAreCheckedAgainstTheCapacity) {
    Mirvek generator(1, 0.01, 2);
    InputParameter input = request(1);
    input.target_position = {1.0};
    // Three positions against a capacity of two.
    input.intermediate_positions = {{0.2}, {0.4}, {0.6}};
    Trajectory trajectory(1);
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
    input.intermediate_positions = {{0.2}};
    // One position fits the capacity, so the refusal comes from combining intermediate positions
    // with a minimum duration.
    input.minimum_duration = 3.0;
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
    // The minimum duration has to go first, or it would still be the cause of the next refusal.
    // Two positions are within the capacity, but the second has no value for the DoF.
    input.minimum_duration.reset();
    input.intermediate_positions = {{0.2}, {}};
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
}

// The same request passes with a jerk limit of 1 first, which shows that the infinite limit alone
// causes the refusal.
TEST(Validation, InfiniteJerkLimitWithWaypoints) {
    Mirvek generator(1, 0.01, 2);
    InputParameter input = request(1);
    input.target_position = {1.0};
    input.intermediate_positions = {{0.5}};
    Trajectory trajectory(1);
    EXPECT_EQ(generator.calculate(input, trajectory), Result::Success);
    input.max_jerk = {std::numeric_limits<double>::infinity()};
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
}

// With no DoF there is no motion to time, and the request counts as invalid rather than as a
// trajectory of zero length.
TEST(Validation, ZeroDegreesOfFreedom) {
    Mirvek generator(0, 0.01);
    InputParameter input(0);
    Trajectory trajectory;
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
}

// The duration can be worked out by hand. Reaching velocity 2 takes 1 s of rising, 1 s of constant
// and 1 s of falling acceleration and covers 3; stopping takes the same. The remaining 4 are
// covered at velocity 2 in 2 s, so 3 + 2 + 3 = 8 s.
TEST(Calculate, TextbookDuration) {
    Mirvek generator(1, 0.01);
    InputParameter input(1);
    input.max_velocity = {2.0};
    input.max_acceleration = {1.0};
    input.max_jerk = {1.0};
    input.target_position = {10.0};
    Trajectory trajectory(1);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    EXPECT_NEAR(trajectory.duration, 8.0, 1e-12);
    std::vector<double> p(1), v(1), a(1);
    trajectory.at_time(trajectory.duration, p, v, a);
    EXPECT_NEAR(p[0], 10.0, 1e-12);
}

// At rest on the target the duration must be exactly 0, not merely small, hence the comparisons
// without a tolerance.
TEST(Calculate, AtTarget) {
    Mirvek generator(3, 0.01);
    InputParameter input = request(3);
    input.current_position = {1, 2, 3};
    input.target_position = {1, 2, 3};
    Trajectory trajectory(3);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    EXPECT_EQ(trajectory.duration, 0.0);
    EXPECT_EQ(trajectory.cumulative_times[0], 0.0);
}

// The bounds are inclusive: a motion from 0 to 1 passes with bounds of exactly 0 and 1, and fails
// once the upper one is 1e-12 lower.
TEST(Calculate, PositionBounds) {
    Mirvek generator(1, 0.01);
    InputParameter input = request(1);
    input.target_position = {1.0};
    input.max_position = std::vector<double> {1.0};
    input.min_position = std::vector<double> {0.0};
    Trajectory trajectory(1);
    EXPECT_EQ(generator.calculate(input, trajectory), Result::Success);
    input.max_position = std::vector<double> {1.0 - 1e-12};
    EXPECT_EQ(generator.calculate(input, trajectory), Result::PositionLimitsViolated);
    // The trajectory is filled even though its bounds are violated, so a caller can still inspect
    // it.
    EXPECT_GT(trajectory.duration, 0.0);
}

TEST(Calculate, PositionBoundsHoldUntilTheTrajectoryEnds) {
    // DoF 0 is not synchronised and keeps its target velocity after its own profile, until DoF 1 arrives.
    Mirvek generator(2, 0.01);
    // DoF 1 needs 7 s for its distance of 5: two ramps of 2 s that cover 1 each, and 3 s at
    // velocity 1. DoF 0 is done much earlier and then drifts on at 0.8, past its bound of 0.5,
    // although its target of 0.2 is within it.
    InputParameter input = request(2);
    input.synchronization = Synchronization::None;
    input.target_position = {0.2, 5.0};
    input.target_velocity = {0.8, 0.0};
    input.max_position = std::vector<double> {0.5, 10.0};
    Trajectory trajectory(2);
    EXPECT_EQ(generator.calculate(input, trajectory), Result::PositionLimitsViolated);

    std::vector<double> p(2), v(2), a(2);
    ASSERT_TRUE(trajectory.at_time(trajectory.duration, p, v, a));
    const auto extrema = trajectory.get_position_extrema();
    // The drift is upwards, so the highest position of DoF 0 is the one at the very end, and the
    // extrema must include that stretch after its own profile.
    EXPECT_NEAR(extrema[0].max, p[0], 1e-12);
    EXPECT_GT(extrema[0].max, 3.0);
    EXPECT_NEAR(extrema[0].t_max, trajectory.duration, 1e-12);

    // A bound just above the drifted end position passes, so it is this position that the check
    // compares, and not some larger estimate.
    input.max_position = std::vector<double> {p[0] + 1e-6, 10.0};
    EXPECT_EQ(generator.calculate(input, trajectory), Result::Success);
}

// At velocity 1 the distance of 8000 takes 7998 s of cruising plus two ramps of 2 s, 8002 s in
// all, which is more than the calculator accepts.
TEST(Calculate, TooLong) {
    Mirvek generator(1, 0.01);
    InputParameter input = request(1);
    input.target_position = {8000.0};
    Trajectory trajectory(1);
    EXPECT_EQ(generator.calculate(input, trajectory), Result::DurationTooLong);
}

// The three DoFs differ in distance, in target velocity and in starting velocity, and DoF 2 starts
// by moving away from its target. All must still end together.
TEST(Calculate, TimeSynchronisation) {
    Mirvek generator(3, 0.01);
    InputParameter input = request(3);
    input.target_position = {1.0, 3.0, -0.5};
    input.target_velocity = {0.2, 0.0, 0.0};
    input.current_velocity = {0.0, 0.0, 0.3};
    Trajectory trajectory(3);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    // Without intermediate positions there is a single stretch, so index 0 holds the profiles of
    // the whole motion.
    for (const auto& profile : trajectory.profiles[0]) {
        EXPECT_NEAR(end_time(profile), trajectory.duration, 1e-12);
    }
}

TEST(Calculate, DiscreteDuration) {
    Mirvek generator(2, 0.01);
    InputParameter input = request(2);
    input.target_position = {1.234, 0.5};
    input.duration_discretization = DurationDiscretization::Discrete;
    Trajectory trajectory(2);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    // The tolerance is needed because 0.01 has no exact binary form, so even a whole number of
    // cycles may not divide to a whole number.
    const double cycles = trajectory.duration / 0.01;
    EXPECT_NEAR(cycles, std::round(cycles), 1e-9);
    for (const auto& profile : trajectory.profiles[0]) {
        // Every DoF, the one that decided the duration included, lasts the rounded duration.
        EXPECT_NEAR(end_time(profile), trajectory.duration, 1e-12);
    }
}

// The larger distance, 0.5, takes 4 * cbrt(0.5 / 2), about 2.52 s, with a jerk of 1. The minimum
// of 3 s is therefore what sets the duration, and both DoFs are stretched to it.
TEST(Calculate, MinimumDuration) {
    Mirvek generator(2, 0.01);
    InputParameter input = request(2);
    input.target_position = {0.5, -0.2};
    input.minimum_duration = 3.0;
    Trajectory trajectory(2);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    // The requested value is taken over as it is, without rounding, so it can be compared exactly.
    EXPECT_EQ(trajectory.duration, 3.0);
    for (const auto& profile : trajectory.profiles[0]) {
        EXPECT_NEAR(end_time(profile), 3.0, 1e-12);
    }
}

TEST(Calculate, PhaseSynchronisation) {
    Mirvek generator(3, 0.01);
    InputParameter input = request(3);
    // All DoFs start and end at rest, so the distances alone fix the ratio of 1 : 2 : -1 that a
    // common phase needs.
    input.synchronization = Synchronization::Phase;
    input.target_position = {1.0, 2.0, -1.0};
    Trajectory trajectory(3);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    const auto& profiles = trajectory.profiles[0];
    // DoF 1 is limiting; the others share its segment times with jerks scaled by 1/2 and -1/2.
    EXPECT_EQ(profiles[0].t, profiles[1].t);
    EXPECT_EQ(profiles[2].t, profiles[1].t);
    EXPECT_NEAR(profiles[0].j[0], 0.5 * profiles[1].j[0], 1e-15);
    EXPECT_NEAR(profiles[2].j[0], -0.5 * profiles[1].j[0], 1e-15);

    // Off the common ratio the DoFs are synchronised in time: DoF 0's jerk is solved for its own distance
    // instead of being half the limiting one.
    input.target_position = {1.0 + 1e-6, 2.0, -1.0};
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    const auto& synchronised = trajectory.profiles[0];
    // Scaling by phase would leave a difference near rounding level here, so a clear gap shows
    // that the other way was taken.
    EXPECT_GT(std::abs(synchronised[0].j[0] - 0.5 * synchronised[1].j[0]), 1e-9);
    EXPECT_NEAR(end_time(synchronised[0]), trajectory.duration, 1e-12);
    std::vector<double> p(3), v(3), a(3);
    trajectory.at_time(trajectory.duration, p, v, a);
    // Half of the limiting motion would end at 1.0, short by 1e-6, which this tolerance does not
    // let pass.
    EXPECT_NEAR(p[0], 1.0 + 1e-6, 1e-12);
}

TEST(Calculate, PhaseSynchronisationOfAStateAlongTheDeltas) {
    Mirvek generator(3, 0.01);
    InputParameter input = request(3);
    // The target velocity of DoF 2 is about -2.002, which limits of 1 would refuse.
    input.max_velocity.assign(3, 3.0);
    input.synchronization = Synchronization::Phase;
    input.target_position = {0.1, 0.3, -0.7};
    // Built along the deltas, the target velocity is collinear up to its rounding only: its third
    // value, -2.002, lies two units in the last place off the first value's ratio.
    for (std::size_t d = 0; d < 3; ++d) {
        input.target_velocity[d] = input.target_position[d] * 2.86;
    }
    // Guards the setup: if the values happened to match to within DBL_EPSILON, the test would no
    // longer show that rounding is tolerated.
    ASSERT_GT(std::abs(input.target_velocity[2] - input.target_velocity[0] / 0.1 * -0.7), DBL_EPSILON);
    Trajectory trajectory(3);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    const auto& profiles = trajectory.profiles[0];
    EXPECT_EQ(profiles[0].t, profiles[2].t);
    EXPECT_EQ(profiles[1].t, profiles[2].t);
    std::vector<double> p(3), v(3), a(3);
    // Samples inside the motion, because at its end the ratio of 1 : 3 : -7 would hold for DoFs
    // synchronised in time as well.
    for (const double share : {0.25, 0.5, 0.75}) {
        trajectory.at_time(share * trajectory.duration, p, v, a);
        EXPECT_NEAR(p[0] * 3.0, p[1], 1e-12);
        EXPECT_NEAR(p[0] * -7.0, p[2], 1e-12);
    }
}

TEST(Calculate, NoneKeepsItsOwnProfile) {
    Mirvek generator(2, 0.01);
    InputParameter input = request(2);
    input.per_dof_synchronization = std::vector<Synchronization> {Synchronization::Time, Synchronization::None};
    // The None DoF is slower: it decides the duration and the other DoF is stretched to it.
    input.target_position = {0.5, 4.0};
    Trajectory trajectory(2);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    // The block holds the DoF's own shortest duration, here 6 s for a distance of 4. It belongs to
    // the latest calculation, so it is read after the call.
    const double slow = generator.calculator.target_calculator.blocks[1].t_min;
    EXPECT_EQ(trajectory.duration, slow);
    EXPECT_NEAR(end_time(trajectory.profiles[0][0]), slow, 1e-12);

    // The None DoF is faster: it ends early and stands still at its target afterwards.
    input.target_position = {4.0, 0.5};
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    const double fast = generator.calculator.target_calculator.blocks[1].t_min;
    EXPECT_LT(fast, trajectory.duration);
    // Exact equality shows that the profile was left as it was, not recalculated for a duration
    // close to its own.
    EXPECT_EQ(end_time(trajectory.profiles[0][1]), fast);
    std::vector<double> p(2), v(2), a(2);
    trajectory.at_time(trajectory.duration, p, v, a);
    EXPECT_NEAR(p[1], 0.5, 1e-12);
}

// A DoF that ends at rest can wait at its target, so it may finish early. With a target velocity
// of 0.1 it would drift off while DoF 0 is still moving, so it has to be stretched to arrive
// together with it.
TEST(Calculate, TimeIfNecessary) {
    Mirvek generator(2, 0.01);
    InputParameter input = request(2);
    input.synchronization = Synchronization::TimeIfNecessary;
    input.target_position = {4.0, 0.5};
    Trajectory trajectory(2);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    EXPECT_LT(end_time(trajectory.profiles[0][1]), trajectory.duration);

    input.target_velocity = {0.0, 0.1};
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    EXPECT_NEAR(end_time(trajectory.profiles[0][1]), trajectory.duration, 1e-12);
}

// Neither the velocity of 0.3 nor the target of -5 has an effect on the disabled DoF: its profile
// lasts no time and its end position is the current one.
TEST(Calculate, DisabledDofStandsStill) {
    Mirvek generator(2, 0.01);
    InputParameter input = request(2);
    input.current_position = {0.0, 5.0};
    input.current_velocity = {0.0, 0.3};
    input.target_position = {1.0, -5.0};
    input.enabled = {true, false};
    Trajectory trajectory(2);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    EXPECT_EQ(end_time(trajectory.profiles[0][1]), 0.0);
    EXPECT_EQ(trajectory.profiles[0][1].p[7], 5.0);
}

// Velocity 2 and acceleration 1.5 both exceed their limits of 1, so the motion has to begin with a
// brake phase. The limits are tested from its end onwards, since they cannot hold before.
TEST(Calculate, BrakesFromOutsideTheLimits) {
    Mirvek generator(1, 0.01);
    InputParameter input = request(1);
    input.current_velocity = {2.0};
    input.current_acceleration = {1.5};
    input.target_position = {0.0};
    Trajectory trajectory(1);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    const Profile& profile = trajectory.profiles[0][0];
    ASSERT_GT(profile.brake.duration, 0.0);
    std::vector<double> p(1), v(1), a(1);
    // The small offset puts the first sample inside the main profile instead of on the boundary,
    // where rounding could select the brake phase.
    for (double t = profile.brake.duration + 1e-9; t < trajectory.duration; t += 0.01) {
        trajectory.at_time(t, p, v, a);
        EXPECT_LE(std::abs(v[0]), 1.0 + 1e-12);
        EXPECT_LE(std::abs(a[0]), 1.0 + 1e-12);
    }
    trajectory.at_time(trajectory.duration, p, v, a);
    EXPECT_NEAR(p[0], 0.0, 1e-8);
}

TEST(Calculate, VelocityInterface) {
    Mirvek generator(2, 0.01);
    InputParameter input = request(2);
    input.control_interface = ControlInterface::Velocity;
    // A target velocity of -2 is allowed although the velocity limit is 1, as this interface does
    // not test that limit. The position is left to follow, so the test reads back velocities only.
    input.target_velocity = {0.5, -2.0};
    input.current_acceleration = {0.3, 0.0};
    Trajectory trajectory(2);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    std::vector<double> p(2), v(2), a(2);
    trajectory.at_time(trajectory.duration, p, v, a);
    EXPECT_NEAR(v[0], 0.5, 1e-8);
    EXPECT_NEAR(v[1], -2.0, 1e-8);
    // DoF 1 has the larger change of velocity and takes longer; DoF 0 is stretched to it.
    EXPECT_NEAR(end_time(trajectory.profiles[0][0]), trajectory.duration, 1e-12);
}

namespace {

// Sets just the total time, which is what the tests below use to tell one profile from another.
Profile lasting(double duration) {
    Profile profile;
    profile.t_sum[6] = duration;
    return profile;
}

// Two DoFs whose blocks are set by hand: DoF 0 needs at least 2 s, DoF 1 at least 1 s and cannot take
// durations between 1.5 s and 2.5 s.
TargetCalculator two_blocks() {
    // Returned by value, so each scenario below starts from untouched blocks even after the
    // previous one has changed its own.
    TargetCalculator calculator(2);
    calculator.dof_synchronizations = {Synchronization::Time, Synchronization::Time};
    calculator.blocks[0].set_min_profile(lasting(2.0));
    calculator.blocks[1].set_min_profile(lasting(1.0));
    Block::Interval interval;
    interval.left = 1.5;
    interval.right = 2.5;
    // The profile stored with the interval is the one for its right end, the first duration that
    // is possible again, so its length must match right.
    interval.profile = lasting(2.5);
    calculator.blocks[1].a = interval;
    return calculator;
}

}  // namespace

TEST(Synchronize, CommonDuration) {
    std::vector<Profile> profiles(2);
    double duration = 0;
    std::optional<std::size_t> deciding;

    TargetCalculator calculator = two_blocks();
    // The durations on offer are 1, 2 and 2.5. DoF 0 cannot do 1, and 2 lies between 1.5 and 2.5,
    // where DoF 1 is blocked, which leaves 2.5.
    ASSERT_TRUE(calculator.synchronize(std::nullopt, duration, deciding, profiles, false, 0.01));
    EXPECT_EQ(duration, 2.5);
    EXPECT_EQ(deciding, 1U);
    // DoF 1 decided through the end of its interval, so it receives the profile stored there and
    // not its shortest one of 1 s.
    EXPECT_EQ(profiles[1].t_sum[6], 2.5);

    ASSERT_TRUE(calculator.synchronize(3.0, duration, deciding, profiles, false, 0.01));
    EXPECT_EQ(duration, 3.0);
    // The minimum of 3 s is longer than what any DoF asks for, so no DoF is named as deciding.
    EXPECT_FALSE(deciding);

    calculator.blocks[0].set_min_profile(lasting(1.234));
    calculator.blocks[1].a.reset();
    ASSERT_TRUE(calculator.synchronize(std::nullopt, duration, deciding, profiles, true, 0.01));
    // DoF 0 now needs 1.234 s, which is 123.4 cycles. Rounding goes up to 124 cycles, because a
    // shorter duration would be impossible for it.
    EXPECT_NEAR(duration, 1.24, 1e-12);

    // A None DoF whose duration lies in another DoF's blocked interval: the common duration does not end
    // before it and avoids the interval.
    calculator = two_blocks();
    calculator.dof_synchronizations[0] = Synchronization::None;
    calculator.blocks[0].set_min_profile(lasting(2.2));
    ASSERT_TRUE(calculator.synchronize(std::nullopt, duration, deciding, profiles, false, 0.01));
    EXPECT_EQ(duration, 2.5);

    // A duration that is not a number is never chosen (and does not upset the ordering of the others).
    calculator = two_blocks();
    calculator.blocks[0].t_min = std::nan("");
    // DoF 1 still offers 1 and 2.5, but there is no usable minimum for DoF 0 to hold them against,
    // so the call must fail instead of settling for one of them.
    EXPECT_FALSE(calculator.synchronize(std::nullopt, duration, deciding, profiles, false, 0.01));
}
