/*
 * Checks the calculation of trajectories through intermediate positions, from the request to the
 * sampled motion. A request with W positions gives W + 1 sections, whose durations add up in
 * cumulative_times. With both budgets at 0 the positions are passed at rest, and this plain result
 * is the yardstick for the optimised one. Other tests cover limits per section, braking,
 * intermediate states supplied by the caller and disabled DoFs. Generators are set up first,
 * including their budgets, and a trajectory is read only after its calculation has succeeded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "orvalt/mirvek/mirvek.hpp"
#include "waypoint_requests.hpp"

using namespace orvalt::mirvek;

namespace {

// These limits make durations easy to work out by hand. Jerk 4 reaches acceleration 2 in 0.5 s,
// and another 0.5 s back to 0 ends at exactly velocity 1, after 1 s and 0.5 of distance. A move
// from rest to rest over a distance D of at least 1 therefore takes D + 1 seconds.
InputParameter rest_to_rest(std::size_t dofs) {
    InputParameter input(dofs);
    for (std::size_t d = 0; d < dofs; ++d) {
        input.max_velocity[d] = 1.0;
        input.max_acceleration[d] = 2.0;
        input.max_jerk[d] = 4.0;
    }
    return input;
}

// The third constructor argument is the number of intermediate positions to make room for. The
// budgets belong to the calculator inside the generator, so they must be set before the first
// calculation.
Mirvek generator_with_budgets(std::size_t dofs, std::size_t waypoints, std::size_t global, std::size_t local) {
    Mirvek generator(dofs, 0.001, waypoints);
    generator.calculator.waypoints_calculator.global_iterations = global;
    generator.calculator.waypoints_calculator.local_iterations = local;
    return generator;
}

}  // namespace

// Random requests through 1 to 10 intermediate positions: every trajectory passes each position, stays within
// the limits of each section and ends in the target state, with and without the optimiser; the optimiser never
// makes a trajectory longer.
TEST(Waypoints, RandomRequestsPassEveryPositionWithinTheLimits) {
    test_support::RequestGenerator random(404);
    test_support::WaypointOptions options;
    int optimised_shorter = 0;
    for (int i = 0; i < 300; ++i) {
        // index(7) yields 0 to 6, so requests have 1 to 7 DoFs.
        const std::size_t dofs = 1 + random.index(7);
        InputParameter input(dofs);
        test_support::fill_waypoints(random, input, options);
        const std::size_t W = input.intermediate_positions.size();

        // Both generators solve the same request and differ only in their budgets, so a difference
        // in duration comes from the optimiser. They have room for 10 positions even when the
        // request holds fewer.
        Mirvek plain = generator_with_budgets(dofs, 10, 0, 0);
        Mirvek optimised = generator_with_budgets(dofs, 10, 96, 16);
        Trajectory first(dofs, 10);
        Trajectory second(dofs, 10);
        ASSERT_EQ(plain.calculate(input, first), Result::Success) << test_support::describe_waypoints(input);
        ASSERT_EQ(optimised.calculate(input, second), Result::Success) << test_support::describe_waypoints(input);
        EXPECT_EQ(test_support::check_waypoints_trajectory(input, first), "")
            << "case " << i << " " << test_support::describe_waypoints(input);
        EXPECT_EQ(test_support::check_waypoints_trajectory(input, second), "")
            << "case " << i << " optimised " << test_support::describe_waypoints(input);
        // The small relative margin allows for rounding when the optimiser finds nothing better
        // than the plain result.
        EXPECT_LE(second.duration, first.duration * (1 + 1e-12)) << "case " << i;
        // Adds 1 only when the optimiser saves more than 1 %, so rounding differences do not count
        // as a gain. More than 150 of the 300 requests must reach this.
        optimised_shorter += second.duration < 0.99 * first.duration;

        // Without the optimiser every intermediate position is passed at rest.
        std::vector<std::vector<double>> velocities, accelerations;
        first.get_intermediate_states(velocities, accelerations);
        // There is one state for each boundary between sections, so W and not the 10 the
        // trajectory was constructed for.
        ASSERT_EQ(velocities.size(), W);
        for (std::size_t k = 0; k < W; ++k) {
            for (std::size_t d = 0; d < dofs; ++d) {
                // A disabled DoF keeps its current velocity through the boundaries, so it need not
                // be at rest there.
                if (input.enabled[d]) {
                    EXPECT_EQ(velocities[k][d], 0.0);
                    EXPECT_EQ(accelerations[k][d], 0.0);
                }
            }
        }
    }
    // The optimiser does shorten trajectories that stop at every position.
    EXPECT_GT(optimised_shorter, 150);
}

TEST(Waypoints, OnePositionOnTheLine) {
    InputParameter input = rest_to_rest(2);
    input.target_position = {2.0, 4.0};
    input.intermediate_positions = {{1.0, 2.0}};
    Mirvek plain = generator_with_budgets(2, 1, 0, 0);
    Trajectory trajectory(2, 1);
    ASSERT_EQ(plain.calculate(input, trajectory), Result::Success);
    ASSERT_EQ(trajectory.profiles.size(), 2U);
    // The slower DoF sets the duration of a section. The second DoF moves by 2 in each, which
    // takes 3 s, while the first needs only 2 s for its distance of 1. The cumulative times are
    // thus 3 and 6.
    const auto& sync = plain.calculator.waypoints_calculator.synchronizations;
    EXPECT_DOUBLE_EQ(trajectory.cumulative_times[0], sync[0].duration);
    EXPECT_DOUBLE_EQ(trajectory.cumulative_times[1], sync[0].duration + sync[1].duration);
    EXPECT_DOUBLE_EQ(trajectory.duration, trajectory.cumulative_times[1]);
    std::vector<double> p(2), v(2), a(2);
    trajectory.at_time(trajectory.cumulative_times[0], p, v, a);
    EXPECT_NEAR(p[0], 1.0, 1e-12);
    EXPECT_NEAR(p[1], 2.0, 1e-12);
    EXPECT_NEAR(v[1], 0.0, 1e-12);
    EXPECT_NEAR(a[1], 0.0, 1e-12);

    // The optimiser passes the position moving and arrives sooner.
    Mirvek optimised(2, 0.001, 1);
    Trajectory faster(2, 1);
    ASSERT_EQ(optimised.calculate(input, faster), Result::Success);
    EXPECT_LT(faster.duration, trajectory.duration - 0.1);
    EXPECT_EQ(test_support::check_waypoints_trajectory(input, faster), "");
    trajectory.at_time(faster.cumulative_times[0], p, v, a);
    faster.at_time(faster.cumulative_times[0], p, v, a);
    EXPECT_NEAR(p[0], 1.0, 1e-8);
    EXPECT_GT(v[1], 0.1);
}

TEST(Waypoints, PerSectionLimits) {
    InputParameter input = rest_to_rest(1);
    // This limit is wide on purpose: if it leaked into the second section, the way back could
    // become faster than -2.
    input.min_velocity = std::vector<double> {-5.0};
    input.target_position = {0.0};
    input.intermediate_positions = {{3.0}};
    // Slow out, fast back: the lower limit of the second section is its own negated upper limit, not the
    // request's lower limit.
    input.per_section_max_velocity = std::vector<std::vector<double>> {{0.5}, {2.0}};
    Mirvek generator(1, 0.001, 1);
    Trajectory trajectory(1, 1);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    EXPECT_EQ(test_support::check_waypoints_trajectory(input, trajectory), "");
    const auto& limits = generator.calculator.waypoints_calculator.section_limits;
    EXPECT_EQ(limits[1][0].min_velocity, -2.0);
    std::vector<double> p(1), v(1), a(1);
    double fastest_back = 0.0;
    for (int k = 0; k <= 1000; ++k) {
        const double time = trajectory.duration * k / 1000.0;
        trajectory.at_time(time, p, v, a);
        // A sample exactly at the boundary already belongs to the second section, with its limit
        // of 2, so the comparison is strict.
        if (time < trajectory.cumulative_times[0]) {
            EXPECT_LE(v[0], 0.5 + 1e-12);
        }
        fastest_back = std::min(fastest_back, v[0]);
    }
    // The way back is long enough to reach the limit even from a stop at 3. Getting to speed 2
    // takes 1.5 s and covers 1.5, and stopping covers the same, which makes up the distance of 3.
    EXPECT_NEAR(fastest_back, -2.0, 1e-9);

    // Tables too short for the sections, or limits that are no limits, are refused.
    input.per_section_max_velocity = std::vector<std::vector<double>> {{0.5}};
    // One intermediate position means two sections, so a table with a single row is too short.
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
    input.per_section_max_velocity = std::vector<std::vector<double>> {{0.5}, {}};
    // The second row exists but has no value for the DoF, so the length of each row matters as
    // well.
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
    input.per_section_max_velocity = std::vector<std::vector<double>> {{0.5}, {NAN}};
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
    // The table from the previous case has to go, or it would still cause the refusal and hide
    // whether the next one is checked.
    input.per_section_max_velocity.reset();
    input.per_section_min_acceleration = std::vector<std::vector<double>> {{-1.0}, {0.0}};
    // A lower acceleration limit of 0 leaves no way to decelerate, so it has to be negative.
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
    input.per_section_min_acceleration.reset();
    input.intermediate_positions = {{NAN}};
    EXPECT_EQ(generator.calculate(input, trajectory), Result::InvalidInput);
}

TEST(Waypoints, BrakeOnlyInTheFirstSection) {
    InputParameter input = rest_to_rest(1);
    // The start velocity 1.5 exceeds the limit of 1, so a brake has to bring it back within the
    // limits before the first profile. The later sections start from states that already keep the
    // limits and need none.
    input.current_velocity = {1.5};
    input.target_position = {-1.0};
    input.intermediate_positions = {{2.0}, {1.0}};
    Mirvek generator(1, 0.001, 2);
    Trajectory trajectory(1, 2);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    EXPECT_GT(trajectory.profiles[0][0].brake.duration, 0.0);
    EXPECT_EQ(trajectory.profiles[1][0].brake.duration, 0.0);
    EXPECT_EQ(trajectory.profiles[2][0].brake.duration, 0.0);
    EXPECT_EQ(test_support::check_waypoints_trajectory(input, trajectory), "");
}

TEST(Waypoints, GivenIntermediateStates) {
    InputParameter input = rest_to_rest(2);
    input.target_position = {1.0, -1.0};
    input.intermediate_positions = {{0.5, 0.5}, {1.5, 0.0}};
    Mirvek generator(2, 0.001, 2);
    Trajectory optimised(2, 2);
    ASSERT_EQ(generator.calculate(input, optimised), Result::Success);

    // The optimised states given back reproduce the trajectory.
    std::vector<std::vector<double>> velocities, accelerations;
    optimised.get_intermediate_states(velocities, accelerations);
    Trajectory again(2, 2);
    // This overload takes the velocity and acceleration at each intermediate position as given, so
    // only the section profiles are left to compute.
    ASSERT_EQ(generator.calculator.waypoints_calculator.calculate(input, velocities, accelerations, again),
              Result::Success);
    EXPECT_NEAR(again.duration, optimised.duration, 1e-9);
    EXPECT_EQ(test_support::check_waypoints_trajectory(input, again), "");

    // A state no profile can reach or leave: beyond the velocity limit.
    velocities[0][0] = 3.0;
    // The limit is 1, so no section can end or start at velocity 3. The tables have the right
    // size, so the failure shows up while the profiles are computed and not as invalid input.
    EXPECT_EQ(generator.calculator.waypoints_calculator.calculate(input, velocities, accelerations, again),
              Result::MinimumTimeFailed);
    velocities.pop_back();
    // Only one row of velocities is left for two positions. The remaining row still holds the
    // unreachable 3, so this result also shows that the sizes are checked before any profile is
    // computed.
    EXPECT_EQ(generator.calculator.waypoints_calculator.calculate(input, velocities, accelerations, again),
              Result::InvalidInput);
}

// A disabled DoF is not moved: in every section it continues from its current state, and it takes no part in
// the sections' durations.
TEST(Waypoints, DisabledDegreeOfFreedom) {
    InputParameter input = rest_to_rest(2);
    input.current_position = {0.0, 0.3};
    input.current_velocity = {0.0, 0.1};
    input.target_position = {1.0, 5.0};
    // The second DoF gets far-off positions and a far-off target. If they were used, they would
    // dominate the durations and show up in the samples.
    input.intermediate_positions = {{2.0, 9.0}, {0.5, -9.0}};
    input.enabled = {true, false};
    Mirvek generator(2, 0.001, 2);
    Trajectory trajectory(2, 2);
    ASSERT_EQ(generator.calculate(input, trajectory), Result::Success);
    EXPECT_EQ(test_support::check_waypoints_trajectory(input, trajectory), "");

    InputParameter alone = rest_to_rest(1);
    alone.target_position = {1.0};
    alone.intermediate_positions = {{2.0}, {0.5}};
    Mirvek single(1, 0.001, 2);
    Trajectory reference(1, 2);
    ASSERT_EQ(single.calculate(alone, reference), Result::Success);
    // The first DoF alone must take the same time, so the disabled one influences neither the
    // section durations nor the optimiser.
    EXPECT_NEAR(trajectory.duration, reference.duration, 1e-12);

    std::vector<double> p(2), v(2), a(2);
    // The times cover the start, the inside of a section, an exact boundary, a point just after
    // the next boundary, the end and one second beyond it. A section that restarted the disabled
    // DoF from 0.3 would show up after the first boundary.
    for (double time : {0.0, 0.5 * trajectory.cumulative_times[0], trajectory.cumulative_times[0],
                        trajectory.cumulative_times[1] + 0.01, trajectory.duration, trajectory.duration + 1}) {
        trajectory.at_time(time, p, v, a);
        EXPECT_NEAR(p[1], 0.3 + 0.1 * time, 1e-12) << time;
        EXPECT_NEAR(v[1], 0.1, 1e-12) << time;
        EXPECT_EQ(a[1], 0.0) << time;
    }
    for (const auto& section : trajectory.profiles) {
        // The profile of the disabled DoF has no duration. Its motion comes from extrapolating the
        // state at constant velocity, so the positions stored there must still be finite.
        EXPECT_EQ(section[1].t_sum[6], 0.0);
        EXPECT_TRUE(std::isfinite(section[1].p[7]) && std::isfinite(section[1].pf));
    }
}

// With both budgets 0 the optimiser does not run and the position is passed at rest; with the budgets it turns
// back at the position with a non-zero acceleration, which is faster.
TEST(Waypoints, BudgetsZeroSkipTheOptimiser) {
    InputParameter input = rest_to_rest(1);
    input.target_position = {0.0};
    input.intermediate_positions = {{1.0}};
    Mirvek plain = generator_with_budgets(1, 1, 0, 0);
    Mirvek optimised(1, 0.001, 1);
    Trajectory first(1, 1);
    Trajectory second(1, 1);
    ASSERT_EQ(plain.calculate(input, first), Result::Success);
    ASSERT_EQ(optimised.calculate(input, second), Result::Success);
    std::vector<std::vector<double>> velocities, accelerations;
    first.get_intermediate_states(velocities, accelerations);
    EXPECT_EQ(velocities[0][0], 0.0);
    EXPECT_EQ(accelerations[0][0], 0.0);
    // Each way covers 1, which is four jerk segments of 0.5 s with no cruise in between, so 2 s
    // out and 2 s back.
    EXPECT_DOUBLE_EQ(first.duration, 4.0);
    EXPECT_LT(second.duration, 3.6);
    second.get_intermediate_states(velocities, accelerations);
    // The DoF arrives moving up and leaves moving down. Keeping a negative acceleration through
    // the turn saves ramping it to 0 and building it up again.
    EXPECT_LT(accelerations[0][0], 0.0);
    EXPECT_EQ(test_support::check_waypoints_trajectory(input, second), "");
}
