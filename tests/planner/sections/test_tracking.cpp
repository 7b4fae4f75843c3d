#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../../robots/arms.hpp"

namespace orvalt {
namespace {

using motion::track_cartesian_path;
using Joints = std::vector<double>;
using Pose = std::array<double, 6>;
using Cartesian = std::vector<double>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Sample {
    Joints position;
    Joints velocity;
    Joints acceleration;
};

//! Outputs pre-filled with values no solution has, to see whether a call wrote them.
Sample sentinel() { return {{-7.0}, {-8.0}, {-9.0}}; }

bool track(const std::shared_ptr<RobotArm>& arm, const Pose& pose, const Cartesian& v, const Cartesian& a,
           const Joints& reference, Sample& out, const Frame& offset = Frame::Identity()) {
    return track_cartesian_path(arm, pose, v, a, reference, out.position, out.velocity, out.acceleration, offset);
}

Eigen::VectorXd vec(const std::vector<double>& values) {
    return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

Eigen::MatrixXd jacobian_at(const std::shared_ptr<RobotArm>& arm, const Joints& q) {
    arm->forward_position(q.data());
    return arm->calculate_jacobian();
}

//! J̇ q̇ at q: how the Jacobian changes along the joint velocity, by a central difference.
Eigen::VectorXd jacobian_rate_along(const std::shared_ptr<RobotArm>& arm, const Joints& q, const Joints& dq) {
    const double step = 1e-6;
    Joints ahead = q, behind = q;
    for (std::size_t i = 0; i < q.size(); ++i) {
        ahead[i] += step * dq[i];
        behind[i] -= step * dq[i];
    }
    return (jacobian_at(arm, ahead) - jacobian_at(arm, behind)) / (2 * step) * vec(dq);
}

//! The six pose numbers of the arm's tool at q.
Pose pose_at(const std::shared_ptr<RobotArm>& arm, const Joints& q) { return arm->calculate_tcp(q).to_euler(); }

//! A seven-joint arm: an OPW-like six-joint chain with an extra elbow roll.
std::shared_ptr<robots::CustomRobot> make_redundant_arm() {
    const std::vector<test::ChainJoint> joints {
        {Frame::Identity(), {0, 0, 1}},
        {Frame::from_translation(0.1, 0, 0.4), {0, 1, 0}},
        {Frame::from_translation(0, 0, 0.5), {0, 0, 1}},
        {Frame::from_translation(0, 0, 0.05), {0, 1, 0}},
        {Frame::from_translation(0.4, 0, 0.05), {1, 0, 0}},
        {Frame::Identity(), {0, 1, 0}},
        {Frame::Identity(), {1, 0, 0}},
        {Frame::from_translation(0.1, 0, 0), {0, 0, 0}, robots::CustomRobot::JointType::Fixed},
    };
    return test::make_chain(joints, Joints(7, -3.0), Joints(7, 3.0));
}

const Joints ur_reference {0.3, -1.2, 1.4, -1.0, 1.2, 0.4};
const Cartesian twist {0.05, -0.1, 0.08, 0.2, -0.3, 0.1};
const Cartesian accel {0.4, 0.2, -0.3, -0.5, 0.6, 0.7};

TEST(TrackCartesianPath, SixJointArmSolvesNearestAndMapsThroughJacobian) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    const Joints solution {0.35, -1.15, 1.35, -1.05, 1.25, 0.45};
    const Pose pose = pose_at(arm, solution);
    const Joints reference = ur_reference;
    const auto expected =
        arm->_inverse_kinematics(Frame::from_euler(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]), reference);
    ASSERT_TRUE(expected.best);

    Sample out = sentinel();
    ASSERT_TRUE(track(arm, pose, twist, accel, reference, out));
    ASSERT_EQ(out.position.size(), 6u);
    EXPECT_EQ(out.position, expected.best->joint_position);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(out.position[i], solution[i], 1e-9) << i;
    }
    ASSERT_EQ(out.velocity.size(), 6u);
    ASSERT_EQ(out.acceleration.size(), 6u);
    // The arm is left posed at the solution.
    EXPECT_TRUE(arm->tcp_position().isApprox(arm->calculate_tcp(out.position), 1e-12));

    const Eigen::MatrixXd j = jacobian_at(arm, out.position);
    EXPECT_LT((j * vec(out.velocity) - vec(twist)).norm(), 1e-10);
    // The twist's rate is J q̈ + J̇ q̇.
    EXPECT_LT((j * vec(out.acceleration) + jacobian_rate_along(arm, out.position, out.velocity) - vec(accel)).norm(),
              1e-6);

    // The joint velocity moves the tool with the given twist (central difference of forward kinematics).
    const double h = 1e-6;
    Joints ahead = out.position, behind = out.position;
    for (std::size_t i = 0; i < 6; ++i) {
        ahead[i] += h * out.velocity[i];
        behind[i] -= h * out.velocity[i];
    }
    const Frame f1 = arm->calculate_tcp(ahead), f0 = arm->calculate_tcp(behind);
    const Eigen::Vector3d linear = (f1.translation() - f0.translation()) / (2 * h);
    const Eigen::AngleAxisd turn(f1.rotation() * f0.rotation().transpose());
    const Eigen::Vector3d angular = turn.axis() * turn.angle() / (2 * h);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(linear(i), twist[i], 1e-6) << i;
        EXPECT_NEAR(angular(i), twist[i + 3], 1e-6) << i;
    }
}

// Walking a straight line x(t) = x0 + v0 t + ½ a t² at speed, feeding each position back as the
// next reference: the second difference of the tracked positions reproduces the joint
// acceleration, J̇ q̇ included, and the first difference the velocity.
TEST(TrackCartesianPath, SuccessiveStepsReproduceVelocityAndAccelerationByFiniteDifference) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    const Pose start = pose_at(arm, ur_reference);
    const Cartesian a {0.3, -0.2, 0.25, 0, 0, 0};
    const Cartesian v0 {0.4, 0.3, -0.2, 0, 0, 0};
    const double h = 1e-3;
    std::vector<Sample> steps;
    Joints reference = ur_reference;
    for (int k = -1; k <= 1; ++k) {
        const double t = k * h;
        Pose pose = start;
        Cartesian v(6, 0.0);
        for (int i = 0; i < 3; ++i) {
            pose[i] += v0[i] * t + 0.5 * a[i] * t * t;
            v[i] = v0[i] + a[i] * t;
        }
        Sample out;
        ASSERT_TRUE(track(arm, pose, v, a, reference, out)) << k;
        reference = out.position;
        steps.push_back(out);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const double first = (steps[2].position[i] - steps[0].position[i]) / (2 * h);
        const double second = (steps[2].position[i] - 2 * steps[1].position[i] + steps[0].position[i]) / (h * h);
        EXPECT_NEAR(first, steps[1].velocity[i], 1e-5) << i;
        EXPECT_NEAR(second, steps[1].acceleration[i], 1e-4 * (1 + std::abs(second))) << i;
    }
}

TEST(TrackCartesianPath, AtRestWithoutCartesianAccelerationTheJointsDoNotAccelerate) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    Sample out = sentinel();
    ASSERT_TRUE(track(arm, pose_at(arm, ur_reference), Cartesian(6, 0.0), Cartesian(6, 0.0), ur_reference, out));
    EXPECT_EQ(out.acceleration, Joints(6, 0.0));
    EXPECT_EQ(out.velocity, Joints(6, 0.0));
    // Moving at a constant twist, the joints still accelerate as the Jacobian turns.
    ASSERT_TRUE(track(arm, pose_at(arm, ur_reference), twist, Cartesian(6, 0.0), ur_reference, out));
    EXPECT_GT(vec(out.acceleration).norm(), 1e-3);
}

TEST(TrackCartesianPath, SevenJointArmGivesMinimumNormVelocity) {
    auto arm = make_redundant_arm();
    const Joints q {0.2, 0.4, 0.3, -0.9, 0.5, 0.6, -0.4};
    Sample out = sentinel();
    ASSERT_TRUE(track(arm, pose_at(arm, q), twist, accel, q, out));
    ASSERT_EQ(out.position.size(), 7u);
    ASSERT_EQ(out.velocity.size(), 7u);
    ASSERT_EQ(out.acceleration.size(), 7u);

    const Eigen::MatrixXd j = jacobian_at(arm, out.position);
    ASSERT_EQ(j.cols(), 7);
    // Full row rank: the minimum-norm solution is Jᵀ (J Jᵀ)⁻¹ v.
    const Eigen::MatrixXd right_inverse = j.transpose() * (j * j.transpose()).inverse();
    EXPECT_LT((vec(out.velocity) - right_inverse * vec(twist)).norm(), 1e-9);
    EXPECT_LT(
        (vec(out.acceleration) - right_inverse * (vec(accel) - jacobian_rate_along(arm, out.position, out.velocity)))
            .norm(),
        1e-6);
    EXPECT_LT((j * vec(out.velocity) - vec(twist)).norm(), 1e-9);
}

// A seven-joint arm moving in a plane: three Jacobian rows are zero, and the pseudo-inverse drops
// those directions instead of dividing by rounding noise, giving the least-squares, minimum-norm
// joint velocity.
TEST(TrackCartesianPath, RankDeficientSevenJointArmDropsSingularDirections) {
    std::vector<test::ChainJoint> joints(7, {Frame::from_translation(0.2, 0, 0), {0, 0, 1}});
    joints.front().offset = Frame::Identity();
    joints.push_back({Frame::from_translation(0.1, 0, 0), {0, 0, 0}, robots::CustomRobot::JointType::Fixed});
    std::shared_ptr<RobotArm> arm = test::make_chain(joints, Joints(7, -3.0), Joints(7, 3.0));
    const Joints q {0.2, 0.5, -0.6, 0.3, 0.2, 0.4, -0.3};
    Sample out = sentinel();
    ASSERT_TRUE(track(arm, pose_at(arm, q), twist, accel, q, out));
    ASSERT_EQ(out.velocity.size(), 7u);
    const Eigen::MatrixXd j = jacobian_at(arm, out.position);
    const Eigen::MatrixXd pinv = j.completeOrthogonalDecomposition().pseudoInverse();
    EXPECT_LT((vec(out.velocity) - pinv * vec(twist)).norm(), 1e-9);
    EXPECT_LT(
        (vec(out.acceleration) - pinv * (vec(accel) - jacobian_rate_along(arm, out.position, out.velocity))).norm(),
        1e-6);
    EXPECT_LT(vec(out.velocity).norm(), 100.0);
}

// Fewer joints than Cartesian coordinates: a planar arm of three joints gets the least-squares
// joint velocity of its tall Jacobian.
TEST(TrackCartesianPath, ArmWithFewerThanSixJointsGetsTheLeastSquaresVelocity) {
    std::vector<test::ChainJoint> joints(3, {Frame::from_translation(0.3, 0, 0), {0, 0, 1}});
    joints.front().offset = Frame::Identity();
    joints.push_back({Frame::from_translation(0.1, 0, 0), {0, 0, 0}, robots::CustomRobot::JointType::Fixed});
    std::shared_ptr<RobotArm> arm = test::make_chain(joints, Joints(3, -3.0), Joints(3, 3.0));
    const Joints q {0.2, 0.5, -0.6};
    Sample out = sentinel();
    ASSERT_TRUE(track(arm, pose_at(arm, q), twist, accel, q, out));
    ASSERT_EQ(out.velocity.size(), 3u);
    const Eigen::MatrixXd j = jacobian_at(arm, out.position);
    const Eigen::MatrixXd pinv = j.completeOrthogonalDecomposition().pseudoInverse();
    EXPECT_LT((vec(out.velocity) - pinv * vec(twist)).norm(), 1e-9);
    EXPECT_LT(
        (vec(out.acceleration) - pinv * (vec(accel) - jacobian_rate_along(arm, out.position, out.velocity))).norm(),
        1e-6);
}

TEST(TrackCartesianPath, OffsetIsAppliedOnTheLeftOfThePose) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    const Frame offset = Frame::from_euler(0.05, -0.03, 0.02, 0.1, -0.05, 0.2);
    const Pose world = pose_at(arm, ur_reference);
    // The pose in the offset's frame that lands on the same world target.
    const Pose local =
        Frame(offset.inverse() * Frame::from_euler(world[0], world[1], world[2], world[3], world[4], world[5]))
            .to_euler();
    Sample with_offset, direct;
    ASSERT_TRUE(track(arm, local, twist, accel, ur_reference, with_offset, offset));
    ASSERT_TRUE(track(arm, world, twist, accel, ur_reference, direct));
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(with_offset.position[i], direct.position[i], 1e-9) << i;
        EXPECT_NEAR(with_offset.position[i], ur_reference[i], 1e-9) << i;
        EXPECT_NEAR(with_offset.velocity[i], direct.velocity[i], 1e-6 * (1 + std::abs(direct.velocity[i]))) << i;
    }
    // Without the offset the local pose is another target.
    Sample elsewhere;
    ASSERT_TRUE(track(arm, local, twist, accel, ur_reference, elsewhere));
    EXPECT_GT((vec(elsewhere.position) - vec(direct.position)).norm(), 1e-3);
}

TEST(TrackCartesianPath, UnreachablePoseReturnsFalseAndKeepsOutputs) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    Sample out = sentinel();
    EXPECT_FALSE(track(arm, {5.0, 0.0, 0.3, 0.0, 0.0, 0.0}, twist, accel, ur_reference, out));
    EXPECT_EQ(out.position, sentinel().position);
    EXPECT_EQ(out.velocity, sentinel().velocity);
    EXPECT_EQ(out.acceleration, sentinel().acceleration);
}

//! An arm whose solver finds the target only after a random restart.
class RestartingArm : public robots::CustomRobot {
public:
    explicit RestartingArm(const CustomRobot& other) : CustomRobot(other) {}
    using RobotArm::_inverse_kinematics;
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance) override {
        auto result = CustomRobot::_inverse_kinematics(target, reference, distance);
        result.random_restart = true;
        return result;
    }
};

TEST(TrackCartesianPath, SolutionFromRandomRestartIsRejected) {
    auto plain = make_redundant_arm();
    auto arm = std::make_shared<RestartingArm>(*plain);
    const Joints q {0.2, 0.4, 0.3, -0.9, 0.5, 0.6, -0.4};
    Sample out = sentinel();
    EXPECT_FALSE(track(arm, pose_at(arm, q), twist, accel, q, out));
    EXPECT_EQ(out.position, sentinel().position);
    EXPECT_EQ(out.velocity, sentinel().velocity);
}

//! Six joints all turning about world z: the Jacobian's rows for linear z and angular x and y are
//! exactly zero at every pose, so its plain inverse holds inf and NaN.
std::shared_ptr<robots::CustomRobot> make_planar_arm() {
    std::vector<test::ChainJoint> joints(6, {Frame::from_translation(0.2, 0, 0), {0, 0, 1}});
    joints.front().offset = Frame::Identity();
    joints.push_back({Frame::from_translation(0.1, 0, 0), {0, 0, 0}, robots::CustomRobot::JointType::Fixed});
    return test::make_chain(joints, Joints(6, -3.0), Joints(6, 3.0));
}

//! Six joints of which the fourth and fifth turn about one axis through one point: two equal
//! Jacobian columns, which rounding turns into a huge but finite inverse.
std::shared_ptr<robots::CustomRobot> make_degenerate_arm() {
    const std::vector<test::ChainJoint> joints {
        {Frame::Identity(), {0, 0, 1}},
        {Frame::from_translation(0, 0, 0.4), {0, 1, 0}},
        {Frame::from_translation(0, 0, 0.5), {0, 1, 0}},
        {Frame::from_translation(0.4, 0, 0), {0, 0, 1}},
        {Frame::Identity(), {0, 0, 1}},
        {Frame::from_translation(0, 0, 0.1), {1, 0, 0}},
        {Frame::from_translation(0.1, 0, 0), {0, 0, 0}, robots::CustomRobot::JointType::Fixed},
    };
    return test::make_chain(joints, Joints(6, -3.0), Joints(6, 3.0));
}

// A singular Jacobian never yields a successful sample with inf or NaN joint values: either the
// values are finite (large near a singularity, for the caller's speed checks to catch) or the
// sample fails and the outputs stay as they were.
TEST(TrackCartesianPath, SingularJacobianNeverReportsNonFiniteJointValues) {
    struct Case {
        std::string name;
        std::shared_ptr<RobotArm> arm;
        Joints q;
        bool must_fail;
    };
    const std::vector<Case> cases {
        {"planar chain", make_planar_arm(), {0.2, 0.5, -0.6, 0.3, 0.2, 0.4}, true},
        {"coaxial wrist", make_degenerate_arm(), {0.2, 0.5, -0.6, 0.3, 0.2, 0.4}, false},
        {"UR5e wrist straight", std::make_shared<robots::UniversalUR5e>(), {0.3, -1.2, 1.4, -1.0, 0.0, 0.4}, false},
    };
    for (const auto& c : cases) {
        const Pose pose = pose_at(c.arm, c.q);
        // The pose itself is solvable: a failure comes from the Jacobian.
        const auto ik =
            c.arm->_inverse_kinematics(Frame::from_euler(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]), c.q);
        ASSERT_TRUE(ik.best && !ik.random_restart) << c.name;
        Sample out = sentinel();
        const bool solved = track(c.arm, pose, twist, accel, c.q, out);
        if (solved) {
            EXPECT_FALSE(c.must_fail) << c.name;
            EXPECT_TRUE(vec(out.velocity).allFinite()) << c.name;
            EXPECT_TRUE(vec(out.acceleration).allFinite()) << c.name;
        } else {
            EXPECT_EQ(out.position, sentinel().position) << c.name;
            EXPECT_EQ(out.velocity, sentinel().velocity) << c.name;
            EXPECT_EQ(out.acceleration, sentinel().acceleration) << c.name;
        }
    }
}

TEST(TrackCartesianPath, BadInputThrowsNamingTheValueAndKeepsOutputs) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    const Pose pose = pose_at(arm, ur_reference);
    Frame broken = Frame::Identity();
    broken.translation().x() = nan;
    struct Case {
        std::string name;
        std::function<void(Sample&)> call;
        std::string mention;
    };
    const std::vector<Case> cases {
        {"no arm", [&](Sample& s) { track(nullptr, pose, twist, accel, ur_reference, s); }, "needs an arm"},
        {"short velocity", [&](Sample& s) { track(arm, pose, Cartesian(5, 0.1), accel, ur_reference, s); },
         "velocity (0.1, 0.1, 0.1, 0.1, 0.1) has 5 values"},
        {"long acceleration", [&](Sample& s) { track(arm, pose, twist, Cartesian(7, 0.0), ur_reference, s); },
         "acceleration"},
        {"short reference", [&](Sample& s) { track(arm, pose, twist, accel, Joints(5, 0.0), s); },
         "reference (0, 0, 0, 0, 0) has 5 entries"},
        {"NaN pose",
         [&](Sample& s) {
             track(arm, {0.3, nan, 0.2, 0, 0, 0}, twist, accel, ur_reference, s);
         },
         "pose (0.3, nan, 0.2, 0, 0, 0) is not finite"},
        {"infinite velocity",
         [&](Sample& s) {
             track(arm, pose, {0, 0, inf, 0, 0, 0}, accel, ur_reference, s);
         },
         "velocity"},
        {"NaN acceleration",
         [&](Sample& s) {
             track(arm, pose, twist, {0, 0, 0, 0, 0, nan}, ur_reference, s);
         },
         "acceleration"},
        {"NaN reference",
         [&](Sample& s) {
             track(arm, pose, twist, accel, {0.3, -1.2, nan, -1.0, 1.2, 0.4}, s);
         },
         "reference"},
        {"NaN offset", [&](Sample& s) { track(arm, pose, twist, accel, ur_reference, s, broken); }, "offset"},
    };
    for (const auto& c : cases) {
        Sample out = sentinel();
        try {
            c.call(out);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const OrvaltError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_EQ(out.position, sentinel().position) << c.name;
        EXPECT_EQ(out.velocity, sentinel().velocity) << c.name;
    }
}

}  // namespace
}  // namespace orvalt
