/*
 * Holds the limits, joint chains and flange offsets of two arm sizes as compile-time constants,
 * from which a model's table picks one of each kind. A change to a size's limits or chain reaches
 * both of its variants. The constants are inline, so several translation units can include them
 * and still share one definition.
 */
#pragma once

// The joint tables and chains of the Rizon arms. Each size comes with a short flange and, as its
// S variant, a long one; the two differ in nothing else but the hull of the last link.

#include "catalogue_table.hpp"

namespace orvalt::robots::catalogue::flexiv {

//                                                   min      max     velocity accel    jerk     default
inline constexpr std::array<JointLimits, 7> rizon4_limits {{{-2.7925, 2.7925, 2.0944, 8.3776, 67.0208, 0.0},
                                                            {-2.2689, 2.2689, 2.0944, 8.3776, 67.0208, 0.0},
                                                            {-2.9671, 2.9671, 2.4435, 9.774, 78.192, 0.0},
                                                            {-1.8675, 2.6878, 2.4435, 9.774, 78.192, 0.0},
                                                            {-2.9671, 2.9671, 4.8869, 19.5476, 156.3808, 0.0},
                                                            {-1.3963, 4.5379, 4.8869, 19.5476, 156.3808, 0.0},
                                                            {-2.9671, 2.9671, 4.8869, 19.5476, 156.3808, 0.0}}};

inline constexpr std::array<Joint, 7> rizon4_chain {{{at(0, 0, 0.155, rz(-1, 0)), Axis::Z, 1},
                                                     {at(0, 0.03, 0.21), Axis::Y, 1},
                                                     {at(0, 0.035, 0.205), Axis::Z, 1},
                                                     {at(-0.02, -0.03, 0.19, rz(-1, 0)), Axis::Y, 1},
                                                     {at(-0.02, 0.025, 0.195, rz(-1, 0)), Axis::Z, 1},
                                                     {at(0, 0.03, 0.19), Axis::Y, 1},
                                                     {at(-0.015, 0.073, 0.11, ry(0, -1)), Axis::Z, 1}}};

// Acceleration is four times the velocity and jerk eight times the acceleration: 1.7453 gives
// 6.9812 and then 55.8496. The smaller arm's table keeps the same ratios.
inline constexpr std::array<JointLimits, 7> rizon10_limits {{{-2.7925, 2.7925, 1.7453, 6.9812, 55.8496, 0.0},
                                                             {-2.6704, 2.6704, 1.7453, 6.9812, 55.8496, 0.0},
                                                             {-2.7925, 2.7925, 2.0944, 8.3776, 67.0208, 0.0},
                                                             {-2.7053, 2.7053, 2.0944, 8.3776, 67.0208, 0.0},
                                                             {-2.9671, 2.9671, 3.8397, 15.3588, 122.8704, 0.0},
                                                             {-1.3963, 4.5379, 3.8397, 15.3588, 122.8704, 0.0},
                                                             {-2.9671, 2.9671, 3.8397, 15.3588, 122.8704, 0.0}}};

// The last two rows equal those of the smaller arm. Its final quarter turn about y lays the axis
// of joint 7 across the arm, so flange length adds reach sideways and not height at zero angles.
inline constexpr std::array<Joint, 7> rizon10_chain {{{at(0, 0, 0.21, rz(-1, 0)), Axis::Z, 1},
                                                      {at(0, 0.0675, 0.24), Axis::Y, 1},
                                                      {at(0, 0.0625, 0.2275), Axis::Z, 1},
                                                      {at(0, -0.0625, 0.2225, rz(-1, 0)), Axis::Y, 1},
                                                      {at(0, 0.0575, 0.205, rz(-1, 0)), Axis::Z, 1},
                                                      {at(0, 0.03, 0.19), Axis::Y, 1},
                                                      {at(-0.015, 0.073, 0.11, ry(0, -1)), Axis::Z, 1}}};

inline constexpr Offset short_flange = at(0, 0, 0.081, rz(-1, 0));
// Longer than the short flange by 0.124 - 0.081 = 0.043, with the same half turn about z.
inline constexpr Offset long_flange = at(0, 0, 0.124, rz(-1, 0));

}  // namespace orvalt::robots::catalogue::flexiv
