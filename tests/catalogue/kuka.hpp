#pragma once

// The KUKA arms' worked examples.

#include <numbers>

#include "worked_examples.hpp"

namespace orvalt::test {

inline WorkedExamples kuka_examples() {
    constexpr double pi = std::numbers::pi;
    const std::vector<double> zero7(7, 0.0), zero6(6, 0.0);
    const std::vector<double> bent {pi / 6, pi / 4, -pi / 3, pi / 2, pi / 3, -pi / 4, pi / 6};
    const std::vector<double> kr_home {0, -pi / 2, pi / 2, 0, 0, 0};
    const Rows upright {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const Rows forward {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
    const auto only = [](std::size_t n, std::size_t joint, double value) {
        std::vector<double> q(n, 0.0);
        q[joint] = value;
        return q;
    };
    WorkedExamples examples {
        .poses = {{"kuka_iiwa7", zero7, {0.0, 0.0, 1.2621}, upright},
                  {"kuka_iiwa7", {0, 0, 0, -pi / 2, 0, pi / 2, 0}, {0.3993, 0.0, 0.6108},
                   Rows {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}},
                  {"kuka_iiwa7", bent, {-0.1654, -0.3483, 0.8083},
                   Rows {{{0.0786, 0.4052, -0.9109}, {-0.8196, 0.5464, 0.1723}, {0.5675, 0.7330, 0.3750}}}},
                  {"kuka_iiwa7", only(7, 1, pi / 2), {0.9246, 0.0, 0.3375}, std::nullopt},
                  // Joint 4 turns in the negative sense.
                  {"kuka_iiwa7", only(7, 3, pi / 2), {-0.5253, 0.0, 0.7368}, std::nullopt},
                  {"kuka_kr6_r700_sixx", zero6, {0.7850, 0.0, 0.4350}, forward},
                  {"kuka_kr6_r700_sixx", kr_home, {0.4700, 0.0, 0.7500}, forward},
                  // A positive joint 1 turns the arm clockwise seen from above.
                  {"kuka_kr6_r700_sixx", only(6, 0, pi / 2), {0.0, -0.7850, 0.4350}, std::nullopt},
                  {"kuka_kr70_r2100", zero6, {2.2850, 0.0, 0.6250}, forward},
                  {"kuka_kr70_r2100", kr_home, {1.3950, 0.0, 1.5150}, forward},
                  {"kuka_kr70_r2100", only(6, 0, pi / 2), {0.0, -2.2850, 0.6250}, std::nullopt}},
        .link_origins = {},
        .twists = {{"kuka_iiwa7", bent, std::vector<double>(7, 1.0), 8, {-0.3743, 0.1014, 0.3080},
                    {-1.8093, -0.1501, -0.6471},
                    std::pair {Vec {-0.3442, -0.0177, -0.7093}, Vec {2.7882, 0.0777, -1.4998}}},
                   {"kuka_iiwa7", only(7, 1, 0.5), only(7, 0, 1.0), 1, {0, 0, 0}, {0, 0, -1}, {}},
                   {"kuka_iiwa7", only(7, 1, 0.5), only(7, 0, 1.0), 2, {0, 0, 0}, {0.4794, 0.8776, 0.0}, {}},
                   {"kuka_iiwa7", only(7, 1, 0.5), only(7, 0, 1.0), 8, {0.0, -0.4433, 0.0}, {0.4794, 0.0, -0.8776},
                    {}}},
        .jacobians = {{"kuka_iiwa7",
                       zero7,
                       {{0, 0, 0, 0, 0, -1},
                        {0.9246, 0, 0, 0, 1, 0},
                        {0, 0, 0, 0, 0, -1},
                        {-0.5253, 0, 0, 0, -1, 0},
                        {0, 0, 0, 0, 0, -1},
                        {0.126, 0, 0, 0, 1, 0},
                        {0, 0, 0, 0, 0, 1}}}},
    };
    // Joints about the vertical leave the upright iiwa's flange where it is.
    for (std::size_t joint : {0, 2, 4, 6}) {
        examples.poses.push_back({"kuka_iiwa7", only(7, joint, pi / 2), {0.0, 0.0, 1.2621}, std::nullopt});
    }
    return examples;
}

}  // namespace orvalt::test
