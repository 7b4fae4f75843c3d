// The stated poses of the KUKA KR and Meca500 arms seen by their closed forms (how many candidates
// exist and lie within the limits), the xArm 7's singular stretched pose, and the KR70's sideways
// lengths.

#include <Eigen/SVD>

#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

std::string label(const std::string& model, const std::vector<double>& q) {
    return model + " at " + ::testing::PrintToString(q);
}

template <class Model>
std::shared_ptr<Model> make_model() {
    return std::make_shared<Model>();
}

bool same_joints(const std::array<double, 6>& candidate, const std::vector<double>& q) {
    for (std::size_t i = 0; i < 6; ++i) {
        if (!(std::abs(std::remainder(candidate[i] - q[i], 2 * pi)) < 1e-9)) {
            return false;
        }
    }
    return true;
}

std::size_t existing(const kinematics::Candidates& candidates) {
    std::size_t count = 0;
    for (const auto& c : candidates) {
        count += std::none_of(c.begin(), c.end(), [](double v) { return std::isnan(v); });
    }
    return count;
}

}  // namespace

TEST(CatalogueStatedPoses, XArmLosesARotationWhenStretchedDown) {
    // At q = 0 every axis is parallel to the base's y or z axis: nothing turns the tool about x.
    const auto arm = make_arm("ufactory_xarm7");
    const auto rank_at = [&](const std::vector<double>& q) {
        arm->calculate_tcp(q);
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(Eigen::MatrixXd(arm->calculate_jacobian()));
        svd.setThreshold(1e-9);
        return svd.rank();
    };
    EXPECT_EQ(rank_at(std::vector<double>(7, 0.0)), 5);
    EXPECT_EQ(rank_at(arm->default_position), 6);
}

TEST(CatalogueStatedPoses, KR70SidewaysLengthsCancel) {
    const auto arm = make_arm("kuka_kr70_r2100");
    for (const auto& [q2, q3] : {std::pair {-2.0, 1.5}, std::pair {0.7, -1.1}, std::pair {1.0, 2.8}}) {
        EXPECT_NEAR(arm->calculate_tcp({0, q2, q3, 0, 0, 0}).translation().y(), 0.0, 1e-12) << q2 << ", " << q3;
    }
}

// Candidates of the closed form at the stated poses: how many exist, and how many lie within the
// limits with the pose's own joint position as the reference.
TEST(CatalogueStatedPoses, KRCandidatesAtZeroAndHome) {
    struct Case {
        std::shared_ptr<RobotArm> arm;
        std::shared_ptr<kinematics::AnalyticIK> ik;
        std::vector<double> q;
        std::size_t exist, admissible;
    };
    const auto kr6 = make_model<robots::KukaKR6R700sixx>();
    const auto kr70 = make_model<robots::KukaKR70R2100>();
    const std::vector<double> zero(6, 0.0), home {0, -pi / 2, pi / 2, 0, 0, 0};
    const Case cases[] = {
        {kr6, kr6->ik, zero, 4, 4},
        {kr6, kr6->ik, home, 8, 4},
        {kr70, kr70->ik, zero, 4, 4},
        {kr70, kr70->ik, home, 8, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(label(c.arm->model, c.q));
        const Frame flange = c.arm->calculate_tcp(c.q);
        const auto candidates = c.ik->inverse(flange);
        EXPECT_EQ(existing(candidates), c.exist);
        EXPECT_TRUE(
            std::any_of(candidates.begin(), candidates.end(), [&](const auto& k) { return same_joints(k, c.q); }));
        const auto result = c.arm->_inverse_kinematics(flange, c.q);
        EXPECT_EQ(result.solutions.size(), c.admissible);
        ASSERT_TRUE(result.best);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(result.best->joint_position[i], c.q[i], 1e-9) << "joint " << i;
        }
    }
}

TEST(CatalogueStatedPoses, Meca500Candidates) {
    robots::MecademicMeca500 arm;
    // Every candidate of a regular pose reproduces it, and one of them is the pose's own.
    const std::vector<double> q {0.5, 0.3, -0.4, 0.7, 1.0, -0.6};
    const Frame flange = arm.calculate_tcp(q);
    const auto candidates = arm.ik->inverse(flange);
    EXPECT_EQ(existing(candidates), 8u);
    EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return same_joints(c, q); }));
    for (const auto& c : candidates) {
        const Frame pose = arm.calculate_tcp(std::vector<double>(c.begin(), c.end()));
        EXPECT_LT(position_error(pose, flange), 1e-9);
        EXPECT_LT(rotation_error(pose, flange), 1e-9);
    }

    // The zero pose is a wrist singularity: its wrist-flipped twin puts joint 4 beyond its limits.
    const std::vector<double> zero(6, 0.0);
    const Frame home = arm.calculate_tcp(zero);
    const auto at_home = arm.ik->inverse(home);
    EXPECT_TRUE(std::any_of(at_home.begin(), at_home.end(), [&](const auto& c) { return same_joints(c, zero); }));
    EXPECT_TRUE(std::any_of(at_home.begin(), at_home.end(), [&](const auto& c) {
        return same_joints(c, {0, 0, 0, pi, 0, pi});
    }));
    const auto solution = arm.inverse_kinematics(home, zero);
    ASSERT_TRUE(solution);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR((*solution)[i], 0.0, 1e-9) << "joint " << i;
    }
}
