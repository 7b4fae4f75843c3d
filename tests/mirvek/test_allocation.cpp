#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "orvalt/mirvek/mirvek.hpp"
#include "random_requests.hpp"
#include "waypoint_requests.hpp"

// Counts every allocation of the test program, to show that a calculation allocates nothing once the
// generator and the trajectory have seen a request of the same size.
namespace {
std::atomic<std::size_t> allocation_count {0};
}

void* operator new(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

// Every replaced operator new allocates with malloc, so free is the matching release for every form (a
// sanitizer build pairs the forms it sees replaced).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

using namespace orvalt::mirvek;

TEST(Allocation, NonePerCalculationOnceWarm) {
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
        generator.calculate(inputs[0], trajectory);
        std::vector<double> p(6), v(6), a(6);
        const std::size_t before = allocation_count.load();
        for (const auto& input : inputs) {
            generator.calculate(input, trajectory);
            trajectory.at_time(0.5 * trajectory.duration, p, v, a);
        }
        EXPECT_EQ(allocation_count.load() - before, 0U);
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
    ASSERT_EQ(generator.calculate(inputs[0], trajectory), Result::Success);
    std::vector<double> p(6), v(6), a(6);
    const std::size_t before = allocation_count.load();
    for (const auto& input : inputs) {
        generator.calculate(input, trajectory);
        trajectory.at_time(0.5 * trajectory.duration, p, v, a);
    }
    EXPECT_EQ(allocation_count.load() - before, 0U);
}
