#pragma once

// The Kinova Gen3 7DoF's worked examples.

#include <numbers>

#include "worked_examples.hpp"

namespace orvalt::test {

inline WorkedExamples kinova_examples() {
    constexpr double pi = std::numbers::pi;
    const std::vector<double> zero(7, 0.0);
    const std::vector<double> bent {pi / 6, pi / 4, -pi / 3, pi / 2, pi / 3, -pi / 4, pi / 6};
    const std::vector<double> leaning {0, 0.5, 0, 0, 0, 0, 0};
    const std::vector<double> first {1, 0, 0, 0, 0, 0, 0};
    return {
        .poses = {{"kinova_gen3_7dof", zero, {0.0, -0.0249, 1.1874}, Rows {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
                  {"kinova_gen3_7dof", {0, 0, 0, pi / 2, 0, 0, 0}, {0.4818, -0.0249, 0.7056},
                   Rows {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}},
                  {"kinova_gen3_7dof", bent, {0.5830, 0.1343, 0.5263},
                   Rows {{{0.7491, -0.3417, 0.5675}, {-0.2706, 0.6241, 0.7330}, {-0.6047, -0.7027, 0.3750}}}},
                  {"kinova_gen3_7dof", {0, pi / 2, 0, 0, 0, 0, 0}, {0.9026, -0.0249, 0.2848}, std::nullopt}},
        .link_origins = {},
        .twists = {{"kinova_gen3_7dof", bent, std::vector<double>(7, 1.0), 8, {1.1722, 0.3361, -0.7974},
                    {-1.2747, 2.6383, -0.9047},
                    std::pair {Vec {-0.4512, 3.0192, 0.8582}, Vec {-2.8391, -2.8688, 4.1641}}},
                   {"kinova_gen3_7dof", leaning, first, 2, {-0.0047, 0.0026, 0.0}, {0.4794, 0.8776, 0.0}, {}},
                   {"kinova_gen3_7dof", leaning, first, 8, {-0.0218, -0.4327, -0.0119}, {0.4794, 0.0, -0.8776}, {}}},
        .jacobians = {{"kinova_gen3_7dof",
                       zero,
                       {{-0.0249, 0, 0, 0, 0, -1},
                        {0.9026, 0, 0, 0, 1, 0},
                        {-0.0131, 0, 0, 0, 0, -1},
                        {0.4818, 0, 0, 0, 1, 0},
                        {-0.00035, 0, 0, 0, 0, -1},
                        {0.1675, 0, 0, 0, 1, 0},
                        {0, 0, 0, 0, 0, -1}}}},
    };
}

}  // namespace orvalt::test
