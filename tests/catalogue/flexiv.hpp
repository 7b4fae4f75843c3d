/*
 * Holds reference data for four seven-joint arms: identities and limits, hull bounds, and worked
 * poses, Jacobians and twists. The arms come in two sizes with two flange lengths, and the tables
 * are assembled from pieces shared along those lines, so an edit to a shared piece changes more
 * than one arm. The accessors build their tables on the first call and return references to them,
 * and the model id ties the records together.
 */
#pragma once

// The Flexiv Rizon arms as the maker states them: identity, limits, link hulls and worked poses.

#include "examples.hpp"

namespace orvalt::test::flexiv {

// Each id has records in all five tables below.
inline const std::vector<std::string> ids {"flexiv_rizon4", "flexiv_rizon4s", "flexiv_rizon10", "flexiv_rizon10s"};

// Rizon 4 and 4S share the small set of limits, Rizon 10 and 10S the large one. Within each set
// the acceleration is four times the velocity and the jerk eight times the acceleration, such as
// 2.0944, 8.3776 and 67.0208, so a changed velocity affects three vectors.
inline const std::vector<Identity>& identities() {
    static const std::vector<double> zero(7, 0.0);
    // In radians rounded to four places. The fourth and sixth joints are not symmetric about zero:
    // the sixth runs from -1.3963 to 4.5379, or -80 to 260 degrees, so the signs of the two
    // vectors cannot be mirrored.
    static const std::vector<double> small_min {-2.7925, -2.2689, -2.9671, -1.8675, -2.9671, -1.3963, -2.9671};
    static const std::vector<double> small_max {2.7925, 2.2689, 2.9671, 2.6878, 2.9671, 4.5379, 2.9671};
    static const std::vector<double> small_velocity {2.0944, 2.0944, 2.4435, 2.4435, 4.8869, 4.8869, 4.8869};
    static const std::vector<double> small_acceleration {8.3776, 8.3776, 9.774, 9.774, 19.5476, 19.5476, 19.5476};
    static const std::vector<double> small_jerk {67.0208, 67.0208, 78.192, 78.192, 156.3808, 156.3808, 156.3808};
    // Here the fourth joint is symmetric, unlike in the small set, while the sixth keeps the same
    // range.
    static const std::vector<double> large_min {-2.7925, -2.6704, -2.7925, -2.7053, -2.9671, -1.3963, -2.9671};
    static const std::vector<double> large_max {2.7925, 2.6704, 2.7925, 2.7053, 2.9671, 4.5379, 2.9671};
    static const std::vector<double> large_velocity {1.7453, 1.7453, 2.0944, 2.0944, 3.8397, 3.8397, 3.8397};
    static const std::vector<double> large_acceleration {6.9812, 6.9812, 8.3776, 8.3776, 15.3588, 15.3588, 15.3588};
    static const std::vector<double> large_jerk {55.8496, 55.8496, 67.0208, 67.0208, 122.8704, 122.8704, 122.8704};
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<Identity> table {
        {"flexiv_rizon4", "Flexiv Rizon 4", 1000.0, IKType::Numeric, small_min, small_max, small_velocity,
         small_acceleration, small_jerk, zero},
        {"flexiv_rizon4s", "Flexiv Rizon 4S", 1000.0, IKType::Numeric, small_min, small_max, small_velocity,
         small_acceleration, small_jerk, zero},
        {"flexiv_rizon10", "Flexiv Rizon 10", 1000.0, IKType::Numeric, large_min, large_max, large_velocity,
         large_acceleration, large_jerk, zero},
        {"flexiv_rizon10s", "Flexiv Rizon 10S", 1000.0, IKType::Numeric, large_min, large_max, large_velocity,
         large_acceleration, large_jerk, zero},
    };
    // clang-format on
    return table;
}

// Both sizes share link6, and the last link depends on the flange length as well as the size, so
// each arm is put together from its first six links, link6 and one of three end links.
inline const std::vector<std::pair<std::string, std::vector<ExpectedLink>>>& links() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<ExpectedLink> small {
        {"link0", {{27, {-0.083, -0.083, -0.002}, {0.083, 0.082, 0.149}}}},
        {"link1", {{28, {-0.062, -0.063, 0.000}, {0.061, 0.062, 0.272}}}},
        {"link2", {{33, {-0.061, -0.017, -0.061}, {0.061, 0.089, 0.200}}}},
        {"link3", {{29, {-0.070, -0.051, 0.000}, {0.050, 0.056, 0.240}}}},
        {"link4", {{31, {-0.073, -0.027, -0.050}, {0.051, 0.083, 0.190}}}},
        {"link5", {{32, {-0.050, -0.055, 0.000}, {0.050, 0.050, 0.240}}}},
    };
    // clang-format on
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<ExpectedLink> large {
        {"link0", {{28, {-0.104, -0.105, 0.000}, {0.105, 0.105, 0.205}}}},
        {"link1", {{32, {-0.079, -0.087, 0.000}, {0.080, 0.079, 0.319}}}},
        {"link2", {{32, {-0.079, -0.001, -0.078}, {0.080, 0.139, 0.223}}}},
        {"link3", {{32, {-0.061, -0.062, 0.000}, {0.062, 0.065, 0.285}}}},
        {"link4", {{33, {-0.061, -0.001, -0.062}, {0.062, 0.122, 0.200}}}},
        {"link5", {{33, {-0.050, -0.067, 0.000}, {0.051, 0.050, 0.240}}}},
    };
    // clang-format on
    static const ExpectedLink link6 {"link6", {{32, {-0.050, -0.001, -0.051}, {0.107, 0.124, 0.159}}}};
    static const ExpectedLink short_link7 {"link7", {{31, {-0.050, -0.051, 0.000}, {0.049, 0.049, 0.081}}}};
    // Reaches 0.124 in z against 0.081 for the other two. The difference of 0.043 is also the one
    // between the flange positions in the pose table, 0.139 and 0.096.
    static const ExpectedLink long_link7 {"link7", {{46, {-0.049, -0.050, 0.000}, {0.051, 0.050, 0.124}}}};
    static const ExpectedLink large_link7 {"link7", {{32, {-0.050, -0.050, 0.000}, {0.050, 0.050, 0.081}}}};
    // Takes the list by value, so that small and large stay at six links and can each serve two
    // arms. The order of the two appends keeps the links running from base to flange.
    const auto arm = [](std::vector<ExpectedLink> links, const ExpectedLink& last) {
        links.push_back(link6);
        links.push_back(last);
        return links;
    };
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<std::pair<std::string, std::vector<ExpectedLink>>> table {
        {"flexiv_rizon4", arm(small, short_link7)},
        {"flexiv_rizon4s", arm(small, long_link7)},
        {"flexiv_rizon10", arm(large, large_link7)},
        {"flexiv_rizon10s", arm(large, long_link7)},
    };
    // clang-format on
    return table;
}

namespace poses {

// One more than for a six-joint arm: frames 1 to 7 move with the joints and the flange follows. On
// the Rizon 10S it lies 0.124 beyond frame 7 at the zero position, from x = 0.015 to 0.139.
constexpr std::size_t flange = 8;

inline const std::vector<double> zero(7, 0.0);
// All seven angles are non-zero and differ in size, so each joint influences the rounded result.
inline const std::vector<double> mixed {0.5, -0.6, 0.7, 1.2, -0.8, 0.9, 0.3};
// In degrees: 90, 30, -30, 60, 45, -60 and 90. Also the configuration of the Rizon 10S twists.
inline const std::vector<double> sixths {h, h / 3, -h / 3, 2 * h / 3, h / 2, -2 * h / 3, h};
// The columns are the flange axes in the base frame: z points forward along the base's x axis and
// x points down.
inline const std::array<Vec, 3> home {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
inline const std::array<Vec, 3> at_mixed {
    {{-0.2401, -0.8135, 0.5296}, {-0.6308, 0.5455, 0.5519}, {-0.7379, -0.2016, -0.6442}}};

}  // namespace poses

// The zero rows for frames 1 to 7 of the Rizon 10S follow the sideways steps of the arm, with y
// going from 0 to -0.13 and back to -0.01, so a wrong joint offset shows at the frame where it
// enters. The 4 and 4S, like the 10 and 10S, differ at zero only by 0.043 in x.
inline const std::vector<PoseExample>& pose_examples() {
    using namespace poses;
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<PoseExample> table {
        {"flexiv_rizon4", zero, flange, {0.096, -0.113, 1.255}, home, tight},
        {"flexiv_rizon4", mixed, flange, {0.4875, 0.5407, 0.7325}, at_mixed, rounded},
        {"flexiv_rizon4s", zero, flange, {0.139, -0.113, 1.255}, home, tight},
        {"flexiv_rizon4s", mixed, flange, {0.5103, 0.5644, 0.7048}, at_mixed, rounded},
        {"flexiv_rizon10", zero, flange, {0.096, -0.113, 1.405}, home, tight},
        {"flexiv_rizon10", mixed, flange, {0.4835, 0.5185, 0.8756}, at_mixed, rounded},
        {"flexiv_rizon10s", zero, flange, {0.139, -0.113, 1.405}, home, tight},
        {"flexiv_rizon10s", zero, 1, {0, 0, 0.21}, {}, tight},
        {"flexiv_rizon10s", zero, 2, {0, -0.0675, 0.45}, {}, tight},
        {"flexiv_rizon10s", zero, 3, {0, -0.13, 0.6775}, {}, tight},
        {"flexiv_rizon10s", zero, 4, {0, -0.0675, 0.9}, {}, tight},
        {"flexiv_rizon10s", zero, 5, {0, -0.01, 1.105}, {}, tight},
        {"flexiv_rizon10s", zero, 6, {0, -0.04, 1.295}, {}, tight},
        {"flexiv_rizon10s", zero, 7, {0.015, -0.113, 1.405}, {}, tight},
        {"flexiv_rizon10s", sixths, flange, {0.1783, 0.1305, 1.0460},
         std::array<Vec, 3> {{{-0.7891, -0.1607, -0.5928}, {-0.2652, 0.9597, 0.0928}, {0.5540, 0.2304, -0.8000}}},
         rounded},
    };
    // clang-format on
    return table;
}

inline const std::vector<JacobianExample>& jacobian_examples() {
    // Columns at q = 0; the arms differ in the flange length (the TCP's x) and the joint offsets.
    const auto columns = [](double reach, double j2, double j3, double j4, double j4z) {
        // Each linear part is the joint axis crossed with the vector from the axis to the flange.
        // For the fourth joint the axis is +y, so j4 is the height above it and j4z the negated
        // forward distance: -0.076 on the Rizon 4, whose elbow axis sits 0.02 forward, but the
        // full -0.096 on the Rizon 10. The last column has no linear part, as its axis runs
        // through the flange.
        return std::vector<std::array<double, 6>> {
            {0.113, reach, 0, 0, 0, 1}, {j2, 0, reach, 0, -1, 0},    {j3, reach, 0, 0, 0, 1}, {j4, 0, j4z, 0, 1, 0},
            {0.103, reach, 0, 0, 0, 1}, {-0.11, 0, reach, 0, -1, 0}, {0, 0, 0, 1, 0, 0}};
    };
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<JacobianExample> table {
        {"flexiv_rizon4", poses::zero, columns(0.096, -0.89, 0.048, 0.495, -0.076)},
        {"flexiv_rizon4s", poses::zero, columns(0.139, -0.89, 0.048, 0.495, -0.119)},
        {"flexiv_rizon10", poses::zero, columns(0.096, -0.955, -0.017, 0.505, -0.096)},
        {"flexiv_rizon10s", poses::zero, columns(0.139, -0.955, -0.017, 0.505, -0.139)},
    };
    // clang-format on
    return table;
}

// Covers velocity and acceleration; the presence of ddq in a record selects which. Frame 9 is the
// one after the flange and coincides with it under an identity tool.
inline const std::vector<TwistExample>& twist_examples() {
    // The bent fourth joint tilts the later frames against the moving third axis, so its unit rate
    // appears in frame 4 as -sin(0.5) = -0.4794 and cos(0.5) = 0.8776.
    static const std::vector<double> q {0, 0, 0, 0.5, 0, 0, 0};
    static const std::vector<double> dq {0, 0, 1, 0, 0, 0, 0};
    static const std::vector<double> ones(7, 1.0);
    // Zero accelerations are not the same as an empty ddq: they select the acceleration case and
    // leave only the terms caused by the joint rates. The last two rows therefore share q and dq
    // but expect different values.
    static const std::vector<double> still(7, 0.0);
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<TwistExample> table {
        {"flexiv_rizon4", q, dq, {}, 4, {-0.0263, 0.0200, -0.0144}, {-0.4794, 0, 0.8776}},
        {"flexiv_rizon4", q, dq, {}, 9, {-0.0230, 0.3240, 0.0421}, {-0.8776, 0, -0.4794}},
        {"flexiv_rizon4s", q, dq, {}, 4, {-0.0263, 0.0200, -0.0144}, {-0.4794, 0, 0.8776}},
        {"flexiv_rizon4s", q, dq, {}, 9, {-0.0230, 0.3617, 0.0421}, {-0.8776, 0, -0.4794}},
        {"flexiv_rizon10", q, dq, {}, 4, {-0.0548, 0, -0.0300}, {-0.4794, 0, 0.8776}},
        {"flexiv_rizon10", q, dq, {}, 9, {0.0082, 0.3264, -0.0149}, {-0.8776, 0, -0.4794}},
        {"flexiv_rizon10s", poses::sixths, ones, {}, 8, {0.5444, 0.0974, 0.3844}, {0.0843, 0.9017, -1.6445}},
        {"flexiv_rizon10s", poses::sixths, ones, still, 8, {0.2654, -1.0173, 0.7387}, {1.9670, 1.7913, 1.9399}},
    };
    // clang-format on
    return table;
}

}  // namespace orvalt::test::flexiv
