// The six-axis ABB arms: the IRB series in closed form and the GoFa solved numerically. Their
// identities, limits, flange poses and hulls are in the catalogue-wide tables (abb.hpp).

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/planner.hpp>

#include "abb.hpp"
#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

const std::vector<std::string> irb_ids {
    "abb_irb1200_5_90", "abb_irb1200_7_70",   "abb_irb1300_7_14",   "abb_irb1300_10_115",
    "abb_irb1600_6_12", "abb_irb2600_12_185", "abb_irb4600_60_205", "abb_irb6700_150_320",
};

}  // namespace

TEST(ABBArms, EveryFactoryMakesTheSameClass) {
    for (const auto& id : abb::ids) {
        EXPECT_EQ(typeid(*Robot::from_model(id)), typeid(*make_arm(id))) << id;
        EXPECT_EQ(make_arm(id)->get_control_rate(), 250.0) << id;
    }
    EXPECT_THROW(RobotArm::from_model("abb_irb1200"), OrvaltLoadProjectError);
}

TEST(ABBArms, ClosedFormParametersDescribeTheChain) {
    // The solver's block and the chain are two descriptions of one arm: the wrist centre (origin
    // of joint frame 5) lies c4 behind the flange along the base x axis, at the flange's height,
    // and the closed form gives the zero position back for the zero pose, singular wrist and all.
    const std::vector<std::pair<std::string, double>> wrists {
        {"abb_irb1200_5_90", 0.082},   {"abb_irb1200_7_70", 0.082},  {"abb_irb1300_7_14", 0.09},
        {"abb_irb1300_10_115", 0.09},  {"abb_irb1600_6_12", 0.065},  {"abb_irb2600_12_185", 0.085},
        {"abb_irb4600_60_205", 0.135}, {"abb_irb6700_150_320", 0.2},
    };
    for (const auto& [id, c4] : wrists) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        const Frame flange = arm->calculate_tcp(zero);
        const Eigen::Vector3d wrist = arm->joint_frames[4].translation();
        EXPECT_NEAR((flange.translation() - wrist - Eigen::Vector3d(c4, 0, 0)).norm(), 0.0, 1e-12);
        const auto solution = arm->inverse_kinematics(flange, zero);
        ASSERT_TRUE(solution);
        expect_joints(*solution, zero, 1e-12);
    }
}

TEST(ABBArms, JointOneTurnsTheFlangeAboutTheBaseAxis) {
    for (const auto& id : abb::ids) {
        if (id == "abb_yumi_irb14000_arm") {
            continue;  // its own test turns every frame
        }
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        const std::vector<double> q {0.0, 0.3, -0.4, 0.5, 0.6, -0.7};
        const Frame still = arm->calculate_tcp(q);
        for (double angle : {-2.5, 0.8, 2.9}) {
            auto turned_q = q;
            turned_q[0] = angle;
            const Frame turned = arm->calculate_tcp(turned_q);
            EXPECT_TRUE(turned.isApprox(Frame(Frame::Rz(angle) * still), 1e-12));
        }
    }
}

// Near a straight wrist (joint 5 at or near 0) joints 4 and 6 come from values of the size of
// sin q5, or from zeros whose signs rounding decides, and may both turn by up to π. Whatever
// values come out, every admissible candidate must describe the target pose to rounding: a
// solver that pins joint 4 to 0 up to |q5| = 1e-6 misses it by up to 3e-6.
TEST(ABBArms, SingularWristCandidatesStillReproduceThePose) {
    const double wrist_angles[] {0.0, -0.0, 1e-9, -1e-9, 1e-7, -3e-7, 1e-6, -2e-6};
    // Quarter turns of joint 1 put exact zeros (of either sign) into the wrist centre too.
    const double shoulder_angles[] {0.0, -0.0, pi / 2, -pi / 2, 2.9};
    for (const auto& id : irb_ids) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        std::mt19937 rng(21);
        int checked = 0;
        for (int t = 0; t < 400; ++t) {
            auto q = random_position(*arm, rng);
            q[4] = wrist_angles[t % 8];
            if (t % 2 == 0) {
                q[0] = shoulder_angles[(t / 2) % 5];
            }
            if (t % 10 == 0) {
                q[3] = 0.0;
                q[5] = t % 20 == 0 ? 0.0 : -0.0;
            }
            if (!within_limits(*arm, q)) {
                continue;
            }
            const Frame target = arm->calculate_tcp(q);
            const auto result = arm->_inverse_kinematics(target, q);
            ASSERT_TRUE(result.best) << ::testing::PrintToString(q);
            for (const auto& solution : result.solutions) {
                const Frame pose = arm->calculate_tcp(solution.joint_position);
                EXPECT_LT(position_error(pose, target), 1e-9) << ::testing::PrintToString(solution.joint_position);
                EXPECT_LT(rotation_error(pose, target), 1e-9) << ::testing::PrintToString(solution.joint_position);
            }
            ++checked;
        }
        EXPECT_GT(checked, 300);
    }
}

TEST(ABBArms, JointValuesBeyondHalfATurnComeBack) {
    // Joints 3, 4 and 6 may pass ±π; the closed form's candidates lie within half a turn and
    // are brought to the reference's turn within the limits.
    const std::vector<std::pair<std::string, std::vector<double>>> cases {
        {"abb_irb1300_7_14", {0.4, 0.3, -3.5, 3.8, 0.9, 6.5}},
        {"abb_irb1300_10_115", {-0.4, 0.5, -3.4, -3.9, -0.7, -6.6}},
        {"abb_irb1600_6_12", {0.3, 0.2, -3.9, -3.3, 1.1, -6.6}},
        {"abb_irb2600_12_185", {0.5, 0.4, -0.6, 5.0, 0.8, -5.5}},
        {"abb_irb4600_60_205", {-0.6, 0.3, -0.2, -6.0, -1.2, 6.5}},
        {"abb_irb6700_150_320", {0.2, 0.1, -0.5, 4.5, 1.0, -6.0}},
        {"abb_irb1200_5_90", {1.0, 0.4, -3.3, -4.5, 0.6, 5.9}},
    };
    for (const auto& [id, q] : cases) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        ASSERT_TRUE(within_limits(*arm, q));
        const auto solution = arm->inverse_kinematics(arm->calculate_tcp(q), q);
        ASSERT_TRUE(solution);
        expect_joints(*solution, q, 1e-9);
    }
}

TEST(ABBArms, ReachAndElbowLimitsBoundTheSolutions) {
    // The 5/90's stretched arm is out of the 7/70's reach; both share all limits.
    const auto long_arm = make_arm("abb_irb1200_5_90");
    const auto short_arm = make_arm("abb_irb1200_7_70");
    const std::vector<double> stretched {0.2, 0.9, -1.3, 0.3, 0.5, 0.1};
    const Frame far = long_arm->calculate_tcp(stretched);
    EXPECT_TRUE(long_arm->inverse_kinematics(far, stretched));
    EXPECT_FALSE(short_arm->_inverse_kinematics(far, stretched).best);

    // Joint 3 above its upper limit in every closed-form branch: no solution, although the pose
    // itself is within reach.
    for (const auto& [id, q3] : {std::pair {"abb_irb4600_60_205", 1.4}, std::pair {"abb_irb6700_150_320", 1.3}}) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        const std::vector<double> q {0.1, -0.4, q3, 0.2, 0.7, 0.3};
        const Frame target = arm->calculate_tcp(q);
        auto unlimited = arm->clone();
        auto& free_arm = static_cast<RobotArm&>(*unlimited);
        free_arm.max_position[2] = 3.0;
        ASSERT_TRUE(free_arm.inverse_kinematics(target, q));
        const auto result = arm->_inverse_kinematics(target, q);
        EXPECT_FALSE(result.best);
        EXPECT_TRUE(result.solutions.empty());
    }
}

TEST(ABBArms, GoFaShoulderTurnsAboutTheBaseOrigin) {
    const auto gofa = make_arm("abb_gofa_crb15000_10");
    gofa->set_base(Frame::from_euler(0.2, -0.1, 0.3, 0.0, 0.1, 0.4), Frame::Identity());
    for (double q1 : {-4.0, 0.0, 1.3}) {
        gofa->calculate_tcp({q1, 0.2, -0.3, 0.4, 0.5, 0.6});
        EXPECT_TRUE(gofa->joint_frames[0].isApprox(gofa->link_frames[0], 0.0));
        EXPECT_LT((gofa->link_frames[1].translation() - gofa->link_frames[0].translation()).norm(), 1e-15);
    }
    // The flange hull lies behind the flange face, on the negative x side of link frame 6 (to
    // within the sibling's reference growth), centred on the axis.
    const auto& flange = std::get<Convex>(gofa->link_obstacles[6].collision);
    EXPECT_LE(flange.get_bounding_box_maximum()[0], 0.0005);
    EXPECT_LT(flange.get_bounding_box_minimum()[0], -0.01);
    EXPECT_NEAR(flange.get_bounding_box_maximum()[1], -flange.get_bounding_box_minimum()[1], 0.005);
}

TEST(ABBArms, GoFaSolvesNumericallyFromTheReference) {
    const auto gofa = make_arm("abb_gofa_crb15000_10");
    const std::vector<double> q {0.7, -0.5, 0.9, 1.2, -0.8, 2.0};
    const Frame target = gofa->calculate_tcp(q);

    // The first attempt starts at the reference, which already solves the pose.
    const auto own = gofa->_inverse_kinematics(target, q);
    ASSERT_TRUE(own.best);
    EXPECT_EQ(own.best->joint_position, q);
    EXPECT_FALSE(own.random_restart);

    // The distance plays no part; a check that refuses everything leaves no valid solution.
    const kinematics::DistanceFunction refusing = [](const std::vector<double>&, const std::vector<double>&) -> double {
        throw std::logic_error("the distance was called");
    };
    const std::vector<double> elsewhere {0.0, 0.0, 0.5, 0.0, 0.5, 0.0};
    const auto far_start = gofa->_inverse_kinematics(target, elsewhere, refusing);
    ASSERT_TRUE(far_start.best);
    EXPECT_LT(position_error(gofa->calculate_tcp(far_start.best->joint_position), target), 1e-5);
    const auto refused = gofa->_inverse_kinematics(target, q, refusing,
                                                   [](const std::vector<double>&, CollisionDetail&) { return false; });
    EXPECT_FALSE(refused.best && refused.best->is_valid);
    EXPECT_TRUE(gofa->_inverse_kinematics(target, q, refusing, accept_all).best);

    // A clone shares the solver; its own limits bind only itself.
    const auto clone = std::static_pointer_cast<robots::ABBGoFaCRB1500010>(gofa->clone());
    EXPECT_EQ(clone->ik, std::static_pointer_cast<robots::ABBGoFaCRB1500010>(gofa)->ik);
    clone->max_position[2] = 0.5;
    const auto limited = clone->_inverse_kinematics(target, q);
    EXPECT_TRUE(!limited.best || limited.best->joint_position[2] <= 0.5);
    EXPECT_EQ(gofa->_inverse_kinematics(target, q).best->joint_position, q);
}

TEST(ABBArms, APlannerOfOnlyABBArmsRunsAt250Hz) {
    const std::set<std::shared_ptr<Robot>> arms {make_arm("abb_irb1300_7_14"), make_arm("abb_gofa_crb15000_10")};
    auto environment = std::make_shared<Environment>(arms);
    EXPECT_DOUBLE_EQ(Planner {environment}.delta_time, 1.0 / 250.0);
}
