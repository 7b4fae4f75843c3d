/*
 * Runs jerk-limited profiles through the section sampler and checks the samples, the slowing that
 * keeps the tool under a Cartesian speed cutoff, and the joint velocity usage worked out from
 * positions alone. Most tests build a profile with make_profile or TurningArm, sample it, and
 * compare the result with the profile's own state at the same or the scaled time. Refusals come
 * back in two ways, and the tests keep them apart. A motion that cannot be slowed or has no single
 * arm returns a PlanningError, while unusable numbers, oversized requests and mismatched joint
 * counts throw an OrvaltError.
 */
#include <orvalt/planner/sections/speed_limit.hpp>

#include <algorithm>
#include <cmath>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/robots/dual_arm.hpp>

#include "../../robots/arms.hpp"

namespace orvalt::test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

//! One prismatic joint along x, for what needs no TCP speed.
std::shared_ptr<RobotArm> make_slider() {
    auto arm = make_chain({{Frame::Identity(), {1, 0, 0}, CustomRobot::JointType::Prismatic}}, {-10}, {10});
    // The refusal of mismatched samples quotes this name, and a test below compares that whole
    // message.
    arm->name = "slider";
    return arm;
}

//! A jerk-limited profile from start to target; cruises at max_velocity when the move is long enough.
mirvek::Trajectory make_profile(const std::vector<double>& start, const std::vector<double>& target,
                                double max_velocity, std::optional<double> minimum_duration = {}) {
    // The joint count comes from start alone, so target must have the same length.
    const std::size_t dofs = start.size();
    mirvek::Mirvek generator(dofs, 0.001);
    mirvek::InputParameter input(dofs);
    input.current_position = start;
    input.target_position = target;
    input.max_velocity.assign(dofs, max_velocity);
    input.max_acceleration.assign(dofs, 10.0);
    input.max_jerk.assign(dofs, 100.0);
    // A value here stretches a move that would finish sooner, which lets a test choose the
    // profile's exact duration; left empty, the limits alone decide it.
    input.minimum_duration = minimum_duration;
    mirvek::Trajectory profile(dofs);
    // An ASSERT cannot be used in a function that returns a value, so a failed calculation is
    // recorded and the test carries on with whatever profile holds.
    EXPECT_EQ(generator.calculate(input, profile), mirvek::Result::Success);
    return profile;
}

// One joint starting from 0; a target of 0 therefore gives a profile of zero duration.
mirvek::Trajectory make_profile(double target, double max_velocity, std::optional<double> minimum_duration = {}) {
    return make_profile({0.0}, {target}, max_velocity, minimum_duration);
}

//! A UR5e whose base turns by 2 rad at up to 1 rad/s, the other joints resting: at the cruise the
//! TCP moves on a circle at a constant speed.
struct TurningArm {
    std::shared_ptr<RobotArm> arm = RobotArm::from_model("universal_ur5e");
    mirvek::Trajectory profile;
    double cruising_tcp_speed;

    // Ramping to 1 rad/s with acceleration 10 and jerk 100 takes 0.2 s and covers 0.1 rad. Two
    // ramps leave 1.8 rad of cruise, about 2.2 s in total, so the state at half the duration lies
    // well inside the cruise. A shorter turn or lower limits could leave no cruise there, and
    // cruising_tcp_speed would no longer be the profile's top speed.
    TurningArm() {
        std::vector<double> start = arm->default_position;
        start[0] = 0.0;
        std::vector<double> target = start;
        target[0] = 2.0;
        profile = make_profile(start, target, 1.0);
        std::vector<double> q(6), dq(6), ddq(6);
        profile.at_time(profile.duration / 2, q, dq, ddq);
        cruising_tcp_speed = arm->calculate_tcp_speed(q, dq);
    }
};

// Unwraps the sampler's result. A refusal is recorded as a failure and a default trajectory is
// returned, so a caller that indexes the samples should assert their count first. The default
// slider fits one-joint profiles only; pass the arm for others.
Trajectory sample(const mirvek::Trajectory& profile, std::optional<double> limit, double delta_time,
                  const std::shared_ptr<Robot>& robot = make_slider()) {
    auto result = motion::sample_trajectory(profile, "pick", robot, limit, delta_time);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description);
    return result ? *result : Trajectory();
}

// Gives the message of a thrown OrvaltError. A PlanningError returned by the call is not seen and
// also yields "no error", so this suits only the refusals that throw. Exceptions of other types
// pass through to the test framework.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "planner");
        return error.message;
    }
    return "no error";
}

TEST(SampleTrajectory, SamplesAtTheControlPeriodAndExactlyAtTheEnd) {
    struct Case {
        double duration;
        double delta_time;
        std::vector<double> times;
    };
    // The end is sampled once, whether or not it falls on a period: 1.0 s at 0.3 s gives three
    // full steps and a last one of 0.1 s, while 0.6 s ends on its second step and adds nothing. A
    // period longer than the profile leaves the two ends, and a zero duration a single sample.
    const std::vector<Case> cases {
        {1.0, 0.3, {0.0, 0.3, 0.6, 0.9, 1.0}},
        {0.6, 0.3, {0.0, 0.3, 0.6}},
        {1.0, 2.0, {0.0, 1.0}},
        {0.0, 0.3, {0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("duration " + std::to_string(c.duration) + ", delta_time " + std::to_string(c.delta_time));
        // Unstretched, the 0.1 move takes about 0.32 s under these limits, so the minimum duration
        // sets the length in the first three cases. The last case starts at its target instead.
        const auto profile = (c.duration > 0.0) ? make_profile(0.1, 1.0, c.duration) : make_profile(0.0, 1.0);
        ASSERT_DOUBLE_EQ(profile.duration, c.duration);
        const Trajectory trajectory = sample(profile, std::nullopt, c.delta_time);

        EXPECT_EQ(trajectory.id, "");
        EXPECT_EQ(trajectory.motion, "pick");
        EXPECT_EQ(trajectory.degrees_of_freedom, 1u);
        // These sizes are asserted because the loop below indexes all four lists by the expected
        // count.
        ASSERT_EQ(trajectory.times.size(), c.times.size());
        ASSERT_EQ(trajectory.positions.size(), c.times.size());
        ASSERT_EQ(trajectory.velocities.size(), c.times.size());
        ASSERT_EQ(trajectory.accelerations.size(), c.times.size());
        std::vector<double> p(1), v(1), a(1);
        for (std::size_t k = 0; k < c.times.size(); ++k) {
            EXPECT_NEAR(trajectory.times[k], c.times[k], 1e-12);
            profile.at_time(trajectory.times[k], p, v, a);
            EXPECT_NEAR(trajectory.positions[k][0], p[0], 1e-12);
            EXPECT_NEAR(trajectory.velocities[k][0], v[0], 1e-12);
            EXPECT_NEAR(trajectory.accelerations[k][0], a[0], 1e-12);
        }
        // Compared exactly: the reported duration has to be the last sample's time, not a
        // separately rounded value.
        EXPECT_EQ(trajectory.duration, trajectory.times.back());
        EXPECT_NEAR(trajectory.positions.back()[0], profile.duration > 0.0 ? 0.1 : 0.0, 1e-12);
    }
}

TEST(SampleTrajectory, ALimitTheTcpNeverReachesChangesNothing) {
    const TurningArm turning;
    const Trajectory free = sample(turning.profile, std::nullopt, 0.01, turning.arm);
    double fastest = 0.0;
    for (std::size_t k = 0; k < free.times.size(); ++k) {
        fastest = std::max(fastest, turning.arm->calculate_tcp_speed(free.positions[k], free.velocities[k]));
    }
    EXPECT_NEAR(fastest, turning.cruising_tcp_speed, 1e-9);
    // The tiny margin puts the limit just above the fastest sample, so rounding cannot trigger a
    // slowdown. The comparisons that follow are exact because an unslowed motion must come back
    // with the same samples.
    const Trajectory limited = sample(turning.profile, fastest * (1 + 1e-9), 0.01, turning.arm);
    EXPECT_EQ(limited.times, free.times);
    EXPECT_EQ(limited.positions, free.positions);
    EXPECT_EQ(limited.velocities, free.velocities);
    EXPECT_EQ(limited.accelerations, free.accelerations);
    EXPECT_EQ(limited.duration, free.duration);
}

TEST(SampleTrajectory, HalfTheCruisingSpeedRunsTheWholeProfileAtHalfSpeed) {
    const double dt = 0.01;
    const TurningArm turning;
    // Guards the test itself: with the tool near the base axis the turn would hardly move it, and
    // half its speed would be a meaningless limit.
    ASSERT_GT(turning.cruising_tcp_speed, 0.1);
    const double limit = turning.cruising_tcp_speed / 2;
    const Trajectory free = sample(turning.profile, std::nullopt, dt, turning.arm);
    const Trajectory limited = sample(turning.profile, limit, dt, turning.arm);

    // Slowed evenly: twice the duration, the profile's state at half the time with half its
    // velocity and a quarter of its acceleration, so its jerk is an eighth.
    EXPECT_NEAR(limited.duration, 2.0 * turning.profile.duration, 1e-6);
    std::vector<double> p(6), v(6), a(6);
    double fastest = 0.0;
    for (std::size_t k = 0; k < limited.times.size(); ++k) {
        // The last sample's halved time can round to just past the profile's end, so it is
        // clamped.
        turning.profile.at_time(std::min(turning.profile.duration, limited.times[k] / 2.0), p, v, a);
        EXPECT_NEAR(limited.positions[k][0], p[0], 1e-6);
        EXPECT_NEAR(limited.velocities[k][0], v[0] / 2.0, 1e-6);
        EXPECT_NEAR(limited.accelerations[k][0], a[0] / 4.0, 1e-6);
        fastest = std::max(fastest, turning.arm->calculate_tcp_speed(limited.positions[k], limited.velocities[k]));
    }
    // The cap holds at every sample and the cruise runs at it.
    EXPECT_LE(fastest, limit * (1.0 + 1e-12));
    EXPECT_NEAR(fastest, limit, 1e-9);
    // The bound leaves out the final interval, which may be shorter than a period because the end
    // is sampled exactly.
    for (std::size_t k = 1; k + 1 < limited.times.size(); ++k) {
        EXPECT_NEAR(limited.times[k] - limited.times[k - 1], dt, 1e-9);
    }
    EXPECT_NEAR(limited.positions.back()[0], 2.0, 1e-12);
    EXPECT_EQ(limited.velocities.back()[0], 0.0);
    EXPECT_GT(limited.times.size(), free.times.size());
}

TEST(SampleTrajectory, ALimitCannotSlowAProfileThatEndsMoving) {
    const TurningArm turning;
    mirvek::Mirvek generator(6, 0.001);
    mirvek::InputParameter input(6);
    input.current_position = turning.arm->default_position;
    input.current_position[0] = 0.0;
    input.target_position = input.current_position;
    input.target_position[0] = 2.0;
    // Ending at 0.5 rad/s is what rules out slowing: running the profile at half speed would bring
    // the joint to its target at 0.25 rad/s, no longer the end velocity asked for.
    input.target_velocity[0] = 0.5;
    input.max_velocity.assign(6, 1.0);
    input.max_acceleration.assign(6, 10.0);
    input.max_jerk.assign(6, 100.0);
    mirvek::Trajectory moving(6);
    ASSERT_EQ(generator.calculate(input, moving), mirvek::Result::Success);
    const auto result = motion::sample_trajectory(moving, "pick", turning.arm, turning.cruising_tcp_speed / 2, 0.01);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), PlanningError::NotSupported);
    EXPECT_NE(result.error().description.find("cannot slow down a motion that starts or ends moving"),
              std::string::npos);
    // Fast enough for the limit, it is sampled as it is.
    EXPECT_TRUE(motion::sample_trajectory(moving, "pick", turning.arm, 10.0, 0.01).has_value());
}

// Slowing down always brings a finite speed under the cap; what it cannot bring under it is refused
// after a bounded number of rounds, naming the sample.
TEST(SlowDownToCap, RefusesOnlyWhatNoSlowingBringsUnderTheCapNamingTheSample) {
    const TurningArm turning;
    const Trajectory sampled = sample(turning.profile, std::nullopt, 0.01, turning.arm);
    const double cutoff = turning.cruising_tcp_speed / 2;
    int rounds = 0;
    // A resampling step that ignores the requested slowdown and hands back the same samples, so
    // the cap is never met and the rounds can be counted.
    const auto stuck = [&](double&) -> std::expected<Trajectory, PlanningError> {
        ++rounds;
        return sampled;
    };
    const auto refused = motion::slow_down_to_cap(sampled, turning.arm, cutoff, stuck);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), PlanningError::JointLimitsExceeded);
    EXPECT_EQ(rounds, 32);
    EXPECT_NE(refused.error().description.find("m/s at sample "), std::string::npos) << refused.error().description;
    EXPECT_NE(refused.error().description.find("after slowing the motion down 32 times"), std::string::npos);

    Trajectory broken = sampled;
    const std::size_t middle = broken.velocities.size() / 2;
    // Finite joint speeds whose tool speed overflows.
    broken.velocities[middle].assign(6, 1e308);
    rounds = 0;
    const auto unreachable = motion::slow_down_to_cap(broken, turning.arm, cutoff, stuck);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error(), PlanningError::JointLimitsExceeded);
    EXPECT_EQ(rounds, 0);
    EXPECT_NE(unreachable.error().description.find("The TCP speed at sample " + std::to_string(middle) + " ("),
              std::string::npos)
        << unreachable.error().description;

    // Without a cutoff, or under it, the motion stays as it is; a cutoff that is no speed is refused.
    EXPECT_EQ(motion::slow_down_to_cap(sampled, turning.arm, std::nullopt, stuck)->times, sampled.times);
    EXPECT_EQ(motion::slow_down_to_cap(sampled, turning.arm, 1e3, stuck)->times, sampled.times);
    // A cutoff that is no speed is thrown rather than returned, hence error_of here.
    EXPECT_NE(error_of([&] { (void)motion::slow_down_to_cap(sampled, turning.arm, -1.0, stuck); }).find("-1"),
              std::string::npos);
}

TEST(SampleTrajectory, ALimitNeedsASingleArm) {
    const auto profile = make_profile(2.0, 1.0);
    auto left = make_slider();
    auto right = make_slider();
    // Neither a dual arm nor a null robot offers the single TCP a limit is measured at, and both
    // must get the same refusal.
    const std::vector<std::shared_ptr<Robot>> robots {std::make_shared<robots::DualArm>(left, right), nullptr};
    for (const auto& robot : robots) {
        const auto result = motion::sample_trajectory(profile, "pick", robot, 0.5, 0.01);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), PlanningError::NotSupported);
        EXPECT_EQ(result.error().description,
                  "Cartesian approach or retraction is currently only supported for single arm robots.");
        // Without a limit no arm is needed.
        EXPECT_TRUE(motion::sample_trajectory(profile, "pick", robot, std::nullopt, 0.01).has_value());
    }
}

TEST(SampleTrajectory, RefusesLimitsAndPeriodsThatCannotAdvance) {
    const auto profile = make_profile(2.0, 1.0);
    struct Case {
        std::optional<double> limit;
        double delta_time;
        std::string message;
    };
    const std::string cutoff = "The Cartesian TCP speed cutoff must be a positive, finite number of metres per second, "
                               "but is ";
    const std::string period = "The control period must be a positive, finite number of seconds, but is ";
    // Each row has one unusable value, so the expected message shows which check refused it. The
    // last row has a valid period that is far too fine: about 2.2 s at 1e-12 s would need some
    // 2.2e12 samples.
    const std::vector<Case> cases {
        {0.0, 0.01, cutoff + "0."},
        {-0.5, 0.01, cutoff + "-0.5."},
        {nan, 0.01, cutoff + "nan."},
        {inf, 0.01, cutoff + "inf."},
        {std::nullopt, 0.0, period + "0."},
        {std::nullopt, -0.01, period + "-0.01."},
        {std::nullopt, nan, period + "nan."},
        {0.5, inf, period + "inf."},
        {std::nullopt, 1e-12, "Sampling a profile of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string message =
            error_of([&] { motion::sample_trajectory(profile, "pick", make_slider(), c.limit, c.delta_time); });
        // The middle of this message holds the duration and the computed sample and byte counts,
        // so only its fixed parts are compared.
        if (c.message.starts_with("Sampling")) {
            EXPECT_TRUE(message.starts_with(c.message)) << message;
            EXPECT_NE(message.find(" s every 1e-12 s needs "), std::string::npos) << message;
            EXPECT_TRUE(message.ends_with(" bytes for 1 joint, more than the 8388608 samples (1073741824 bytes) a "
                                          "trajectory may hold."))
                << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(SampleTrajectory, ACutoffThatWouldSlowTheMotionBeyondTheMemoryCapIsRefusedUpFront) {
    // The slowed duration tells the sample count before any sample is made: a cutoff a million times
    // under the TCP's speed, and one that asks for more memory than a trajectory may take while its
    // sample count stays under the count cap.
    const TurningArm turning;
    // Slowing to a cutoff c stretches the duration by cruising speed over c, so the sample count
    // is this number divided by c. The second cutoff below is chosen to ask for about six million
    // samples.
    const double samples_at_cutoff_one = turning.profile.duration * turning.cruising_tcp_speed / 0.01;
    // Six million must stay above what the memory cap allows for six joints and below the general
    // count cap; otherwise the second cutoff would no longer show that the memory cap refuses by
    // itself.
    static_assert(Trajectory::max_samples_for(6) < 6'000'000 && 6'000'000 < Trajectory::max_samples);
    for (const double cutoff : {1e-6, samples_at_cutoff_one / 6e6}) {
        SCOPED_TRACE(cutoff);
        const std::string message =
            error_of([&] { motion::sample_trajectory(turning.profile, "pick", turning.arm, cutoff, 0.01); });
        EXPECT_TRUE(message.starts_with("Sampling a profile of ")) << message;
        EXPECT_NE(message.find(" bytes for 6 joints, "), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with("more than the " + std::to_string(Trajectory::max_samples_for(6)) +
                                      " samples (1073741824 bytes) a trajectory may hold."))
            << message;
    }
}

// The limit of 0.5 matters: without one the arm is not needed, as ALimitNeedsASingleArm shows, and
// the mismatch between one joint and six would not come up this way.
TEST(SampleTrajectory, AProfileForAnotherJointCountIsRefusedByTheArm) {
    const auto profile = make_profile(1.0, 1.0);
    try {
        motion::sample_trajectory(profile, "pick", RobotArm::from_model("universal_ur5e"), 0.5, 0.01);
        ADD_FAILURE() << "no error";
    } catch (const OrvaltError& error) {
        EXPECT_NE(error.message.find("has 1 values, but the robot has 6 degrees of freedom"), std::string::npos)
            << error.message;
    }
}

TEST(NumericalMaxVelocityUsage, RaisesTheUsageToTheLargestRatio) {
    // Both joints of this arm may move at 2 rad/s.
    const auto arm =
        make_chain({{Frame::Identity(), {0, 0, 1}}, {Frame::from_translation(1, 0, 0), {0, 0, 1}}}, {-4, -4}, {4, 4});
    Trajectory two_samples(2);
    // Joint 0 moves 1.0 rad in 0.5 s, which is 2 rad/s and a usage of 1.0; joint 1 reaches only
    // 0.5.
    two_samples.times = {0.0, 0.5};
    two_samples.positions = {{0.0, 0.0}, {1.0, -0.5}};
    Trajectory three_samples(2);
    three_samples.times = {0.0, 0.1, 0.2};
    // The first interval gives 0.1 / 0.1 s = 1 rad/s, a usage of 0.5. In the second, joint 1 moves
    // 0.3 rad in 0.1 s, or 3 rad/s, so the result of 1.5 comes from a later pair, another joint
    // and a negative step.
    three_samples.positions = {{0.0, 0.0}, {0.1, 0.0}, {0.1, -0.3}};
    Trajectory single(2);
    single.times = {0.0};
    // With one sample there is no interval to take a velocity from, so the usage stays as it was
    // however far from zero the position is.
    single.positions = {{3.0, 3.0}};
    const Trajectory empty(2);

    struct Case {
        std::string name;
        // Held by reference, so the trajectories above must outlive the list of cases.
        const Trajectory& trajectory;
        double usage_in;
        bool raised;
        double usage_out;
    };
    const std::vector<Case> cases {
        {"exactly the maximum velocity", two_samples, 0.0, true, 1.0},
        {"already higher", two_samples, 2.0, false, 2.0},
        {"equal is not raised", two_samples, 1.0, false, 1.0},
        {"largest pair and joint", three_samples, 0.2, true, 1.5},
        {"single sample", single, 0.3, false, 0.3},
        {"no samples", empty, 0.3, false, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double usage = c.usage_in;
        // The usage is read and written in place: it changes only when the trajectory's largest
        // ratio exceeds it, and the return value tells whether it did. This lets a caller gather a
        // maximum over several trajectories.
        EXPECT_EQ(motion::calculate_numerical_max_velocity_usage(c.trajectory, usage, arm), c.raised);
        EXPECT_DOUBLE_EQ(usage, c.usage_out);
    }
}

TEST(NumericalMaxVelocityUsage, RefusesAMissingArmAndMismatchedSamples) {
    const auto arm = make_slider();
    // Two values per position against the slider's one joint, with times and positions matching in
    // number, so that only the width is wrong.
    Trajectory wide(2);
    wide.times = {0.0, 0.1};
    wide.positions = {{0.0, 0.0}, {1.0, 1.0}};
    Trajectory ragged(1);
    ragged.times = {0.0};
    ragged.positions = {{0.0}, {1.0}};
    double usage = 0.0;
    EXPECT_EQ(error_of([&] { motion::calculate_numerical_max_velocity_usage(wide, usage, arm); }),
              "The trajectory's position at sample 0 has 2 values, but the arm 'slider' has 1 degrees of freedom.");
    EXPECT_EQ(error_of([&] { motion::calculate_numerical_max_velocity_usage(ragged, usage, arm); }),
              "The trajectory has 1 times but 2 positions.");
    EXPECT_EQ(error_of([&] { motion::calculate_numerical_max_velocity_usage(wide, usage, nullptr); }),
              "The velocity usage of a trajectory needs an arm, but none was given.");
    // All three refusals must leave the caller's running maximum as it was.
    EXPECT_EQ(usage, 0.0);
}

}  // namespace
}  // namespace orvalt::test
