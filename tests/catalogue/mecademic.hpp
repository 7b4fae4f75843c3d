#pragma once

// The Mecademic Meca500's worked examples.

#include <numbers>

#include "worked_examples.hpp"

namespace orvalt::test {

inline WorkedExamples mecademic_examples() {
    constexpr double pi = std::numbers::pi;
    const std::vector<double> zero(6, 0.0);
    return {
        .poses = {{"mecademic_meca500", zero, {0.1900, 0.0, 0.3080}, Rows {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}},
                  {"mecademic_meca500", {0, pi / 4, 0, 0, 0, 0}, {0.2567, 0.0, 0.1230},
                   Rows {{{-0.7071, 0, 0.7071}, {0, 1, 0}, {-0.7071, 0, -0.7071}}}},
                  {"mecademic_meca500", {0, 0, -pi / 4, 0, 0, 0}, {0.1075, 0.0, 0.4312},
                   Rows {{{0.7071, 0, 0.7071}, {0, 1, 0}, {-0.7071, 0, 0.7071}}}},
                  {"mecademic_meca500", {0.5, 0.3, -0.4, 0.7, 1.0, -0.6}, {0.1552, 0.1281, 0.2727},
                   Rows {{{-0.4754, -0.8379, 0.2683}, {-0.4244, 0.4855, 0.7643}, {-0.7706, 0.2494, -0.5864}}}}},
        .link_origins = {},
        .twists = {},
        .jacobians = {{"mecademic_meca500",
                       zero,
                       {{0, 0.19, 0, 0, 0, 1},
                        {0.173, 0, -0.19, 0, 1, 0},
                        {0.038, 0, -0.19, 0, 1, 0},
                        {0, 0, 0, 1, 0, 0},
                        {0, 0, -0.07, 0, 1, 0},
                        {0, 0, 0, 1, 0, 0}}}},
    };
}

}  // namespace orvalt::test
