// Path-following motions: the tool along a Cartesian path at a constant path speed, the speed
// lowered until the joints keep their limits, and joint velocities that match the motion.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include "temporary_home.hpp"

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/motions/path_following_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/model_registry.hpp>
#include <orvalt/robots/models/franka.hpp>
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

TEST(PathFollowing, ALineOfWholePeriodsTakesThatManySteps) {
    // n = floor(length / (v * dt)) steps, a quotient within rounding of a whole number being that
    // number; the tool then goes at most v * (n + 1) / n. Each line starts at the tool of the
    // reference and runs diagonally, so that its length carries the rounding of the coordinates.
    struct Case {
        const char* model;
        std::vector<double> reference;
        double length;
        double velocity;
        std::size_t steps;
    };
    const std::vector<double> ur {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};
    const std::vector<double> gp {0.2, 0.3, -0.2, 0.0, -0.9, 0.1};
    const std::vector<Case> cases {
        // 2 ms: 0.026 / 1 / 0.002 is 13 periods.
        {"universal_ur10e", ur, 0.026, 1.0, 13},
        {"universal_ur10e", ur, 0.026 - 1e-7, 1.0, 12},
        {"universal_ur10e", ur, 0.026 + 1e-7, 1.0, 13},
        {"universal_ur10e", ur, 0.1, 0.5, 100},
        // 25 ms: 0.3 / 0.25 / 0.025 is 48 periods, 47.99999999999999 in floating point.
        {"yaskawa_gp12", gp, 0.3, 0.25, 48},
        {"yaskawa_gp12", gp, 0.3 - 1e-6, 0.25, 47},
        {"yaskawa_gp12", gp, 0.3 + 1e-6, 0.25, 48},
        {"yaskawa_gp12", gp, 0.15, 0.2, 30},
        // Shorter than two periods: one step of the whole length, 1.8 times the speed asked for.
        {"yaskawa_gp12", gp, 0.045, 1.0, 1},
    };
    test::TemporaryHome home {"orvalt-path-following-test"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ", " + std::to_string(c.length) + " m at " + std::to_string(c.velocity));
        auto arm = RobotArm::from_model(c.model);
        auto planner = std::make_shared<Planner>(std::make_shared<Environment>(arm));
        const Frame from = arm->calculate_tcp(c.reference);
        const Eigen::Vector3d direction = Eigen::Vector3d(1.0, -2.0, 1.5).normalized();
        Frame to = from;
        to.translation() += c.length * direction;
        PathFollowingMotion motion("follow", arm, Path(std::make_shared<LinearPath>(from, to)), c.velocity);
        motion.reference_config = c.reference;
        const auto result = planner->plan(motion);
        ASSERT_TRUE(result) << result.error().description;
        EXPECT_EQ(result->positions.size(), c.steps + 1);
        const double dt = planner->delta_time;
        EXPECT_DOUBLE_EQ(result->duration, static_cast<double>(c.steps) * dt);
        EXPECT_LT(arm->calculate_tcp(result->positions.back()).translational_distance(to), 1e-9);
        // No step is shorter than v * dt, and none as long as v * dt * (n + 1) / n.
        const double step = arm->calculate_tcp(result->positions[1]).translational_distance(from);
        EXPECT_GE(step, c.velocity * dt * (1 - 1e-9));
        EXPECT_LT(step, c.velocity * dt * static_cast<double>(c.steps + 1) / static_cast<double>(c.steps));
    }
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

namespace {

//! Where the tracking of a motion without a reference_config starts: all joints 0, or the middle of
//! the limits for an arm whose limits exclude 0.
std::vector<double> default_tracking_reference(const RobotArm& arm) {
    for (std::size_t i = 0; i < arm.min_position.size(); ++i) {
        if (arm.min_position[i] > 0.0 || arm.max_position[i] < 0.0) {
            return arm.default_reference();
        }
    }
    return std::vector<double>(arm.degrees_of_freedom, 0.0);
}

//! The smallest singular value of the arm's Jacobian at q: how far q is from a singular position.
double dexterity(RobotArm& arm, const std::vector<double>& q) {
    arm.forward_position(q.data());
    return Eigen::JacobiSVD<Eigen::MatrixXd>(Eigen::MatrixXd(arm.calculate_jacobian())).singularValues().minCoeff();
}

bool clear_of_stops(const RobotArm& arm, const std::vector<double>& q) {
    for (std::size_t i = 0; i < q.size(); ++i) {
        const double margin = (arm.max_position[i] - arm.min_position[i]) * 0.1;
        if (q[i] < arm.min_position[i] + margin || q[i] > arm.max_position[i] - margin) {
            return false;
        }
    }
    return true;
}

//! 3 cm horizontally towards the arm's base from the pose: inwards, away from the edge of its reach.
Frame inwards_end(const Frame& from) {
    const Eigen::Vector3d inwards =
        -Eigen::Vector3d(from.translation().x(), from.translation().y(), 0.0).normalized() * 0.03;
    return Frame::from_translation(inwards.x(), inwards.y(), 0.0) * from;
}

//! Whether the tracking step finds a joint position for the pose from the reference that is free,
//! away from singular positions and clear of the stops; it is then stored in `position`.
bool reaches_well(Environment& environment, const std::shared_ptr<RobotArm>& arm, const Frame& pose,
                  const std::vector<double>& reference, std::vector<double>& position) {
    const std::vector<double> rest(6, 0.0);
    std::vector<double> velocity, acceleration;
    return motion::track_cartesian_path(arm, pose.to_euler(), rest, rest, reference, position, velocity, acceleration,
                                        Frame::Identity()) &&
           !environment.check_collision(arm, position) && dexterity(*arm, position) > 0.05 &&
           clear_of_stops(*arm, position);
}

//! The tool poses of seeded positions whose short inward path the default reference reaches: the
//! tracking step started there reaches the path's start well, and from that the path's end.
std::vector<Frame> reachable_free_poses(Environment& environment, const std::shared_ptr<RobotArm>& arm,
                                        std::size_t count) {
    std::mt19937 rng(5);
    const auto reference = default_tracking_reference(*arm);
    std::vector<Frame> poses;
    for (int candidate = 0; candidate < 100 && poses.size() < count; ++candidate) {
        std::vector<double> q(arm->degrees_of_freedom);
        for (std::size_t i = 0; i < q.size(); ++i) {
            q[i] = std::uniform_real_distribution<double>(arm->min_position[i], arm->max_position[i])(rng);
        }
        const Frame pose = arm->calculate_tcp(q);
        std::vector<double> first(q.size()), last(q.size());
        if (reaches_well(environment, arm, pose, reference, first) &&
            reaches_well(environment, arm, inwards_end(pose), first, last)) {
            poses.push_back(pose);
        }
    }
    return poses;
}

}  // namespace

TEST(PathFollowing, EveryCatalogueArmFollowsAShortPathWithoutAReference) {
    // The Panda's limits exclude 0 in its fourth and sixth joints: tracking from the zeros that the
    // motion assumes without a reference_config reached few of its poses.
    constexpr std::size_t poses_per_arm = 5;
    std::size_t arms_planned = 0;
    for (const auto& id : robots::arm_model_ids()) {
        SCOPED_TRACE(id);
        test::TemporaryHome home {"orvalt-path-following-catalogue"};
        auto arm = RobotArm::from_model(id);
        arm->name = "arm";
        auto environment = std::make_shared<Environment>(arm);
        auto planner = std::make_shared<Planner>(environment);
        // An arm is skipped when the tracking step itself, from the default reference, reaches
        // none of the candidate paths well: they are then out of what the motion can do without
        // a reference, whatever the planner does around that step.
        const auto poses = reachable_free_poses(*environment, arm, poses_per_arm);
        for (const Frame& from : poses) {
            const Frame to = inwards_end(from);
            const PathFollowingMotion motion("follow", arm, Path(std::make_shared<LinearPath>(from, to)), 0.05);
            const auto result = planner->plan(motion);
            ASSERT_TRUE(result) << result.error().description << " from " << join(from.to_euler(), 4);
            EXPECT_LT((arm->calculate_tcp(result->positions.back()).translation() - to.translation()).norm(), 1e-6);
        }
        if (!poses.empty()) {
            ++arms_planned;
        }
        if (id == "franka_panda") {
            EXPECT_EQ(poses.size(), poses_per_arm);
        }
    }
    EXPECT_GE(arms_planned, robots::arm_model_ids().size() - 3);
}

TEST(PathFollowing, AnUnreachableFirstPoseIsRefusedNamingTheReference) {
    test::TemporaryHome home {"orvalt-path-following-first-pose"};
    auto arm = std::make_shared<robots::FrankaPanda>();
    auto environment = std::make_shared<Environment>(arm);
    auto planner = std::make_shared<Planner>(environment);
    const std::string refusal = PlanningError::JointLimitsExceeded.description +
                                " The first pose of the path has no joint position that the tracking finds from ";
    const std::string advice = "; give the motion a reference_config near a joint position that reaches the pose.";
    struct Case {
        bool soft_failure;
        std::optional<std::vector<double>> reference;
        std::string from;
    };
    const std::vector<Case> cases {
        {true, std::nullopt, "[0, 0, 0, -1.571, 0, 1.867, 0], where it starts without a reference_config"},
        {false, std::nullopt, "[0, 0, 0, -1.571, 0, 1.867, 0], where it starts without a reference_config"},
        {true, std::vector<double> {0.0, -0.5, 0.0, -2.0, 0.0, 1.6, 0.0},
         "the reference_config [0, -0.5, 0, -2, 0, 1.6, 0]"},
    };
    // Three metres out: beyond the arm's reach from any reference.
    const Frame far = Frame::from_translation(3.0, 0.0, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        PathFollowingMotion motion(
            "follow", arm, Path(std::make_shared<LinearPath>(far, far * Frame::from_translation(0.05, 0, 0))), 0.05);
        motion.soft_failure = c.soft_failure;
        motion.reference_config = c.reference;
        const auto refused = planner->plan(motion);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, PlanningError::JointLimitsExceeded.code);
        EXPECT_EQ(refused.error().description, refusal + c.from + advice);
    }
}
