// Closed-form inverse kinematics at the exact boundaries of the closed forms: a straight or folded
// wrist (joint 4 at 0 or ±π), a stretched elbow and a wrist centre on the shoulder circle. There
// the square roots and arc cosines meet arguments that rounding pushes just past their domain.

#include <cstdio>
#include <functional>
#include <tuple>

#include "examples.hpp"
#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

// At these poses the closed forms lose about half the digits (an arc cosine near ±1 or a square
// root near 0 turns a rounding step of 1e-16 into 1e-8), so the pose is compared to 1e-7.
constexpr double tolerance = 1e-7;

// Joint 2 value that lines the forearm up with the upper arm.
template <class Model>
double stretched_elbow() {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*Model().ik)>, kinematics::URAnalyticIK>) {
        return 0.0;
    } else {
        const auto p = *Model().ik;
        return (p.offsets[2] - std::atan2(p.a2, p.c3)) * static_cast<double>(p.sign_corrections[2]);
    }
}

struct ClosedFormArm {
    std::string id;
    double stretched;
};

const std::vector<ClosedFormArm>& closed_form_arms() {
    static const std::vector<ClosedFormArm> arms {
        {"universal_ur5e", stretched_elbow<robots::UniversalUR5e>()},
        {"universal_ur10", stretched_elbow<robots::UniversalUR10>()},
        {"universal_ur10e", stretched_elbow<robots::UniversalUR10e>()},
        {"universal_ur20", stretched_elbow<robots::UniversalUR20>()},
        {"yaskawa_gp12", stretched_elbow<robots::YaskawaGP12>()},
        {"yaskawa_gp50", stretched_elbow<robots::YaskawaGP50>()},
        {"yaskawa_gp180", stretched_elbow<robots::YaskawaGP180>()},
        {"yaskawa_gp180_120", stretched_elbow<robots::YaskawaGP180120>()},
        {"yaskawa_hc20", stretched_elbow<robots::YaskawaHC20>()},
        {"fanuc_lr_10ia10", stretched_elbow<robots::FanucLR10iA10>()},
        {"fanuc_lrmate200id7l", stretched_elbow<robots::FanucLRMate200iD7L>()},
        {"fanuc_m_20ib25", stretched_elbow<robots::FanucM20iB25>()},
        {"fanuc_m_710ic45m", stretched_elbow<robots::FanucM710iC45M>()},
        {"abb_irb1200_5_90", stretched_elbow<robots::ABBIRB1200590>()},
        {"abb_irb1200_7_70", stretched_elbow<robots::ABBIRB1200770>()},
        {"abb_irb1300_7_14", stretched_elbow<robots::ABBIRB1300714>()},
        {"abb_irb1300_10_115", stretched_elbow<robots::ABBIRB130010115>()},
        {"abb_irb1600_6_12", stretched_elbow<robots::ABBIRB1600612>()},
        {"abb_irb2600_12_185", stretched_elbow<robots::ABBIRB260012185>()},
        {"abb_irb4600_60_205", stretched_elbow<robots::ABBIRB460060205>()},
        {"abb_irb6700_150_320", stretched_elbow<robots::ABBIRB6700150320>()},
        {"kuka_kr6_r700_sixx", stretched_elbow<robots::KukaKR6R700sixx>()},
        {"kuka_kr70_r2100", stretched_elbow<robots::KukaKR70R2100>()},
        {"mecademic_meca500", stretched_elbow<robots::MecademicMeca500>()},
    };
    return arms;
}

// Inverse kinematics of the pose of q, with q as the reference, reaches that pose.
bool reaches_own_pose(RobotArm& arm, const std::vector<double>& q) {
    const Frame target = arm.calculate_tcp(q);
    const auto solution = arm.inverse_kinematics(target, q);
    if (!solution || !within_limits(arm, *solution)) {
        return false;
    }
    const Frame pose = arm.calculate_tcp(*solution);
    return position_error(pose, target) < tolerance && rotation_error(pose, target) < tolerance;
}

}  // namespace

TEST(CatalogueIKBoundaries, ExactBoundaryPosesAreSolved) {
    EXPECT_DOUBLE_EQ(stretched_elbow<robots::YaskawaGP12>(), 1.2679114584199251);
    EXPECT_DOUBLE_EQ(stretched_elbow<robots::YaskawaHC20>(), h);

    const std::pair<std::string, std::vector<double>> cases[] = {
        {"universal_ur5e", {0, 0, 0.5, -1, 0, 0.5}},              // straight wrist
        {"universal_ur5e", {0.1, -h, 0, -h, 0.5, 0}},             // wrist centre on the shoulder circle
        {"universal_ur20", {0.4, -1.2, 0.0, 2.0, pi, -0.3}},      // stretched elbow, folded wrist
        {"yaskawa_hc20", {0, 0, h, 0, 0.5, 0}},                   // stretched elbow
        {"yaskawa_gp12", {0, 0, 1.2679114584199251, 0, 0.5, 0}},  // stretched elbow
        {"yaskawa_gp50", {0.3, 0.4, -0.2, 0.5, 0, 0.7}},          // straight wrist
        {"yaskawa_hc20", {0.3, 0.2, 0.4, 0.5, pi, 0.7}},          // folded wrist
        {"yaskawa_hc20", {0.3, 0.2, 0.4, 0.5, -pi, 0.7}},
        // The tool's z axis in the plane of joints 2 to 4 (joint 5 at a quarter turn, joint 6 at
        // zero): the usual home posture, where the wrist angle theta234 cannot come from the
        // tool's x axis alone.
        {"universal_ur10e", {1e-3, -h, h, -h, -h, 0}},
        {"universal_ur10e", {4.5e-8, -h, h, -h, -h, 0}},
        {"universal_ur5e", {1e-3, -h + 0.1, h, -h, h, 0}},
        {"universal_ur20", {-0.5, -1.0, 1.2, 0.3, -h, 0}},
    };
    for (const auto& [id, q] : cases) {
        const auto arm = make_arm(id);
        EXPECT_TRUE(reaches_own_pose(*arm, q)) << id << " at " << ::testing::PrintToString(q);
    }
}

// Random poses within the limits, and random poses pinned to each boundary that lies within the
// limits; every one must come back. The rates are printed per arm and per kind of pose.
TEST(CatalogueIKBoundaries, RandomAndBoundaryPosesAreAllSolved) {
    // Pins a random pose to one kind of pose; false when the kind does not apply to the arm.
    using Pin = std::function<bool(const ClosedFormArm&, bool ur, std::vector<double>& q, int t)>;
    const std::tuple<std::string, int, Pin> kinds[] = {
        {"random", 10000, [](const auto&, bool, auto&, int) { return true; }},
        {"wrist q5 = 0", 2000,
         [](const auto&, bool, auto& q, int) {
             q[4] = 0.0;
             return true;
         }},
        {"wrist q5 = +-pi", 2000,
         [](const auto&, bool, auto& q, int t) {
             q[4] = t % 2 ? pi : -pi;
             return true;
         }},
        {"stretched elbow", 2000,
         [](const auto& a, bool, auto& q, int) {
             q[2] = a.stretched;
             return true;
         }},
        // UR arms with upper arm and forearm upright and wrist 1 level: the square root of the
        // shoulder formula meets an argument that is zero in exact arithmetic.
        {"upright shoulder", 2000,
         [](const auto&, bool ur, auto& q, int) {
             q[1] = -h, q[2] = 0.0, q[3] = -h;
             return ur;
         }},
    };
    for (const auto& a : closed_form_arms()) {
        const auto arm = make_arm(a.id);
        const bool ur = arm->ik_type == static_cast<std::int32_t>(IKType::URAnalytic);
        std::mt19937 rng(2026);
        for (const auto& [name, count, pin] : kinds) {
            int tried = 0, solved = 0;
            for (int t = 0; t < count; ++t) {
                auto q = random_position(*arm, rng);
                if (!pin(a, ur, q, t) || !within_limits(*arm, q)) {
                    continue;
                }
                ++tried;
                solved += reaches_own_pose(*arm, q);
            }
            if (tried > 0) {
                std::printf("[ IK success ] %-18s %-16s %5d / %5d\n", a.id.c_str(), name.c_str(), solved, tried);
            }
            EXPECT_EQ(solved, tried) << a.id << ", " << name;
        }
    }
}
