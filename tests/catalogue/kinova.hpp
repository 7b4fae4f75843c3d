#pragma once

// The Kinova Gen3 7DoF as the maker states it: identity, limits, link hulls and worked poses.

#include <numbers>

#include "examples.hpp"

namespace orvalt::test::kinova {

inline const std::vector<std::string> ids {"kinova_gen3_7dof"};

inline const std::vector<Identity>& identities() {
    static const std::vector<double> upper {3.3161, 2.41, 3.3161, 2.6599, 3.3161, 2.234, 3.3161};
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<Identity> table {
        {"kinova_gen3_7dof", "Kinova Gen3 7DoF", std::nullopt, IKType::Numeric,
         {-3.3161, -2.41, -3.3161, -2.6599, -3.3161, -2.234, -3.3161}, upper, std::vector<double>(7, 0.8727),
         std::vector<double>(7, 3.5), std::vector<double>(7, 55.9), {0, 0, 0, 1.5707963267948966, 0, 0, 0}},
    };
    // clang-format on
    return table;
}

inline const std::vector<std::pair<std::string, std::vector<ExpectedLink>>>& links() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<std::pair<std::string, std::vector<ExpectedLink>>> table {
        {"kinova_gen3_7dof",
         {{"base_link", {{72, {-0.046, -0.046, 0.000}, {0.046, 0.046, 0.171}}}},
          {"shoulder_link", {{72, {-0.046, -0.049, -0.174}, {0.046, 0.045, -0.002}}}},
          {"half_arm_1_link", {{72, {-0.046, -0.225, -0.055}, {0.046, 0.046, 0.039}}}},
          {"half_arm_2_link", {{72, {-0.046, -0.049, -0.256}, {0.046, 0.046, -0.002}}}},
          {"forearm_link", {{72, {-0.046, -0.221, -0.056}, {0.046, 0.045, 0.028}}}},
          {"spherical_wrist_1_link", {{72, {-0.035, -0.053, -0.141}, {0.035, 0.035, -0.002}}}},
          {"spherical_wrist_2_link", {{72, {-0.035, -0.118, -0.053}, {0.035, 0.035, 0.034}}}},
          {"bracelet_no_vision_link", {{72, {-0.038, -0.037, -0.064}, {0.038, 0.037, 0.000}}}}}},
    };
    // clang-format on
    return table;
}

using std::numbers::pi;

inline const std::vector<double> zero(7, 0.0);
inline const std::vector<double> bent {pi / 6, pi / 4, -pi / 3, pi / 2, pi / 3, -pi / 4, pi / 6};
inline const std::vector<double> leaning {0, 0.5, 0, 0, 0, 0, 0};

//! Flange poses (frame 8), to the maker's four places.
inline std::vector<PoseExample> pose_examples() {
    using Rows = std::array<Vec, 3>;
    // Laid out by hand, a record to a few lines.
    // clang-format off
    return {
        {"kinova_gen3_7dof", zero, 8, {0.0, -0.0249, 1.1874}, Rows {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 5e-5},
        // The sideways lengths of joints 2 to 7 add up to the flange's y.
        {"kinova_gen3_7dof", zero, 8, {0.0, -0.0248501, 1.187385}, std::nullopt, 1e-12},
        {"kinova_gen3_7dof", {0, 0, 0, pi / 2, 0, 0, 0}, 8, {0.4818, -0.0249, 0.7056},
         Rows {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}, 5e-5},
        {"kinova_gen3_7dof", bent, 8, {0.5830, 0.1343, 0.5263},
         Rows {{{0.7491, -0.3417, 0.5675}, {-0.2706, 0.6241, 0.7330}, {-0.6047, -0.7027, 0.3750}}}, 5e-5},
        {"kinova_gen3_7dof", {0, pi / 2, 0, 0, 0, 0, 0}, 8, {0.9026, -0.0249, 0.2848}, std::nullopt, 5e-5},
    };
    // clang-format on
}

inline std::vector<JacobianExample> jacobian_examples() {
    return {{"kinova_gen3_7dof",
             zero,
             {{-0.0249, 0, 0, 0, 0, -1},
              {0.9026, 0, 0, 0, 1, 0},
              {-0.0131, 0, 0, 0, 0, -1},
              {0.4818, 0, 0, 0, 1, 0},
              {-0.00035, 0, 0, 0, 0, -1},
              {0.1675, 0, 0, 0, 1, 0},
              {0, 0, 0, 0, 0, -1}},
             5e-5}};
}

inline std::vector<TwistExample> twist_examples() {
    const std::vector<double> ones(7, 1.0);
    const std::vector<double> first {1, 0, 0, 0, 0, 0, 0};
    // Laid out by hand, a record to a few lines.
    // clang-format off
    return {
        {"kinova_gen3_7dof", bent, ones, std::nullopt, 8, {1.1722, 0.3361, -0.7974}, {-1.2747, 2.6383, -0.9047}},
        {"kinova_gen3_7dof", bent, ones, zero, 8, {-0.4512, 3.0192, 0.8582}, {-2.8391, -2.8688, 4.1641}},
        {"kinova_gen3_7dof", leaning, first, std::nullopt, 2, {-0.0047, 0.0026, 0.0}, {0.4794, 0.8776, 0.0}},
        {"kinova_gen3_7dof", leaning, first, std::nullopt, 8, {-0.0218, -0.4327, -0.0119}, {0.4794, 0.0, -0.8776}},
    };
    // clang-format on
}

}  // namespace orvalt::test::kinova
