#pragma once

// The UFACTORY xArm 7's worked examples.

#include <numbers>

#include "worked_examples.hpp"

namespace orvalt::test {

inline WorkedExamples ufactory_examples() {
    constexpr double pi = std::numbers::pi;
    const std::vector<double> home {0, 0, 0, pi / 2, 0, pi / 2, 0};
    const Rows down {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    return {
        .poses = {{"ufactory_xarm7", std::vector<double>(7, 0.0), {0.2060, 0.0, 0.1205}, down},
                  {"ufactory_xarm7", home, {0.4710, 0.0, 0.5405}, down},
                  {"ufactory_xarm7", {0, pi / 4, 0, pi / 2, 0, pi / 2, 0}, {0.5264, 0.0, 0.1273},
                   Rows {{{0.7071, 0, -0.7071}, {0, -1, 0}, {-0.7071, 0, -0.7071}}}},
                  {"ufactory_xarm7", {0, 0, 0, pi / 2, 0, pi / 2, pi / 2}, {0.4710, 0.0, 0.5405},
                   Rows {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}}},
                  {"ufactory_xarm7", {0.3, -0.4, 0.5, 1.2, -0.6, 0.9, 0.7}, {0.2628, 0.3188, 0.6036},
                   Rows {{{0.5228, 0.2075, 0.8269}, {0.3376, -0.9410, 0.0227}, {0.7828, 0.2673, -0.5620}}}}},
        .link_origins = {},
        .twists = {{"ufactory_xarm7", home, {0, 1, 0, 0, 0, 0, 0}, 8, {0.2735, 0, 0.471}, {0, -1, 0}, {}},
                   {"ufactory_xarm7", home, {1, 0, 0, 0, 0, 0, 0}, 8, {0, -0.471, 0}, {0, 0, -1}, {}}},
        .jacobians = {{"ufactory_xarm7",
                       home,
                       {{0, 0.471, 0, 0, 0, 1},
                        {0.2735, 0, -0.471, 0, 1, 0},
                        {0, 0.471, 0, 0, 0, 1},
                        {0.0195, 0, 0.4185, 0, -1, 0},
                        {0, 0.097, 0, 1, 0, 0},
                        {-0.097, 0, -0.076, 0, 1, 0},
                        {0, 0, 0, 0, 0, -1}}}},
    };
}

}  // namespace orvalt::test
