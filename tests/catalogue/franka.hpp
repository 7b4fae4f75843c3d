#pragma once

// The Franka Panda's worked examples.

#include <numbers>

#include "worked_examples.hpp"

namespace orvalt::test {

inline WorkedExamples franka_examples() {
    constexpr double pi = std::numbers::pi;
    const std::vector<double> home {0, 0, 0, -pi / 2, 0, pi / 2, 0};
    const std::vector<double> bent {pi / 2, pi / 6, -pi / 6, pi / 3, pi / 4, -pi / 3, pi / 2};
    const Rows down {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    return {
        .poses = {{"franka_panda", std::vector<double>(7, 0.0), {0.0880, 0.0, 0.9260}, down},
                  {"franka_panda", home, {0.5545, 0.0, 0.6245}, down},
                  {"franka_panda", bent, {-0.0683, 0.0089, 0.7226},
                   Rows {{{0.7891, -0.1572, 0.5937}, {0.2652, -0.7848, -0.5602}, {0.5540, 0.5995, -0.5776}}}}},
        .link_origins = {{"franka_panda",
                          std::vector<double>(7, 0.0),
                          {{0, 0, 0.333},
                           {0, 0, 0.333},
                           {0, 0, 0.649},
                           {0.0825, 0, 0.649},
                           {0, 0, 1.033},
                           {0, 0, 1.033},
                           {0.088, 0, 1.033}}}},
        .twists = {{"franka_panda", bent, std::vector<double>(7, 1.0), 8, {0.0930, -0.3370, 0.0705},
                    {2.0843, 2.1031, -0.8393},
                    std::pair {Vec {-0.6728, 0.0311, 0.3318}, Vec {3.1684, -5.1086, -1.5885}}}},
        .jacobians = {{"franka_panda",
                       home,
                       {{0, 0.5545, 0, 0, 0, 1},
                        {0.2915, 0, -0.5545, 0, 1, 0},
                        {0, 0.5545, 0, 0, 0, 1},
                        {0.0245, 0, 0.472, 0, -1, 0},
                        {0, 0.107, 0, 1, 0, 0},
                        {0.107, 0, 0.088, 0, -1, 0},
                        {0, 0, 0, 0, 0, -1}}}},
    };
}

}  // namespace orvalt::test
