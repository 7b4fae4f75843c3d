// What the numeric solver does once a damped run has ended within its cost tolerance: it takes the
// solution on to the target, and keeps the run's end where no pose nearer the target exists.

#include <gtest/gtest.h>

#include "arms.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

//! Five joints: a pose is reached only in the least-squares sense unless it came from the arm.
std::shared_ptr<CustomRobot> make_five_joint_chain() {
    const std::array<double, 3> z {0, 0, 1}, y {0, 1, 0};
    const std::vector<ChainJoint> joints {
        {Frame::from_translation(0, 0, 0.3), z},
        {Frame::Identity(), y},
        {Frame::from_translation(0, 0, 0.35), y},
        {Frame::from_translation(0, 0, 0.3), y},
        {Frame::from_translation(0, 0, 0.1), z},
        {Frame::from_translation(0, 0, 0.08), {0, 0, 0}, CustomRobot::JointType::Fixed},
    };
    return make_chain(joints, std::vector<double>(5, -pi), std::vector<double>(5, pi));
}

double pose_error(CustomRobot& robot, const std::vector<double>& q, const Frame& target) {
    const Frame tcp = robot.calculate_tcp(q);
    const double rotation = Eigen::AngleAxisd(Eigen::Matrix3d(tcp.linear().transpose() * target.linear())).angle();
    return std::max((tcp.translation() - target.translation()).norm(), rotation);
}

}  // namespace

TEST(NumericIKPolish, ChainSolutionsLandOnTheirTargets) {
    const std::pair<const char*, std::shared_ptr<CustomRobot>> robots[] {
        {"6-axis OPW chain", make_opw_chain(opw_large_arm(), pi)},
        {"7-axis chain", make_redundant_chain()},
        {"5-axis chain", make_five_joint_chain()},
    };
    for (const auto& [name, robot] : robots) {
        SCOPED_TRACE(name);
        std::srand(23);
        for (int t = 0; t < 30; ++t) {
            const auto q = random_joints(robot->min_position, robot->max_position);
            const Frame target = robot->calculate_tcp(q);
            const auto solution =
                robot->inverse_kinematics(target, random_joints(robot->min_position, robot->max_position));
            ASSERT_TRUE(solution) << "pose " << t;
            EXPECT_LT(pose_error(*robot, *solution, target), 1e-9) << "pose " << t;
        }
    }
}

TEST(NumericIKPolish, FewerJointsThanAPoseTakeTheRunsLeastSquaresEnd) {
    // Turned a little about an axis the five joints cannot turn about, the pose is out of the
    // arm's reach by a fraction of a milliradian: the first run's end answers, with no restart.
    auto robot = make_five_joint_chain();
    const std::vector<double> q {0.3, 0.4, 0.5, -0.6, 0.2};
    const Frame target = robot->calculate_tcp(q) * rotation({1, 0, 0}, 3e-4);
    const auto result = robot->_inverse_kinematics(target, q);
    ASSERT_TRUE(result.best);
    EXPECT_FALSE(result.random_restart);
    const double error = pose_error(*robot, result.best->joint_position, target);
    EXPECT_GT(error, 1e-5);
    EXPECT_LT(error, 1e-3);
}
