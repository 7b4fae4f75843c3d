#pragma once

// The Franka Panda as the maker states it: identity, limits, link hulls and worked poses.

#include <numbers>

#include "examples.hpp"

namespace orvalt::test::franka {

inline const std::vector<std::string> ids {"franka_panda"};

inline const std::vector<Identity>& identities() {
    constexpr double h = 1.5707963267948966;
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<Identity> table {
        {"franka_panda", "Franka Panda", 1000.0, IKType::Numeric,
         {-2.8973, -1.7628, -2.8973, -3.0718, -2.8973, -0.0175, -2.8973},
         {2.8973, 1.7628, 2.8973, -0.0698, 2.8973, 3.7525, 2.8973}, {2.175, 2.175, 2.175, 2.175, 2.61, 2.61, 2.61},
         {15.0, 7.5, 10.0, 12.5, 15.0, 20.0, 20.0}, {7500.0, 3750.0, 5000.0, 6250.0, 7500.0, 10000.0, 10000.0},
         {0, 0, 0, -h, 0, h, 0}},
    };
    // clang-format on
    return table;
}

inline const std::vector<std::pair<std::string, std::vector<ExpectedLink>>>& links() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<std::pair<std::string, std::vector<ExpectedLink>>> table {
        {"franka_panda",
         {{"link0", {{102, {-0.154, -0.095, 0.000}, {0.072, 0.095, 0.140}}}},
          {"link1", {{152, {-0.055, -0.129, -0.192}, {0.055, 0.055, 0.055}}}},
          {"link2", {{152, {-0.055, -0.194, -0.055}, {0.055, 0.055, 0.129}}}},
          {"link3", {{152, {-0.055, -0.055, -0.121}, {0.138, 0.111, 0.055}}}},
          {"link4", {{76, {-0.138, -0.056, -0.056}, {0.056, 0.124, 0.112}}}},
          {"link5", {{53, {-0.055, -0.056, -0.265}, {0.055, 0.131, 0.052}}}},
          {"link6", {{191, {-0.048, -0.051, -0.044}, {0.132, 0.081, 0.056}}}},
          {"link7", {{48, {-0.044, -0.044, 0.052}, {0.081, 0.081, 0.107}}}}}},
    };
    // clang-format on
    return table;
}

using std::numbers::pi;

inline const std::vector<double> zero(7, 0.0);
inline const std::vector<double> home {0, 0, 0, -pi / 2, 0, pi / 2, 0};
inline const std::vector<double> bent {pi / 2, pi / 6, -pi / 6, pi / 3, pi / 4, -pi / 3, pi / 2};

//! Flange poses (frame 8) and, at q = 0, the link origins; exact lengths are compared to 1e-12.
inline std::vector<PoseExample> pose_examples() {
    const std::array<Vec, 3> down {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    // Laid out by hand, a record to a few lines.
    // clang-format off
    std::vector<PoseExample> examples {
        {"franka_panda", zero, 8, {0.088, 0.0, 0.926}, down, 1e-12},
        {"franka_panda", home, 8, {0.5545, 0.0, 0.6245}, down, 1e-12},
        {"franka_panda", bent, 8, {-0.0683, 0.0089, 0.7226},
         std::array<Vec, 3> {{{0.7891, -0.1572, 0.5937}, {0.2652, -0.7848, -0.5602}, {0.5540, 0.5995, -0.5776}}}, 5e-5},
    };
    // clang-format on
    const std::vector<Vec> origins {{0, 0, 0.333}, {0, 0, 0.333}, {0, 0, 0.649},    {0.0825, 0, 0.649},
                                    {0, 0, 1.033}, {0, 0, 1.033}, {0.088, 0, 1.033}};
    for (std::size_t k = 0; k < origins.size(); ++k) {
        examples.push_back({"franka_panda", zero, k + 1, origins[k], std::nullopt, 1e-12});
    }
    return examples;
}

inline std::vector<JacobianExample> jacobian_examples() {
    // Joints 1 and 3 share a column at the home position: their axes coincide.
    return {{"franka_panda",
             home,
             {{0, 0.5545, 0, 0, 0, 1},
              {0.2915, 0, -0.5545, 0, 1, 0},
              {0, 0.5545, 0, 0, 0, 1},
              {0.0245, 0, 0.472, 0, -1, 0},
              {0, 0.107, 0, 1, 0, 0},
              {0.107, 0, 0.088, 0, -1, 0},
              {0, 0, 0, 0, 0, -1}}}};
}

//! The flange's twists with every joint moving at 1 rad/s, then with no joint acceleration.
inline std::vector<TwistExample> twist_examples() {
    const std::vector<double> ones(7, 1.0);
    // Laid out by hand, a record to a few lines.
    // clang-format off
    return {
        {"franka_panda", bent, ones, std::nullopt, 8, {0.0930, -0.3370, 0.0705}, {2.0843, 2.1031, -0.8393}},
        {"franka_panda", bent, ones, zero, 8, {-0.6728, 0.0311, 0.3318}, {3.1684, -5.1086, -1.5885}},
    };
    // clang-format on
}

}  // namespace orvalt::test::franka
