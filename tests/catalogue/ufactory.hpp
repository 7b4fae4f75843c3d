#pragma once

// The UFACTORY xArm 7 as the maker states it: identity, limits, link hulls and worked poses.

#include <numbers>

#include "examples.hpp"

namespace orvalt::test::ufactory {

using std::numbers::pi;

inline const std::vector<std::string> ids {"ufactory_xarm7"};

inline const std::vector<Identity>& identities() {
    constexpr double h = 1.5707963267948966;
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<Identity> table {
        {"ufactory_xarm7", "UFACTORY xArm 7", std::nullopt, IKType::Numeric,
         {-6.2832, -2.0595, -6.2832, -0.192, -6.2832, -1.693, -6.2832},
         {6.2832, 2.0944, 6.2832, 3.927, 6.2832, 3.1416, 6.2832}, std::vector<double>(7, 3.1416),
         std::vector<double>(7, 12.6), std::vector<double>(7, 100.5), {0, 0, 0, h, 0, h, 0}},
    };
    // clang-format on
    return table;
}

inline const std::vector<std::pair<std::string, std::vector<ExpectedLink>>>& links() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<std::pair<std::string, std::vector<ExpectedLink>>> table {
        {"ufactory_xarm7",
         {{"link_base", {{72, {-0.092, -0.063, 0.000}, {0.063, 0.063, 0.155}}}},
          {"link1", {{72, {-0.048, -0.056, -0.112}, {0.048, 0.075, 0.047}}}},
          {"link2", {{72, {-0.047, -0.192, -0.042}, {0.047, 0.047, 0.118}}}},
          {"link3", {{72, {-0.042, -0.067, -0.101}, {0.094, 0.067, 0.042}}}},
          {"link4", {{72, {-0.043, -0.169, -0.042}, {0.120, 0.042, 0.107}}}},
          {"link5", {{72, {-0.042, -0.042, -0.173}, {0.042, 0.085, 0.037}}}},
          {"link6", {{72, {-0.037, -0.038, -0.037}, {0.113, 0.069, 0.057}}}},
          {"link7", {{72, {-0.037, -0.052, -0.028}, {0.037, 0.037, 0.000}}}}}},
    };
    // clang-format on
    return table;
}

inline const std::vector<double> home {0, 0, 0, pi / 2, 0, pi / 2, 0};

//! Flange poses (frame 8).
inline std::vector<PoseExample> pose_examples() {
    using Rows = std::array<Vec, 3>;
    const Rows down {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    const std::string m = "ufactory_xarm7";
    // Laid out by hand, a record to a few lines.
    // clang-format off
    return {
        {m, std::vector<double>(7, 0.0), 8, {0.206, 0.0, 0.1205}, down, 1e-12},
        {m, home, 8, {0.471, 0.0, 0.5405}, down, 1e-12},
        {m, {0, pi / 4, 0, pi / 2, 0, pi / 2, 0}, 8, {0.5264, 0.0, 0.1273},
         Rows {{{0.7071, 0, -0.7071}, {0, -1, 0}, {-0.7071, 0, -0.7071}}}, 5e-5},
        // Joint 7 turns the flange about its own z axis.
        {m, {0, 0, 0, pi / 2, 0, pi / 2, pi / 2}, 8, {0.471, 0.0, 0.5405}, Rows {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}},
         1e-12},
        {m, {0.3, -0.4, 0.5, 1.2, -0.6, 0.9, 0.7}, 8, {0.2628, 0.3188, 0.6036},
         Rows {{{0.5228, 0.2075, 0.8269}, {0.3376, -0.9410, 0.0227}, {0.7828, 0.2673, -0.5620}}}, 5e-5},
    };
    // clang-format on
}

inline std::vector<JacobianExample> jacobian_examples() {
    return {{"ufactory_xarm7",
             home,
             {{0, 0.471, 0, 0, 0, 1},
              {0.2735, 0, -0.471, 0, 1, 0},
              {0, 0.471, 0, 0, 0, 1},
              {0.0195, 0, 0.4185, 0, -1, 0},
              {0, 0.097, 0, 1, 0, 0},
              {-0.097, 0, -0.076, 0, 1, 0},
              {0, 0, 0, 0, 0, -1}}}};
}

//! The flange's twist at the home position with joint 2, then joint 1, moving at 1 rad/s.
inline std::vector<TwistExample> twist_examples() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    return {
        {"ufactory_xarm7", home, {0, 1, 0, 0, 0, 0, 0}, std::nullopt, 8, {0.2735, 0, 0.471}, {0, -1, 0}},
        {"ufactory_xarm7", home, {1, 0, 0, 0, 0, 0, 0}, std::nullopt, 8, {0, -0.471, 0}, {0, 0, -1}},
    };
    // clang-format on
}

}  // namespace orvalt::test::ufactory
