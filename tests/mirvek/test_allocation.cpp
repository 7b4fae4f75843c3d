/*
 * Counts heap allocations around a batch of calculations and expects none. Requests, output
 * vectors, generator and trajectory are built before the counter is read, because filling them
 * allocates too. One calculation then warms the generator and trajectory, and the difference of
 * two counter readings covers the loop alone.
 */
#include <gtest/gtest.h>

#include "allocation_counter.hpp"
#include "orvalt/mirvek/mirvek.hpp"
#include "random_requests.hpp"
#include "waypoint_requests.hpp"

// A calculation allocates nothing once the generator and the trajectory have seen a request of the same size.

using namespace orvalt::mirvek;

TEST(Allocation, NonePerCalculationOnceWarm) {
    // Both control interfaces start from the same seed and get their own generator and trajectory,
    // so neither profits from storage warmed by the other.
    for (auto control_interface : {ControlInterface::Position, ControlInterface::Velocity}) {
        test_support::RequestGenerator random(99);
        test_support::RequestOptions options;
        options.control_interface = control_interface;
        Mirvek generator(6, 0.01);
        Trajectory trajectory(6);
        std::vector<InputParameter> inputs;
        for (int i = 0; i < 200; ++i) {
            InputParameter input(6);
            double delta_time;
            random.fill(input, options, delta_time);
            inputs.push_back(input);
        }
        // This result may be any, as the random request need not succeed; the call is there to
        // size the storage before counting starts.
        generator.calculate(inputs[0], trajectory);
        std::vector<double> p(6), v(6), a(6);
        const std::size_t before = orvalt::test_support::allocation_count();
        for (const auto& input : inputs) {
            generator.calculate(input, trajectory);
            trajectory.at_time(0.5 * trajectory.duration, p, v, a);
        }
        EXPECT_EQ(orvalt::test_support::allocation_count() - before, 0U);
    }
}

// Through intermediate positions, optimiser included, once the generator and the trajectory have seen a request
// with as many positions.
TEST(Allocation, NonePerCalculationThroughIntermediatePositions) {
    test_support::RequestGenerator random(98);
    test_support::WaypointOptions options;
    options.min_waypoints = 5;
    options.max_waypoints = 5;
    Mirvek generator(6, 0.01, 5);
    Trajectory trajectory(6, 5);
    std::vector<InputParameter> inputs;
    for (int i = 0; i < 50; ++i) {
        InputParameter input(6);
        test_support::fill_waypoints(random, input, options);
        inputs.push_back(input);
    }
    // A warm-up turned down early could leave storage unsized and spoil the count, so this one has
    // to succeed.
    ASSERT_EQ(generator.calculate(inputs[0], trajectory), Result::Success);
    std::vector<double> p(6), v(6), a(6);
    const std::size_t before = orvalt::test_support::allocation_count();
    for (const auto& input : inputs) {
        generator.calculate(input, trajectory);
        trajectory.at_time(0.5 * trajectory.duration, p, v, a);
    }
    EXPECT_EQ(orvalt::test_support::allocation_count() - before, 0U);
}
