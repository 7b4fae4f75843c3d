#pragma once

// The Mecademic Meca500 as the maker states it: identity, limits, link hulls and worked poses.

#include <numbers>

#include "examples.hpp"

namespace orvalt::test::mecademic {

using std::numbers::pi;

inline const std::vector<std::string> ids {"mecademic_meca500"};

inline const std::vector<Identity>& identities() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<Identity> table {
        {"mecademic_meca500", "Mecademic Meca500", std::nullopt, IKType::Analytic,
         {-3.0543, -1.2217, -2.3562, -2.9671, -2.0071, -6.2832}, {3.0543, 1.5708, 1.2217, 2.9671, 2.0071, 6.2832},
         {3.927, 3.927, 3.927, 6.1087, 6.1087, 8.7266}, {7.9, 7.9, 7.9, 12.2, 12.2, 17.5},
         {39.3, 39.3, 39.3, 61.1, 61.1, 87.3}, std::vector<double>(6, 0.0)},
    };
    // clang-format on
    return table;
}

inline const std::vector<std::pair<std::string, std::vector<ExpectedLink>>>& links() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<std::pair<std::string, std::vector<ExpectedLink>>> table {
        {"mecademic_meca500",
         {{"base", {{72, {-0.086, -0.045, 0.000}, {0.045, 0.045, 0.091}}}},
          {"j1", {{72, {-0.042, -0.051, 0.000}, {0.042, 0.050, 0.077}}}},
          {"j2", {{72, {-0.040, -0.051, -0.031}, {0.032, 0.050, 0.163}}}},
          {"j3", {{72, {-0.027, -0.032, -0.040}, {0.062, 0.036, 0.061}}}},
          {"j4", {{72, {0.061, -0.036, -0.022}, {0.142, 0.033, 0.023}}}},
          {"j5", {{72, {-0.022, -0.023, -0.023}, {0.069, 0.038, 0.022}}}},
          {"j6", {{72, {-0.011, -0.010, -0.010}, {0.000, 0.010, 0.010}}}}}},
    };
    // clang-format on
    return table;
}

//! Flange poses (frame 7).
inline std::vector<PoseExample> pose_examples() {
    using Rows = std::array<Vec, 3>;
    const std::string m = "mecademic_meca500";
    // Laid out by hand, a record to a few lines.
    // clang-format off
    return {
        {m, std::vector<double>(6, 0.0), 7, {0.19, 0.0, 0.308}, Rows {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}, 1e-12},
        // A positive joint 2 leans the arm toward +x, a negative joint 3 raises the forearm.
        {m, {0, pi / 4, 0, 0, 0, 0}, 7, {0.2567, 0.0, 0.1230},
         Rows {{{-0.7071, 0, 0.7071}, {0, 1, 0}, {-0.7071, 0, -0.7071}}}, 5e-5},
        {m, {0, 0, -pi / 4, 0, 0, 0}, 7, {0.1075, 0.0, 0.4312},
         Rows {{{0.7071, 0, 0.7071}, {0, 1, 0}, {-0.7071, 0, 0.7071}}}, 5e-5},
        {m, {0.5, 0.3, -0.4, 0.7, 1.0, -0.6}, 7, {0.1552, 0.1281, 0.2727},
         Rows {{{-0.4754, -0.8379, 0.2683}, {-0.4244, 0.4855, 0.7643}, {-0.7706, 0.2494, -0.5864}}}, 5e-5},
    };
    // clang-format on
}

inline std::vector<JacobianExample> jacobian_examples() {
    return {{"mecademic_meca500",
             std::vector<double>(6, 0.0),
             {{0, 0.19, 0, 0, 0, 1},
              {0.173, 0, -0.19, 0, 1, 0},
              {0.038, 0, -0.19, 0, 1, 0},
              {0, 0, 0, 1, 0, 0},
              {0, 0, -0.07, 0, 1, 0},
              {0, 0, 0, 1, 0, 0}}}};
}

}  // namespace orvalt::test::mecademic
