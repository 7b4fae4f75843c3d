#pragma once

// Data several ABB arm tables share. The IRB1200 5/90 and 7/70 differ only in the upper arm and
// forearm lengths, the IRB1300 7/14 and 10/115 in the forearm length and the limits of joints 1
// to 3; every six-axis ABB arm ends in the same flange turn.

#include <array>

#include <orvalt/robots/kinematics/analytic.hpp>

#include "catalogue_table.hpp"

namespace orvalt::robots::catalogue::abb {

//! Both IRB1200 variants.
inline constexpr std::array<JointLimits, 6> irb1200_limits {{
    //  min      max     velocity accel  jerk   default
    {-2.9671, 2.9671, 5.0265, 40.2, 402.1, 0.0},
    {-1.7453, 2.2689, 4.1888, 33.5, 335.1, 0.0},
    {-3.4907, 1.2217, 5.236, 41.9, 418.9, 0.0},
    {-4.7124, 4.7124, 6.9813, 55.9, 558.5, 0.0},
    {-2.2689, 2.2689, 7.0686, 56.5, 565.5, 0.0},
    {-6.2832, 6.2832, 10.472, 83.8, 837.8, 0.0},
}};

constexpr std::array<Joint, 6> irb1200_chain(double upper_arm, double forearm) {
    return {{{at(0, 0, 0.3991), Axis::Z, 1},
             {at(0, 0, 0), Axis::Y, 1},
             {at(0, 0, upper_arm), Axis::Y, 1},
             {at(0, 0, 0.042), Axis::X, 1},
             {at(forearm, 0, 0), Axis::Y, 1},
             {at(0.082, 0, 0), Axis::X, 1}}};
}

constexpr kinematics::AnalyticIK irb1200_solver(double upper_arm, double forearm) {
    return {.a1 = 0.0,
            .a2 = -0.042,
            .b = 0.0,
            .c1 = 0.3991,
            .c2 = upper_arm,
            .c3 = forearm,
            .c4 = 0.082,
            .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
            .sign_corrections = {1, 1, 1, 1, 1, 1}};
}

constexpr std::array<Joint, 6> irb1300_chain(double forearm) {
    return {{{at(0, 0, 0), Axis::Z, 1},
             {at(0.15, 0, 0.544), Axis::Y, 1},
             {at(0, 0, 0.575), Axis::Y, 1},
             {at(0, 0, 0.04), Axis::X, 1},
             {at(forearm, 0, 0), Axis::Y, 1},
             {at(0.09, 0, 0), Axis::X, 1}}};
}

constexpr kinematics::AnalyticIK irb1300_solver(double forearm) {
    return {.a1 = 0.15,
            .a2 = -0.04,
            .b = 0.0,
            .c1 = 0.544,
            .c2 = 0.575,
            .c3 = forearm,
            .c4 = 0.09,
            .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
            .sign_corrections = {1, 1, 1, 1, 1, 1}};
}

//! A quarter turn about y: the flange faces along the forearm.
inline constexpr Offset flange_along_forearm = at(0, 0, 0, ry(0, 1));

}  // namespace orvalt::robots::catalogue::abb
