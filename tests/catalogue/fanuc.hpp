/*
 * Holds reference data for five six-joint arms: identities and limits, hull bounds, and worked
 * poses, Jacobians and twists. The accessors return tables that are built on the first call and
 * then shared, so callers may keep the references. Records are tied together by the model id, and
 * frame numbers by the order of the link frames. The named joint vectors and rotations in poses
 * feed the pose table, and its zero vector the Jacobian table as well, so a change to one of them
 * reaches several arms at once.
 */
#pragma once

// The FANUC arms as the maker states them: identity, limits, link hulls and worked poses.

#include "examples.hpp"

namespace orvalt::test::fanuc {

// Each id here has a record in the identity, link, pose and Jacobian tables, spelled the same way.
// The twist table covers the M-710iC/45M alone.
inline const std::vector<std::string> ids {"fanuc_crx_30ia", "fanuc_lr_10ia10", "fanuc_lrmate200id7l", "fanuc_m_20ib25",
                                           "fanuc_m_710ic45m"};

inline const std::vector<Identity>& identities() {
    // Used as the default position of each record; it must be declared before the table, whose
    // initialiser copies it.
    static const std::vector<double> zero(6, 0.0);
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<Identity> table {
        {"fanuc_crx_30ia", "FANUC CRX-30iA", std::nullopt, IKType::Numeric,
         {-3.1416, -1.7453, -4.1888, -3.3161, -3.1416, -3.927}, {3.1416, 2.7925, 5.236, 3.3161, 3.1416, 3.927},
         {2.0944, 2.0944, 3.1416, 3.1416, 3.1416, 3.1416}, {4.2, 4.2, 6.3, 6.3, 6.3, 6.3},
         {41.9, 41.9, 62.8, 62.8, 62.8, 62.8}, zero},
        {"fanuc_lr_10ia10", "FANUC LR-10iA/10", std::nullopt, IKType::Analytic,
         {-3.2289, -1.7453, -2.6005, -3.3161, -2.1817, -6.2832}, {3.2289, 2.5307, 4.8869, 3.3161, 2.1817, 6.2832},
         {5.236, 4.0143, 5.9341, 8.7266, 6.9813, 13.9626}, {20.9, 16.1, 23.7, 34.9, 27.9, 55.9},
         {104.7, 80.3, 118.7, 174.5, 139.6, 279.3}, zero},
        {"fanuc_lrmate200id7l", "FANUC LRMate 200iD/7L", std::nullopt, IKType::Analytic,
         {-2.9671, -1.7453, -1.2217, -3.3161, -2.1817, -6.2832}, {2.9671, 2.5307, 3.5779, 3.3161, 2.1817, 6.2832},
         {6.4577, 5.4105, 7.1558, 9.5993, 9.512, 17.4533}, {25.8, 21.6, 28.6, 38.4, 38.0, 69.8},
         {413.3, 346.3, 458.0, 614.4, 608.8, 1117.0}, zero},
        {"fanuc_m_20ib25", "FANUC M-20iB/25", std::nullopt, IKType::Analytic,
         {-3.1416, -1.7453, -1.7977, -3.4907, -2.5307, -4.7124}, {3.1416, 2.5307, 3.4907, 3.4907, 2.5307, 4.7124},
         {3.5779, 3.5779, 4.5379, 7.2431, 7.2431, 15.3589}, {14.3, 14.3, 18.2, 29.0, 29.0, 61.4},
         {71.6, 71.6, 90.8, 144.9, 144.9, 307.2}, zero},
        {"fanuc_m_710ic45m", "FANUC M-710iC/45M", std::nullopt, IKType::Analytic,
         {-3.1416, -1.5708, -2.7925, -6.9813, -2.1817, -6.9813}, {3.1416, 2.3562, 4.8869, 6.9813, 2.1817, 6.9813},
         {3.1416, 3.1416, 3.1416, 4.3633, 4.3633, 6.2832}, {25.1, 25.1, 25.1, 34.9, 34.9, 50.3},
         {251.3, 251.3, 251.3, 349.1, 349.1, 502.7}, zero},
    };
    // clang-format on
    return table;
}

// Each arm lists seven links from the base outward, each with a single convex part given as vertex
// count, lower corner and upper corner. The bounds are in the link's own frame and not the base's:
// link_2 of the CRX-30iA spans z from -0.125 to 1.050, around the 0.95 m between its frame and the
// next, although the frame itself sits at a height of 0.37.
inline const std::vector<std::pair<std::string, std::vector<ExpectedLink>>>& links() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<std::pair<std::string, std::vector<ExpectedLink>>> table {
        {"fanuc_crx_30ia",
         {{"base_link", {{63, {-0.283, -0.142, 0.000}, {0.142, 0.142, 0.180}}}},
          {"link_1", {{60, {-0.121, -0.172, -0.189}, {0.120, 0.121, 0.121}}}},
          {"link_2", {{78, {-0.124, -0.416, -0.125}, {0.125, -0.113, 1.050}}}},
          {"link_3", {{81, {-0.093, -0.112, -0.092}, {0.183, 0.092, 0.092}}}},
          {"link_4", {{55, {0.184, -0.105, -0.078}, {0.811, 0.088, 0.078}}}},
          {"link_5", {{170, {-0.090, -0.075, -0.075}, {0.116, 0.079, 0.074}}}},
          {"link_6", {{70, {-0.064, -0.065, -0.057}, {-0.003, 0.073, 0.065}}}}}},
        {"fanuc_lr_10ia10",
         {{"base_link", {{72, {-0.186, -0.111, 0.000}, {0.111, 0.111, 0.201}}}},
          {"link_1", {{72, {-0.115, -0.151, -0.198}, {0.113, 0.154, 0.088}}}},
          {"link_2", {{72, {-0.090, -0.130, -0.090}, {0.091, 0.130, 0.625}}}},
          {"link_3", {{72, {-0.093, -0.066, -0.065}, {0.097, 0.075, 0.087}}}},
          {"link_4", {{72, {0.098, -0.066, -0.051}, {0.558, 0.066, 0.059}}}},
          {"link_5", {{72, {-0.042, -0.035, -0.043}, {0.074, 0.035, 0.042}}}},
          {"link_6", {{72, {-0.012, -0.020, -0.020}, {0.000, 0.020, 0.020}}}}}},
        {"fanuc_lrmate200id7l",
         {{"base_link", {{72, {-0.103, -0.095, 0.000}, {0.095, 0.095, 0.169}}}},
          {"link_1", {{72, {-0.085, -0.118, -0.160}, {0.114, 0.117, 0.063}}}},
          {"link_2", {{72, {-0.067, -0.114, -0.063}, {0.064, 0.113, 0.490}}}},
          {"link_3", {{72, {-0.075, -0.063, -0.052}, {0.089, 0.067, 0.086}}}},
          {"link_4", {{72, {0.090, -0.049, -0.050}, {0.462, 0.056, 0.064}}}},
          {"link_5", {{72, {-0.042, -0.035, -0.043}, {0.058, 0.035, 0.042}}}},
          {"link_6", {{72, {-0.022, -0.037, -0.037}, {0.000, 0.037, 0.037}}}}}},
        {"fanuc_m_20ib25",
         {{"base_link", {{72, {-0.255, -0.170, 0.000}, {0.173, 0.173, 0.331}}}},
          {"link_1", {{72, {-0.181, -0.279, -0.317}, {0.211, 0.280, 0.136}}}},
          {"link_2", {{72, {-0.136, -0.205, -0.131}, {0.132, 0.204, 1.036}}}},
          {"link_3", {{72, {-0.136, -0.136, -0.131}, {0.192, 0.137, 0.205}}}},
          {"link_4", {{72, {0.169, -0.090, -0.080}, {0.933, 0.114, 0.080}}}},
          {"link_5", {{72, {-0.058, -0.046, -0.059}, {0.094, 0.055, 0.059}}}},
          {"link_6", {{72, {-0.012, -0.029, -0.029}, {0.000, 0.029, 0.029}}}}}},
        {"fanuc_m_710ic45m",
         {{"base_link", {{66, {-0.310, -0.277, 0.000}, {0.225, 0.275, 0.266}}}},
          {"link_1", {{72, {-0.244, -0.292, -0.368}, {0.320, 0.340, 0.172}}}},
          {"link_2", {{72, {-0.158, 0.030, -0.158}, {0.158, 0.254, 1.259}}}},
          {"link_3", {{72, {-0.220, -0.219, -0.132}, {0.290, 0.155, 0.300}}}},
          {"link_4", {{72, {0.256, -0.113, -0.084}, {1.379, 0.081, 0.084}}}},
          {"link_5", {{72, {-0.092, -0.070, -0.089}, {0.153, 0.094, 0.089}}}},
          {"link_6", {{72, {-0.022, -0.062, -0.062}, {-0.002, 0.062, 0.062}}}}}},
    };
    // clang-format on
    return table;
}

namespace poses {

// Frames 1 to 6 move with the six joints and the flange follows them. At the zero position it
// shares its origin with frame 6, so there only the stated rotation tells a wrong flange frame
// from a right one.
constexpr std::size_t flange = 7;

// With all joints at zero the upper arm stands upright and the forearm points along the base's x
// axis, so the positions are plain sums of link lengths. For the LR-10iA/10, x is 0.025 + 0.515 +
// 0.08 = 0.62.
inline const std::vector<double> zero(6, 0.0);
// Unequal angles with both signs, so that a swapped joint or a wrong sign shows in the result. For
// frame 3 of the CRX-30iA only the first two count: x = 0.95 sin(-0.4) cos(0.3) = -0.3534 and z =
// 0.37 + 0.95 cos(-0.4) = 1.2450.
inline const std::vector<double> mixed {0.3, -0.4, 0.5, 0.6, -0.7, 0.8};
// In degrees: 90, 30, -30, 60, 45 and -60. These poses involve irrational sines, hence the rounded
// tolerance where they are used.
inline const std::vector<double> sixths {h, h / 3, -h / 3, 2 * h / 3, h / 2, -2 * h / 3};
// A positive third angle lifts the forearm. On the LR-10iA/10 the flange lies 0.595 forward of the
// elbow and 0.035 above it. After the quarter turn it lies 0.595 above and 0.035 behind, which
// gives x = 0.025 - 0.035 = -0.01 and z = 0.96 + 0.595 = 1.555.
inline const std::vector<double> elbow_up {0, 0, h, 0, 0, 0};
// The second joint tips everything beyond it forward as one rigid piece, with the third angle
// unchanged. On the CRX-30iA the 0.95 upper arm becomes the x reach and the 0.93 forearm hangs
// down, so z = 0.37 - 0.93 = -0.56.
inline const std::vector<double> shoulder_forward {0, h, 0, 0, 0, 0};
// Turns the base only, taking (x, y) to (-y, x). The CRX-30iA's sideways offset makes this
// visible: (0.93, -0.185) becomes (0.185, 0.93).
inline const std::vector<double> turned {h, 0, 0, 0, 0, 0};
// Only the part beyond the fifth joint swings up. On the CRX-30iA its 0.18 moves from x to z,
// giving 0.75 and 1.5.
inline const std::vector<double> wrist_bent {0, 0, 0, 0, h, 0};

// Rotation rows shared by several arms: their wrists and flanges are built alike.
inline const std::array<Vec, 3> home {{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}};
// The columns are the flange axes in the base frame. The third column shows the flange's z axis
// pointing up, as after a quarter turn of either the elbow or the wrist from home, where it points
// along x.
inline const std::array<Vec, 3> up {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
inline const std::array<Vec, 3> down {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
// The home rotation after a quarter turn of the base: the flange's z axis now points along the
// base's y axis.
inline const std::array<Vec, 3> side {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
// Orientation depends on the directions of the joint axes and not on link lengths, so one matrix
// serves the CRX-30iA and the LR-10iA/10 although their positions differ.
inline const std::array<Vec, 3> at_mixed {
    {{-0.0233, -0.2804, 0.9596}, {0.9275, -0.3644, -0.0839}, {0.3732, 0.8880, 0.2686}}};
// Shared by the LRMate 200iD/7L, the M-20iB/25 and the M-710iC/45M for the same reason.
inline const std::array<Vec, 3> at_sixths {
    {{0.1268, 0.7803, -0.6124}, {0.6258, 0.4160, 0.6597}, {0.7696, -0.4669, -0.4356}}};

}  // namespace poses

// An empty rotation means that none is stated, so such a row speaks for the position only. The
// quarter-turn rows can use the tight tolerance because the cosine of h is only about 6e-17 in
// double precision. Rows at mixed and sixths are rounded to four places and need the wider one.
inline const std::vector<PoseExample>& pose_examples() {
    using namespace poses;
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<PoseExample> table {
        {"fanuc_crx_30ia", zero, 1, {0, 0, 0.37}, {}, tight},
        {"fanuc_crx_30ia", zero, 2, {0, 0, 0.37}, {}, tight},
        {"fanuc_crx_30ia", zero, 3, {0, 0, 1.32}, {}, tight},
        {"fanuc_crx_30ia", zero, 4, {0, 0, 1.32}, {}, tight},
        {"fanuc_crx_30ia", zero, 5, {0.75, -0.185, 1.32}, {}, tight},
        {"fanuc_crx_30ia", zero, 6, {0.93, -0.185, 1.32}, {}, tight},
        {"fanuc_crx_30ia", zero, flange, {0.93, -0.185, 1.32}, home, tight},
        {"fanuc_crx_30ia", mixed, flange, {0.2316, -0.1567, 1.9458}, at_mixed, rounded},
        {"fanuc_crx_30ia", mixed, 3, {-0.3534, -0.1093, 1.2450}, {}, rounded},
        {"fanuc_crx_30ia", mixed, 5, {0.0589, -0.1416, 1.8974}, {}, rounded},
        {"fanuc_crx_30ia", elbow_up, flange, {0, -0.185, 2.25}, up, tight},
        {"fanuc_crx_30ia", shoulder_forward, flange, {0.95, -0.185, -0.56}, down, tight},
        {"fanuc_crx_30ia", turned, flange, {0.185, 0.93, 1.32}, side, tight},
        {"fanuc_crx_30ia", wrist_bent, flange, {0.75, -0.185, 1.5}, up, tight},

        {"fanuc_lr_10ia10", zero, 1, {0, 0, 0.4}, {}, tight},
        {"fanuc_lr_10ia10", zero, 2, {0.025, 0, 0.4}, {}, tight},
        {"fanuc_lr_10ia10", zero, 3, {0.025, 0, 0.96}, {}, tight},
        {"fanuc_lr_10ia10", zero, 4, {0.025, 0, 0.995}, {}, tight},
        {"fanuc_lr_10ia10", zero, 5, {0.54, 0, 0.995}, {}, tight},
        {"fanuc_lr_10ia10", zero, 6, {0.62, 0, 0.995}, {}, tight},
        {"fanuc_lr_10ia10", zero, flange, {0.62, 0, 0.995}, home, tight},
        {"fanuc_lr_10ia10", mixed, flange, {0.1720, 0.0227, 1.3625}, at_mixed, rounded},
        {"fanuc_lr_10ia10", mixed, 3, {-0.1845, -0.0571, 0.9158}, {}, rounded},
        {"fanuc_lr_10ia10", mixed, 5, {0.0952, 0.0294, 1.3410}, {}, rounded},
        {"fanuc_lr_10ia10", elbow_up, flange, {-0.01, 0, 1.555}, up, tight},
        {"fanuc_lr_10ia10", shoulder_forward, flange, {0.62, 0, -0.195}, down, tight},
        {"fanuc_lr_10ia10", turned, flange, {0, 0.62, 0.995}, side, tight},
        {"fanuc_lr_10ia10", wrist_bent, flange, {0.54, 0, 1.075}, up, tight},

        {"fanuc_lrmate200id7l", zero, 1, {0, 0, 0.33}, {}, tight},
        {"fanuc_lrmate200id7l", zero, 2, {0.05, 0, 0.33}, {}, tight},
        {"fanuc_lrmate200id7l", zero, 3, {0.05, 0, 0.77}, {}, tight},
        {"fanuc_lrmate200id7l", zero, 4, {0.05, 0, 0.805}, {}, tight},
        {"fanuc_lrmate200id7l", zero, 5, {0.47, 0, 0.805}, {}, tight},
        {"fanuc_lrmate200id7l", zero, 6, {0.55, 0, 0.805}, {}, tight},
        {"fanuc_lrmate200id7l", zero, flange, {0.55, 0, 0.805}, home, tight},
        {"fanuc_lrmate200id7l", sixths, flange, {-0.0490, 0.5631, 0.3300}, at_sixths, rounded},
        {"fanuc_lrmate200id7l", elbow_up, flange, {0.015, 0, 1.27}, up, tight},
        {"fanuc_lrmate200id7l", shoulder_forward, flange, {0.525, 0, -0.17}, down, tight},

        {"fanuc_m_20ib25", zero, 1, {0, 0, 0.65}, {}, tight},
        {"fanuc_m_20ib25", zero, 2, {0.075, 0, 0.65}, {}, tight},
        {"fanuc_m_20ib25", zero, 3, {0.075, 0, 1.555}, {}, tight},
        {"fanuc_m_20ib25", zero, 4, {0.075, 0, 1.675}, {}, tight},
        {"fanuc_m_20ib25", zero, 5, {0.94, 0, 1.675}, {}, tight},
        {"fanuc_m_20ib25", zero, 6, {1.04, 0, 1.675}, {}, tight},
        {"fanuc_m_20ib25", zero, flange, {1.04, 0, 1.675}, home, tight},
        {"fanuc_m_20ib25", sixths, flange, {-0.0612, 1.1299, 0.7011}, at_sixths, rounded},
        {"fanuc_m_20ib25", elbow_up, flange, {-0.045, 0, 2.52}, up, tight},
        {"fanuc_m_20ib25", shoulder_forward, flange, {1.1, 0, -0.315}, down, tight},

        {"fanuc_m_710ic45m", zero, flange, {1.62, 0, 1.885}, home, tight},
        {"fanuc_m_710ic45m", sixths, flange, {-0.1072, 1.6352, 0.4482}, at_sixths, rounded},
        {"fanuc_m_710ic45m", elbow_up, flange, {-0.02, 0, 3.185}, up, tight},
    };
    // clang-format on
    return table;
}

// Each column is the joint axis crossed with the vector from that axis to the flange, followed by
// the axis itself, in base axes. For the CRX-30iA's second joint the axis is +y and the flange
// lies 0.93 forward and 0.95 up, which gives (0.95, 0, -0.93). Its fourth column has a linear part
// of 0.185, since the forearm axis passes the flange at that distance; for the other arms it is
// zero.
inline const std::vector<JacobianExample>& jacobian_examples() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<JacobianExample> table {
        {"fanuc_crx_30ia", poses::zero,
         {{0.185, 0.93, 0, 0, 0, 1}, {0.95, 0, -0.93, 0, 1, 0}, {0, 0, 0.93, 0, -1, 0},
          {0, 0, 0.185, -1, 0, 0}, {0, 0, 0.18, 0, -1, 0}, {0, 0, 0, -1, 0, 0}}},
        {"fanuc_lr_10ia10", poses::zero,
         {{0, 0.62, 0, 0, 0, 1}, {0.595, 0, -0.595, 0, 1, 0}, {-0.035, 0, 0.595, 0, -1, 0},
          {0, 0, 0, -1, 0, 0}, {0, 0, 0.08, 0, -1, 0}, {0, 0, 0, -1, 0, 0}}},
        {"fanuc_lrmate200id7l", poses::zero,
         {{0, 0.55, 0, 0, 0, 1}, {0.475, 0, -0.5, 0, 1, 0}, {-0.035, 0, 0.5, 0, -1, 0},
          {0, 0, 0, -1, 0, 0}, {0, 0, 0.08, 0, -1, 0}, {0, 0, 0, -1, 0, 0}}},
        {"fanuc_m_20ib25", poses::zero,
         {{0, 1.04, 0, 0, 0, 1}, {1.025, 0, -0.965, 0, 1, 0}, {-0.12, 0, 0.965, 0, -1, 0},
          {0, 0, 0, -1, 0, 0}, {0, 0, 0.1, 0, -1, 0}, {0, 0, 0, -1, 0, 0}}},
        {"fanuc_m_710ic45m", poses::zero,
         {{0, 1.62, 0, 0, 0, 1}, {1.32, 0, -1.47, 0, 1, 0}, {-0.17, 0, 1.47, 0, -1, 0},
          {0, 0, 0, -1, 0, 0}, {0, 0, 0.175, 0, -1, 0}, {0, 0, 0, -1, 0, 0}}},
    };
    // clang-format on
    return table;
}

// Frame 3 has its origin on the moving axis, so it turns without travelling. Frame 8 is the one
// after the flange and coincides with it under an identity tool. Its linear part, 1.47 and -0.17,
// is the third Jacobian column written in flange axes, where x points up at home and z forward.
inline const std::vector<TwistExample>& twist_examples() {
    // The tilt of the second joint must not change the expected values, because each twist is read
    // in the frame's own axes. A result left in base axes would differ here, but not for the frame
    // 3 row.
    static const std::vector<double> q {0, 0.3, 0, 0, 0, 0};
    // Only the third joint moves, at 1 rad/s, so the twists equal that joint's contribution alone.
    static const std::vector<double> dq {0, 0, 1, 0, 0, 0};
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<TwistExample> table {
        {"fanuc_m_710ic45m", q, dq, {}, 3, {0, 0, 0}, {0, -1, 0}},
        {"fanuc_m_710ic45m", q, dq, {}, 8, {1.47, 0, -0.17}, {0, 1, 0}},
    };
    // clang-format on
    return table;
}

}  // namespace orvalt::test::fanuc
