// The initial path of the planner's own tree search, as the path search receives it, and the
// safety margin the search raises while it runs.

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../../planner/point_to_point/plan_context.hpp"
#include "../../planner/point_to_point/stages.hpp"
#include "error_text.hpp"
#include "planning_scenes.hpp"
#include "temporary_home.hpp"

namespace orvalt::test {
namespace {

//! A ball on three prismatic joints, x, y and z, whose z is held still by equal limits.
std::shared_ptr<robots::CustomRobot> ball_at_height(double z) {
    using Joint = robots::CustomRobot::JointType;
    auto robot = std::make_shared<robots::CustomRobot>(3);
    robot->name = "ball";
    robot->joint_types = {Joint::Prismatic, Joint::Prismatic, Joint::Prismatic};
    robot->joint_axes = {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}};
    // The links before the ball stay 5 m below the walls.
    robot->link_translations[0] = Frame::from_translation(0, 0, -5);
    robot->link_translations[2] = Frame::from_translation(0, 0, 5);
    robot->min_position = {-5.0, -5.0, z};
    robot->max_position = {5.0, 5.0, z};
    robot->nominal_max_velocity.assign(3, 1.0);
    robot->nominal_max_acceleration.assign(3, 1.0);
    robot->nominal_max_jerk.assign(3, 1.0);
    robot->set_speed(1.0);
    robot->link_obstacles[0] = Obstacle("no base", ConvexVector {});
    robot->link_obstacles[1] = Obstacle(Sphere(0.0f));
    robot->link_obstacles[2] = Obstacle(Sphere(0.0f));
    robot->link_obstacles[3] = Obstacle(Sphere(0.1f));
    for (auto& obstacle : robot->link_obstacles) {
        obstacle.robot = robot.get();
    }
    return robot;
}

// No float lies at 0.1 or 0.7 (the nearest round up and down), so the tree search, which works
// in floats, holds the joint next to its limit; its path reaches the path search on the limit
// itself, where it can be timed.
TEST(InitialPath, TreeSearchKeepsAJointOnEqualLimitsThatNoFloatHolds) {
    TemporaryHome home("initial-path");
    for (const double z : {0.1, 0.7}) {
        SCOPED_TRACE(z);
        const std::shared_ptr<Robot> robot = ball_at_height(z);
        auto environment = std::make_shared<Environment>(robot);
        // A wall across x = 0 with a gap for y from 1.5 to 2.5.
        environment->add_obstacle(
            std::make_shared<Obstacle>(Box(0.4f, 6.5f, 2.0f), Frame::from_translation(0, -1.75, 0)));
        environment->add_obstacle(
            std::make_shared<Obstacle>(Box(0.4f, 2.5f, 2.0f), Frame::from_translation(0, 3.75, 0)));
        Planner planner(environment, 0.01);
        planner.set_seed(1);
        // Edges checked finely enough to see the wall.
        planner.pre_eps_collision = 0.05;
        planner.pre_eps_steering = 1.0;
        const Waypoint start(std::vector<double> {-3.0, 0.0, z}), goal(std::vector<double> {3.0, 0.0, z});
        const Motion motion("through the gap", robot, start, goal);
        const auto context =
            detail::resolve_request(planner, robot, motion, start, goal, std::chrono::steady_clock::now());
        ASSERT_TRUE(context);

        const auto path = detail::choose_initial_path(*context);
        ASSERT_TRUE(path);
        ASSERT_FALSE(path->positions.empty());
        bool through_gap = false;
        for (const auto& q : path->positions) {
            EXPECT_EQ(q[2], z);
            through_gap = through_gap || q[1] > 1.0;
        }
        EXPECT_TRUE(through_gap) << "the tree's path, not the straight one";
        const auto searched = detail::search_path(*context, *path, detail::Budget::for_plan(planner, context->t0));
        // Timed, the path ends the plan with a solution or is searched on.
        if (searched) {
            EXPECT_NE(searched->outcome, detail::Searched::Outcome::Untimed);
        } else {
            EXPECT_EQ(searched.error().record, detail::Ending::Record::Solution);
        }
    }
}

// The tree search raises the world's safety margin for as long as it runs and sets it back when
// it ends, from a destructor: setting it back must not be refused by a value written on an
// obstacle in the meantime, which would end the process.
//! A UR10e that, posed while the world's margin is raised, writes a margin no rebuild takes on
//! an obstacle, once.
struct MarginWritingArm : robots::UniversalUR10e {
    std::shared_ptr<Collision> world;
    std::shared_ptr<Obstacle> written;
    bool wrote {false};

    void forward_position(const double* q) override {
        if (!wrote && world && world->global_safety_margin > 0.0f) {
            written->safety_margin = std::numeric_limits<float>::quiet_NaN();
            wrote = true;
        }
        robots::UniversalUR10e::forward_position(q);
    }
};

TEST(MarginRestore, AValueWrittenDuringTheTreeSearchDoesNotStopTheRestore) {
    // The dense clutter, where the path search stays stuck and the tree search rescues it.
    const auto clutter = make_dense_clutter_scene();
    auto arm = std::make_shared<MarginWritingArm>();
    auto environment = std::make_shared<Environment>(arm);
    for (const auto& obstacle : clutter.environment->obstacles) {
        environment->add_obstacle(*obstacle);
    }
    auto written = environment->obstacles.back();
    arm->world = environment->collision;
    arm->written = written;

    Planner planner(environment);
    planner.set_seed(1);
    const std::string refused =
        "The safety margin nan of obstacle '" + written->name + "' is not a finite, non-negative distance.";
    for (const auto& pair : clutter.pairs(8)) {
        // Whatever the plan found with the margins it had, or a later raise of the margin refused
        // the value: the restore has run either way.
        const auto message = message_of([&] { (void)planner.plan(pair.start, pair.goal); }, "environment");
        if (arm->wrote) {
            EXPECT_TRUE(message == "no error" || message == refused) << message;
            break;
        }
    }
    ASSERT_TRUE(arm->wrote);  // a tree search raised the margin
    EXPECT_EQ(environment->safety_margin(), 0.0f);

    // The value written is refused by the next change, and the world plans once it is mended.
    EXPECT_EQ(message_of([&] { environment->update_robot(arm); }, "environment"), refused);
    written->safety_margin = 0.0f;
    arm->world.reset();
    const std::vector<double> q {0.0, -1.57, 0.0, -1.57, 0.0, 0.0};
    EXPECT_NO_THROW((void)planner.plan(q, q));
}

}  // namespace
}  // namespace orvalt::test
