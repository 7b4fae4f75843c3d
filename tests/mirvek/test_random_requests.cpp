/*
 * Sends seeded random requests with one to seven degrees of freedom through Mirvek::calculate and
 * has check_trajectory examine each successful result. Both control interfaces use the same loop,
 * which gives up after ten failures to keep the output readable.
 */
#include <gtest/gtest.h>

#include "orvalt/mirvek/mirvek.hpp"
#include "random_requests.hpp"

using namespace orvalt::mirvek;

namespace {

// Seeded random requests of every kind: all succeed, stay within their limits, reach their targets and
// end together where synchronised.
void run(ControlInterface control_interface, std::uint64_t seed, int count) {
    test_support::RequestOptions options;
    options.control_interface = control_interface;
    int failures = 0;
    for (int i = 0; i < count && failures < 10; ++i) {
        // Each request has its own seed, so a failing one can be repeated alone from seed + i.
        test_support::RequestGenerator random(seed + static_cast<std::uint64_t>(i));
        const std::size_t dofs = 1 + random.index(7);
        InputParameter input(dofs);
        double delta_time;
        random.fill(input, options, delta_time);
        Mirvek generator(dofs, delta_time);
        Trajectory trajectory(dofs);
        const Result result = generator.calculate(input, trajectory);
        double longest = 0.0;
        for (const auto& block : generator.calculator.target_calculator.blocks) {
            longest = std::max(longest, block.t_min);
        }
        // A result of DurationTooLong is accepted only if some block's own minimum exceeds 7600;
        // otherwise it counts as a failure.
        if (result == Result::DurationTooLong && longest > 7600) {
            continue;
        }
        const std::string problems = result == Result::Success ? test_support::check_trajectory(input, trajectory)
                                                               : "result " + std::to_string(static_cast<int>(result));
        if (!problems.empty()) {
            ++failures;
            ADD_FAILURE() << "request " << i << ": " << problems << "\n" << test_support::describe(input, delta_time);
        }
    }
}

}  // namespace

TEST(RandomRequests, PositionInterface) { run(ControlInterface::Position, 1000, 3000); }

TEST(RandomRequests, VelocityInterface) { run(ControlInterface::Velocity, 500000, 3000); }
