// Path-following motions: the tool along a Cartesian path at a constant path speed, the speed
// lowered until the joints keep their limits, and joint velocities that match the motion.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_home.hpp"

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/motions/path_following_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

struct PathScene {
    test::TemporaryHome home {"orvalt-path-following-test"};
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;
    const std::vector<double> reference {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};

    PathScene() {
        arm->name = "arm";
        environment = std::make_shared<Environment>(arm);
        planner = std::make_shared<Planner>(environment);
    }

    PathFollowingMotion motion(const Frame& from, const Frame& to, double velocity) const {
        PathFollowingMotion result("follow", arm, Path(std::make_shared<LinearPath>(from, to)), velocity);
        result.reference_config = reference;
        return result;
    }
};

//! The largest gap between a sample's joint velocity and the forward difference of the positions,
//! relative to the largest joint speed.
double velocity_mismatch(const Trajectory& trajectory) {
    double gap = 0.0;
    double largest = 1e-12;
    for (std::size_t i = 0; i + 1 < trajectory.positions.size(); ++i) {
        const double dt = trajectory.times[i + 1] - trajectory.times[i];
        for (std::size_t d = 0; d < trajectory.degrees_of_freedom; ++d) {
            const double difference = (trajectory.positions[i + 1][d] - trajectory.positions[i][d]) / dt;
            gap = std::max(gap, std::abs(trajectory.velocities[i][d] - difference));
            largest = std::max(largest, std::abs(difference));
        }
    }
    return gap / largest;
}

}  // namespace

TEST(PathFollowing, TheToolFollowsTheLineAtThePathSpeed) {
    PathScene scene;
    const Frame from = scene.arm->calculate_tcp(scene.reference);
    const Frame to = from * Frame::from_euler(0.2, -0.1, 0.1, 0.0, 0.0, 0.3);
    const auto motion = scene.motion(from, to, 0.25);
    const auto result = scene.planner->plan(motion);
    ASSERT_TRUE(result) << result.error().description;
    const double dt = scene.planner->delta_time;
    const double length = (to.translation() - from.translation()).norm();
    EXPECT_EQ(result->positions.size(), static_cast<std::size_t>(std::floor(length / (0.25 * dt))) + 1);
    const Eigen::Vector3d direction = (to.translation() - from.translation()).normalized();
    for (std::size_t i = 0; i < result->positions.size(); ++i) {
        EXPECT_DOUBLE_EQ(result->times[i], static_cast<double>(i) * dt);
        // The reported accelerations are those of the positions followed.
        if (i > 0 && i + 1 < result->positions.size()) {
            for (std::size_t d = 0; d < 6; ++d) {
                const auto& q = result->positions;
                EXPECT_NEAR(result->accelerations[i][d], (q[i + 1][d] - 2.0 * q[i][d] + q[i - 1][d]) / (dt * dt), 1e-9);
            }
        }
        const Eigen::Vector3d offset =
            scene.arm->calculate_tcp(result->positions[i]).translation() - from.translation();
        ASSERT_LT((offset - offset.dot(direction) * direction).norm(), 1e-6) << i;
    }
    EXPECT_LT(velocity_mismatch(*result), 0.02);
    EXPECT_EQ(scene.arm->position, result->positions.back());
}

TEST(PathFollowing, AnOrientationAcrossTheEulerSeamTurnsTheShortWay) {
    PathScene scene;
    // The tool's last Euler angle just below π, turning 0.2 rad further across the seam.
    const Frame from = Frame::from_euler(0.6, 0.2, 0.5, 2.6, 0.3, 3.05);
    const Frame to = from * Frame::from_euler(0.0, 0.0, -0.05, 0.0, 0.0, 0.2);
    auto motion = scene.motion(from, to, 0.05);
    motion.reference_config = scene.arm->inverse_kinematics(from, scene.reference);
    ASSERT_TRUE(motion.reference_config);
    const auto result = scene.planner->plan(motion);
    ASSERT_TRUE(result) << result.error().description;
    double turned = 0.0;
    for (const auto& q : result->positions) {
        turned = std::max(turned, scene.arm->calculate_tcp(q).angular_distance(from));
    }
    EXPECT_LT(turned, 0.2 + 1e-6);
    EXPECT_LT(velocity_mismatch(*result), 0.02);
}

TEST(PathFollowing, TooFastAPathIsSlowedOrRefusedNeverReturnedOverTheLimits) {
    PathScene scene;
    const Frame from = scene.arm->calculate_tcp(scene.reference);
    const Frame to = from * Frame::from_translation(0.3, 0.0, 0.0);
    auto motion = scene.motion(from, to, 20.0);
    const auto slowed = scene.planner->plan(motion);
    ASSERT_TRUE(slowed) << slowed.error().description;
    const auto max_velocity = scene.arm->get_max_velocity();
    for (std::size_t i = 0; i + 1 < slowed->positions.size(); ++i) {
        for (std::size_t d = 0; d < 6; ++d) {
            const double speed =
                std::abs(slowed->positions[i + 1][d] - slowed->positions[i][d]) / scene.planner->delta_time;
            ASSERT_LE(speed, max_velocity[d] * (1.0 + 1e-9));
        }
    }

    const auto before = scene.arm->position;
    motion.soft_failure = false;
    const auto refused = scene.planner->plan(motion);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, PlanningError::JointLimitsExceeded.code);
    EXPECT_NE(refused.error().description.find("times the path speed its velocity, acceleration and jerk limits allow"),
              std::string::npos)
        << refused.error().description;
    EXPECT_EQ(scene.arm->position, before);
}

TEST(PathFollowing, PathsThatCannotBeFollowedReturnTheirError) {
    PathScene scene;
    const Frame from = scene.arm->calculate_tcp(scene.reference);
    const auto too_short = scene.planner->plan(scene.motion(from, from * Frame::from_translation(1e-5, 0, 0), 0.25));
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().code, PlanningError::PathNotFound.code);
    EXPECT_EQ(too_short.error().description, "The path must contain at least two waypoints.");

    const auto crawling = scene.planner->plan(scene.motion(from, from * Frame::from_translation(0.1, 0, 0), 5e-5));
    ASSERT_FALSE(crawling);
    EXPECT_EQ(crawling.error().code, PlanningError::JointLimitsExceeded.code);

    const Frame to = from * Frame::from_translation(0.3, 0.0, 0.0);
    const Eigen::Vector3d middle = (from.translation() + to.translation()) / 2.0;
    scene.environment->add_obstacle(
        Obstacle("ball", Sphere(0.05f), Frame::from_translation(middle.x(), middle.y(), middle.z())));
    const auto blocked = scene.planner->plan(scene.motion(from, to, 0.25));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, PlanningError::Collision.code);
    EXPECT_EQ(blocked.error().description, "The desired path is in collision with the environment.");
}

TEST(PathFollowing, APathTooLongForOneTrajectoryIsRefusedBeforeItIsFollowed) {
    // A short document can store any length for its path: following 600 m at 0.1 m/s would take 3
    // million samples and over a gigabyte, and is refused before a single pose is tracked.
    PathScene scene;
    const Frame from = scene.arm->calculate_tcp(scene.reference);
    auto motion = scene.motion(from, from * Frame::from_translation(0.1, 0, 0), 0.1);
    motion.path.length = 600.0;
    try {
        (void)scene.planner->plan(motion);
        ADD_FAILURE() << "no error";
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "planner");
        EXPECT_TRUE(error.message.starts_with("Following the path of 600.000000 m at 0.100000 m/s every 0.002000 s "
                                              "takes "))
            << error.message;
        EXPECT_NE(error.message.find(" samples of 6 joints, about "), std::string::npos) << error.message;
        EXPECT_TRUE(error.message.ends_with(" bytes, more than the 1073741824 bytes a trajectory may take."))
            << error.message;
    }
    // The same path at its real length is followed.
    motion.path.length = 0.1;
    const auto followed = scene.planner->plan(motion);
    ASSERT_TRUE(followed) << followed.error().description;
}
