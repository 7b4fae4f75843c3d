/*
 * Supplies hand-entered reference values for three robot arms, tied together by id string, so an
 * id must be spelled alike in the id list, both tables and every example. The two tables are built
 * on first use and handed out by reference, while the example functions build a fresh vector on
 * each call. Joint vectors need seven entries for the iiwa and six for the KR arms. Tolerances
 * follow the digits given: 1e-12 for exact lengths, 5e-5 where values are rounded to four places.
 */
#pragma once

// The KUKA arms as the maker states them: identity, limits, link hulls and worked poses.

#include <numbers>

#include "examples.hpp"

namespace orvalt::test::kuka {

using std::numbers::pi;

inline const std::vector<std::string> ids {"kuka_iiwa7", "kuka_kr6_r700_sixx", "kuka_kr70_r2100"};

// In each row the fourth list is eight times the third and the fifth is eighty times the third,
// rounded to one decimal: the iiwa's 1.71 gives 13.7 and 136.8. A change to one of these lists has
// to be carried through to the others to keep that ratio.
inline const std::vector<Identity>& identities() {
    constexpr double h = 1.5707963267948966;
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<Identity> table {
        {"kuka_iiwa7", "KUKA iiwa7", std::nullopt, IKType::Numeric, {-2.97, -2.09, -2.97, -2.09, -2.97, -2.09, -3.05},
         {2.97, 2.09, 2.97, 2.09, 2.97, 2.09, 3.05}, {1.71, 1.71, 1.75, 2.27, 2.44, 3.14, 3.14},
         {13.7, 13.7, 14.0, 18.2, 19.5, 25.1, 25.1}, {136.8, 136.8, 140.0, 181.6, 195.2, 251.2, 251.2},
         {0, 0, 0, -h, 0, h, 0}},
        {"kuka_kr6_r700_sixx", "KUKA KR6 R700 sixx", 250.0, IKType::Analytic,
         {-2.9671, -3.3161, -2.0944, -3.2289, -2.0944, -6.1087}, {2.9671, 0.7854, 2.7227, 3.2289, 2.0944, 6.1087},
         {6.2832, 5.236, 6.2832, 6.6497, 6.7719, 10.7338}, {50.3, 41.9, 50.3, 53.2, 54.2, 85.9},
         {502.7, 418.9, 502.7, 532.0, 541.8, 858.7}, {0, -h, h, 0, 0, 0}},
        {"kuka_kr70_r2100", "KUKA KR70 R2100", 250.0, IKType::Analytic,
         {-3.2289, -3.0543, -2.0944, -3.1416, -2.1817, -6.1087}, {3.2289, 1.0472, 2.8798, 3.1416, 2.1817, 6.1087},
         {3.1416, 2.7576, 2.7925, 4.0143, 4.0143, 5.5851}, {25.1, 22.1, 22.3, 32.1, 32.1, 44.7},
         {251.3, 220.6, 223.4, 321.1, 321.1, 446.8}, {0, -h, h, 0, 0, 0}},
    };
    // clang-format on
    return table;
}

// Links run from the base outward, one more than the arm has joints: eight for the iiwa, seven for
// each KR arm. After the integer, each hull gives its lower corner and then its upper corner.
inline const std::vector<std::pair<std::string, std::vector<ExpectedLink>>>& links() {
    // Laid out by hand, a record to a few lines.
    // clang-format off
    static const std::vector<std::pair<std::string, std::vector<ExpectedLink>>> table {
        {"kuka_iiwa7",
         {{"link_0", {{41, {-0.113, -0.104, -0.002}, {0.103, 0.104, 0.155}}}},
          {"link_1", {{82, {-0.068, -0.114, -0.193}, {0.069, 0.067, 0.068}}}},
          {"link_2", {{72, {-0.068, -0.217, -0.068}, {0.068, 0.069, 0.114}}}},
          {"link_3", {{58, {-0.069, -0.069, -0.193}, {0.068, 0.114, 0.069}}}},
          {"link_4", {{84, {-0.068, -0.217, -0.114}, {0.068, 0.068, 0.068}}}},
          {"link_5", {{67, {-0.068, -0.099, -0.193}, {0.068, 0.068, 0.051}}}},
          {"link_6", {{84, {-0.067, -0.081, -0.071}, {0.066, 0.086, 0.067}}}},
          {"link_7", {{53, {-0.052, -0.051, -0.055}, {0.052, 0.052, 0.003}}}}}},
        {"kuka_kr6_r700_sixx",
         {{"base_link", {{72, {-0.221, -0.107, 0.000}, {0.107, 0.107, 0.261}}}},
          {"link_1", {{72, {-0.110, -0.138, -0.183}, {0.133, 0.135, 0.086}}}},
          {"link_2", {{72, {-0.089, -0.129, -0.089}, {0.403, 0.122, 0.089}}}},
          {"link_3", {{72, {-0.076, -0.067, -0.075}, {0.117, 0.067, 0.092}}}},
          {"link_4", {{72, {0.107, -0.066, -0.055}, {0.408, 0.069, 0.073}}}},
          {"link_5", {{72, {-0.039, -0.039, -0.040}, {0.079, 0.039, 0.039}}}},
          {"link_6", {{72, {-0.014, -0.020, -0.020}, {0.000, 0.020, 0.020}}}}}},
        {"kuka_kr70_r2100",
         {{"base_link", {{72, {-0.461, -0.240, 0.000}, {0.240, 0.240, 0.255}}}},
          {"link_1", {{72, {-0.268, -0.394, -0.518}, {0.353, 0.217, 0.066}}}},
          {"link_2", {{72, {-0.140, -0.183, -0.276}, {0.993, 0.143, -0.025}}}},
          {"link_3", {{72, {-0.203, -0.162, -0.051}, {0.347, 0.159, 0.397}}}},
          {"link_4", {{72, {-0.093, -0.087, -0.819}, {0.093, 0.143, -0.032}}}},
          {"link_5", {{72, {-0.092, -0.091, -0.171}, {0.176, 0.091, 0.028}}}},
          {"link_6", {{72, {-0.064, -0.064, -0.036}, {0.064, 0.064, 0.004}}}}}},
    };
    // clang-format on
    return table;
}

// Builds a joint vector of n zeros with one entry set, so only(7, 1, pi / 2) turns just the second
// joint. The index counts from 0 and is not checked, so it must be below n. A value of 0.0 gives
// the zero position whatever the joint.
inline std::vector<double> only(std::size_t n, std::size_t joint, double value) {
    std::vector<double> q(n, 0.0);
    q[joint] = value;
    return q;
}

// Seven entries, so it fits the iiwa but not the KR arms.
inline const std::vector<double> bent {pi / 6, pi / 4, -pi / 3, pi / 2, pi / 3, -pi / 4, pi / 6};

//! Flange poses (frame 8 of the iiwa, frame 7 of the KR arms).
inline std::vector<PoseExample> pose_examples() {
    using Rows = std::array<Vec, 3>;
    const Rows upright {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // Read by rows, the third column is {1, 0, 0}: the flange's z axis points along the base x
    // axis.
    const Rows forward {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
    // Joint 3 undoes the turn of joint 2, so the flange keeps its direction while the upper arm
    // stands up. For the KR6 that moves 0.315 from x to z: 0.785 becomes 0.47 and 0.435 becomes
    // 0.75.
    const std::vector<double> kr_home {0, -pi / 2, pi / 2, 0, 0, 0};
    // Laid out by hand, a record to a few lines.
    // clang-format off
    std::vector<PoseExample> examples {
        {"kuka_iiwa7", only(7, 0, 0.0), 8, {0.0, 0.0, 1.2621}, upright, 1e-12},
        {"kuka_iiwa7", {0, 0, 0, -pi / 2, 0, pi / 2, 0}, 8, {0.3993, 0.0, 0.6108},
         Rows {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, 1e-12},
        // A model that turned joints 1, 3, 4 and 5 by +q would land elsewhere.
        {"kuka_iiwa7", bent, 8, {-0.1654, -0.3483, 0.8083},
         Rows {{{0.0786, 0.4052, -0.9109}, {-0.8196, 0.5464, 0.1723}, {0.5675, 0.7330, 0.3750}}}, 5e-5},
        {"kuka_iiwa7", only(7, 1, pi / 2), 8, {0.9246, 0.0, 0.3375}, std::nullopt, 1e-12},
        {"kuka_iiwa7", only(7, 3, pi / 2), 8, {-0.5253, 0.0, 0.7368}, std::nullopt, 1e-12},
        {"kuka_kr6_r700_sixx", only(6, 0, 0.0), 7, {0.785, 0.0, 0.435}, forward, 1e-12},
        {"kuka_kr6_r700_sixx", kr_home, 7, {0.47, 0.0, 0.75}, forward, 1e-12},
        // A positive joint 1 turns the KR arms clockwise seen from above.
        {"kuka_kr6_r700_sixx", only(6, 0, pi / 2), 7, {0.0, -0.785, 0.435}, std::nullopt, 1e-12},
        {"kuka_kr70_r2100", only(6, 0, 0.0), 7, {2.285, 0.0, 0.625}, forward, 1e-12},
        {"kuka_kr70_r2100", kr_home, 7, {1.395, 0.0, 1.515}, forward, 1e-12},
        {"kuka_kr70_r2100", only(6, 0, pi / 2), 7, {0.0, -2.285, 0.625}, std::nullopt, 1e-12},
    };
    // clang-format on
    // Joints about the upright iiwa's vertical only turn its flange.
    for (std::size_t joint : {0, 2, 4, 6}) {
        // The position must equal that of the zero pose. The rotation is left open because the
        // flange does turn about the vertical.
        examples.push_back({"kuka_iiwa7", only(7, joint, pi / 2), 8, {0.0, 0.0, 1.2621}, std::nullopt, 1e-12});
    }
    return examples;
}

// Each inner row belongs to one joint, linear part first, then angular. With the arm upright, the
// linear part is the flange's height above the joint: for joint 2 it is 1.2621 - 0.3375 = 0.9246,
// and for joint 4, which turns the other way, -0.5253. Joints about the vertical pass through the
// flange and give no linear part.
inline std::vector<JacobianExample> jacobian_examples() {
    return {{"kuka_iiwa7",
             only(7, 0, 0.0),
             {{0, 0, 0, 0, 0, -1},
              {0.9246, 0, 0, 0, 1, 0},
              {0, 0, 0, 0, 0, -1},
              {-0.5253, 0, 0, 0, -1, 0},
              {0, 0, 0, 0, 0, -1},
              {0.126, 0, 0, 0, 1, 0},
              {0, 0, 0, 0, 0, 1}}}};
}

// Twists are given in the axes of the numbered frame, not of the base. Without joint accelerations
// a row holds velocities; with a zero acceleration vector it holds the accelerations that the
// motion alone causes, which is why they are not zero.
inline std::vector<TwistExample> twist_examples() {
    const std::vector<double> ones(7, 1.0);
    // Leaning joint 2 by 0.5 puts the flange 0.9246 * sin(0.5) = 0.4433 from the base axis, which
    // is its speed when joint 1 moves at 1 rad/s. The values 0.4794 and 0.8776 are the sine and
    // cosine of 0.5.
    const std::vector<double> leaning = only(7, 1, 0.5);
    const std::vector<double> first = only(7, 0, 1.0);
    // Laid out by hand, a record to a few lines.
    // clang-format off
    return {
        {"kuka_iiwa7", bent, ones, std::nullopt, 8, {-0.3743, 0.1014, 0.3080}, {-1.8093, -0.1501, -0.6471}},
        {"kuka_iiwa7", bent, ones, only(7, 0, 0.0), 8, {-0.3442, -0.0177, -0.7093}, {2.7882, 0.0777, -1.4998}},
        // Joint 1 turns in the negative sense.
        {"kuka_iiwa7", leaning, first, std::nullopt, 1, {0, 0, 0}, {0, 0, -1}},
        {"kuka_iiwa7", leaning, first, std::nullopt, 2, {0, 0, 0}, {0.4794, 0.8776, 0.0}},
        {"kuka_iiwa7", leaning, first, std::nullopt, 8, {0.0, -0.4433, 0.0}, {0.4794, 0.0, -0.8776}},
    };
    // clang-format on
}

}  // namespace orvalt::test::kuka
