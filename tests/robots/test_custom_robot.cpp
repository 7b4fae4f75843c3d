/*
 * Tests the chain robot that is put together joint by joint: its default sizes and maps, its
 * forward kinematics, its Jacobian and the way a child arm mounted on it continues its numbering.
 * A call to calculate_tcp stores the link and joint frames in the robot and in its child, and the
 * Jacobian and the frame getters read them afterwards, so a pose has to be computed before they
 * are used. The Jacobian is held against finite differences of the same forward kinematics.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>

#include "arms.hpp"

using namespace orvalt;
using namespace orvalt::test;
using JointType = CustomRobot::JointType;

namespace {

// Central differences of the tool pose: linear velocity and angular velocity per joint.
kinematics::Jacobian numeric_jacobian(RobotArm& robot, const std::vector<double>& q) {
    // The step balances two errors: the truncation error shrinks with its square, while the
    // rounding error grows as the step gets smaller.
    const double h = 1e-6;
    kinematics::Jacobian jacobian(6, static_cast<Eigen::Index>(q.size()));
    for (std::size_t k = 0; k < q.size(); ++k) {
        auto plus = q, minus = q;
        plus[k] += h;
        minus[k] -= h;
        // Both poses are kept as separate frames because the second call moves the robot away from
        // the first pose.
        const Frame a = robot.calculate_tcp(plus);
        const Frame b = robot.calculate_tcp(minus);
        // Multiplying by the transpose on the right gives the turn from b to a in the axes of the
        // base, not of the tool, so the angular rows are in the same frame as the linear ones.
        const Eigen::AngleAxisd turn(Eigen::Matrix3d(a.linear() * b.linear().transpose()));
        jacobian.col(static_cast<Eigen::Index>(k)).head<3>() = (a.translation() - b.translation()) / (2 * h);
        // A revolute joint about z turns by 2e-6 between the two poses; divided by 2h = 2e-6 this
        // gives the column part (0, 0, 1). A prismatic joint turns by nothing and gives zero.
        jacobian.col(static_cast<Eigen::Index>(k)).tail<3>() = turn.axis() * turn.angle() / (2 * h);
    }
    return jacobian;
}

void expect_jacobian_matches(RobotArm& robot, const std::vector<double>& q) {
    const auto expected = numeric_jacobian(robot, q);
    // The numeric pass leaves the robot at its last shifted pose. calculate_jacobian takes no
    // joint positions and works from the stored frames, so q has to be set again first.
    robot.calculate_tcp(q);
    const auto jacobian = robot.calculate_jacobian();
    // Eigen needs equal sizes for the subtraction below, so a wrong column count has to stop here.
    ASSERT_EQ(jacobian.cols(), expected.cols());
    EXPECT_LT((jacobian - expected).cwiseAbs().maxCoeff(), 1e-6) << "\n" << jacobian << "\n\n" << expected;
}

// Mounts a six-axis arm on the flange of a linear axis. The joint vector of the pair has seven
// entries, the axis first and the arm's six behind it.
std::shared_ptr<CustomRobot> linear_axis_with_arm() {
    auto axis = CustomRobot::load_from_urdf_file(std::filesystem::path(ORVALT_TEST_DATA) / "urdf/linear_axis.urdf",
                                                 "base_link", "flange");
    axis->child = make_opw_chain(opw_large_arm(), pi);
    return axis;
}

}  // namespace

TEST(CustomRobot, Construction) {
    CustomRobot robot(6);
    EXPECT_EQ(robot.model, "custom");
    EXPECT_EQ(robot.ik_type, static_cast<std::int32_t>(IKType::Numeric));
    // Six joints separate seven links, because the base counts as link 0.
    EXPECT_EQ(robot.link_translations.size(), 7u);
    EXPECT_EQ(robot.link_obstacles.size(), 7u);
    EXPECT_EQ(robot.joint_types, std::vector<JointType>(6, JointType::Revolute));
    EXPECT_EQ(robot.map_joints_to_dofs, (std::vector<std::int32_t> {0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(robot.map_dofs_to_joints, (std::vector<std::int32_t> {0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(robot.max_jerk, std::vector<double>(6, 0.0));
    ASSERT_TRUE(robot.numeric_ik);
    EXPECT_EQ(robot.numeric_ik->max_attempts, 128u);

    // With fewer degrees of freedom than joints there is no one-to-one assignment to presume, so
    // both maps start at zero and have to be filled in by the caller. One has an entry per joint,
    // the other an entry per degree of freedom.
    CustomRobot partial(2, 3);
    EXPECT_EQ(partial.map_joints_to_dofs, (std::vector<std::int32_t> {0, 0, 0}));
    EXPECT_EQ(partial.map_dofs_to_joints, (std::vector<std::int32_t> {0, 0}));
    // A joint mapped to -1 follows no degree of freedom and is held at 0, so {0.5, 0.7} spreads to
    // {0.0, 0.5, 0.7}.
    partial.map_joints_to_dofs = {-1, 0, 1};
    const double q[] = {0.5, 0.7};
    EXPECT_EQ(partial.filter_relevant_config(q), (std::vector<double> {0.0, 0.5, 0.7}));

    EXPECT_THROW(CustomRobot(0), OrvaltError);
    EXPECT_THROW(CustomRobot(2, 0), OrvaltError);
    EXPECT_THROW(CustomRobot(65), OrvaltError);
}

TEST(CustomRobot, ForwardKinematicsOfSingleJoints) {
    CustomRobot revolute(1);
    revolute.link_translations[0] = Frame::from_translation(0, 0, 1);
    revolute.joint_axes[0] = {0, 0, 1};
    const double quarter[] = {pi / 2};
    revolute.forward_position(quarter);
    // The link transform is applied before the joint's own motion. The joint frame therefore stops
    // at the height of 1, while the frame of the following link also has the quarter turn.
    EXPECT_TRUE(revolute.link_frames[1].isApprox(Frame::from_translation(0, 0, 1) * Frame::Rz(pi / 2)));
    EXPECT_TRUE(revolute.joint_frames[0].isApprox(Frame::from_translation(0, 0, 1)));
    EXPECT_TRUE(revolute.tcp_position().isApprox(revolute.link_frames[1]));

    CustomRobot prismatic(1);
    prismatic.joint_types[0] = JointType::Prismatic;
    prismatic.link_translations[0] = Frame::Rz(pi / 2);
    prismatic.joint_axes[0] = {1, 0, 0};
    const double shift[] = {0.3};
    prismatic.forward_position(shift);
    // The quarter turn about z points the joint's x axis along the base's y axis, so a shift of
    // 0.3 ends at (0, 0.3, 0).
    EXPECT_TRUE(prismatic.link_frames[1].translation().isApprox(Eigen::Vector3d(0, 0.3, 0)));

    EXPECT_THROW(prismatic.forward_velocity(shift, shift), OrvaltError);
    try {
        prismatic.forward_acceleration(shift, shift, shift);
        // Reached only when nothing was thrown; without it a silent return would pass.
        ADD_FAILURE();
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.message, "The forward velocity calculation is currently not implemented for custom robots.");
    }
}

TEST(CustomRobot, JacobianMatchesTheMotionOfTheTool) {
    auto arm = make_opw_chain(opw_small_arm_with_signs(), pi);
    arm->set_base(Frame::from_euler(0.2, 0.1, 0.3, 0.4, 0.0, 1.0), Frame::Identity());
    arm->set_flange_to_tcp(Frame::from_translation(0.05, 0, 0.1));
    expect_jacobian_matches(*arm, {0.3, -0.2, 0.5, 1.0, -0.6, 0.4});

    // A degree of freedom that drives no joint has a zero column.
    auto with_spare = make_opw_chain(opw_large_arm(), pi);
    // Only the map from degrees of freedom to joints is changed, so the zero column has to come
    // from this entry.
    with_spare->map_dofs_to_joints[5] = -1;
    with_spare->calculate_tcp({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
    EXPECT_TRUE(with_spare->calculate_jacobian().col(5).isZero());
}

// Seven joints give links 0 to 7, and the end effector takes the next number, 8. It has no frame
// of its own there: get_link_frame(8) returns the frame of the last link, which carries it.
TEST(CustomRobot, FixedJointAndEndEffectorNumbering) {
    auto arm = make_opw_chain(opw_large_arm(), pi);  // six joints and a fixed flange joint
    arm->set_end_effector(Obstacle(Sphere(0.1f)));
    std::vector<std::size_t> indices;
    arm->for_link_obstacle([&](std::size_t i, const Obstacle&) { indices.push_back(i); });
    EXPECT_EQ(indices, (std::vector<std::size_t> {0, 1, 2, 3, 4, 5, 6, 7, 8}));
    arm->calculate_tcp(std::vector<double>(6, 0.2));
    EXPECT_TRUE(arm->get_link_frame(8).isApprox(arm->link_frames[7]));
}

TEST(CustomRobot, ChildArmJoinsAsOneArm) {
    auto robot = linear_axis_with_arm();
    const auto& arm = robot->child;
    EXPECT_EQ(robot->get_degrees_of_freedom(), 7u);
    EXPECT_EQ(robot->get_max_velocity().front(), 1.5);
    EXPECT_EQ(robot->get_max_velocity().size(), 7u);

    const std::vector<double> q {1.2, 0.3, -0.2, 0.5, 1.0, -0.6, 0.4};
    const Frame tcp = robot->calculate_tcp(q);
    // The tool of the pair is the tool of the child, whose frames are computed along with those of
    // the axis.
    EXPECT_TRUE(tcp.isApprox(arm->tcp_position()));
    // The number after the last link of the axis is the base link of the child, and it coincides
    // with the link the child is mounted on.
    EXPECT_TRUE(robot->get_link_frame(robot->number_joints + 1).isApprox(robot->link_frames[robot->number_joints]));
    EXPECT_TRUE(robot->link_frames[robot->number_joints].translation().isApprox(Eigen::Vector3d(1.2, 0, 0.3)));
    expect_jacobian_matches(*robot, q);

    std::vector<std::size_t> indices;
    robot->for_link_obstacle([&](std::size_t i, const Obstacle&) { indices.push_back(i); });
    // Both robots contribute one link more than they have joints, and the child's numbers follow
    // on without a gap or a repeat.
    EXPECT_EQ(indices.size(), robot->number_joints + 1 + arm->number_joints + 1);
    EXPECT_EQ(indices[robot->number_joints + 1], robot->number_joints + 1);

    // Without a reference the solver starts from the middle of all seven limits.
    std::srand(2);
    const auto solution = robot->inverse_kinematics(tcp, std::nullopt);
    ASSERT_TRUE(solution);
    EXPECT_EQ(solution->size(), 7u);
    EXPECT_LT((robot->calculate_tcp(*solution).translation() - tcp.translation()).norm(), 1e-3);
    // The reference has to cover the child's joints as well; three entries for seven are refused.
    EXPECT_THROW(robot->inverse_kinematics(tcp, std::vector<double>(3, 0.0)), OrvaltError);
}

TEST(CustomRobot, SpeedScalesTheChildToo) {
    auto robot = linear_axis_with_arm();
    robot->set_speed(0.5);
    const auto velocity = robot->get_max_velocity();
    // Halving is exact in binary floating point, so 1.5 * 0.5 can be compared with 0.75 without a
    // tolerance.
    EXPECT_EQ(velocity[0], 0.75);
    for (std::size_t i = 1; i < velocity.size(); ++i) {
        EXPECT_EQ(velocity[i], 1.0) << i;
    }
}

// A clone copies the robot but keeps pointing to the same child and the same numeric solver.
// Moving the clone therefore moves the child seen through the original, and its frames have to be
// computed again before they are read there.
TEST(CustomRobot, CloneSharesTheChild) {
    auto robot = linear_axis_with_arm();
    auto clone = std::static_pointer_cast<CustomRobot>(robot->clone());
    EXPECT_EQ(clone->child, robot->child);
    EXPECT_EQ(clone->numeric_ik, robot->numeric_ik);
    clone->calculate_tcp({2.0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(robot->child->link_frames[0].translation().isApprox(Eigen::Vector3d(2.0, 0, 0.3)));
}
