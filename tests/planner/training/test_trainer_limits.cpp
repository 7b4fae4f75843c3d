// The trainer scores no motion that leaves the joints' limits, and refuses, before it sets aside
// any memory, a number of waypoints it could never hold.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/training/trainer.hpp>

#include "../../sampling/planar_scene.hpp"

namespace orvalt {
namespace {

using Joints = std::vector<double>;

// The ball slides within ±5 m on both axes, from (0, 0) to (3, 4).
TEST(TrainerLimits, AMotionThroughAPositionBeyondTheLimitsIsNotValid) {
    const std::shared_ptr<Robot> robot = test::make_planar_ball();
    const auto environment = std::make_shared<Environment>(robot);
    const Motion motion {"slide", robot, Joints {0.0, 0.0}, Joints {3.0, 4.0}};
    Trainer trainer(environment, motion, 1);
    const Waypoint start(Joints {0.0, 0.0}), goal(Joints {3.0, 4.0});
    for (const Joints& beyond : {Joints {6.0, 2.0}, Joints {1.0, -5.5}}) {
        SCOPED_TRACE(std::to_string(beyond[0]) + ", " + std::to_string(beyond[1]));
        EXPECT_FALSE(trainer.calculate_motion_with_waypoints(start, goal, {beyond}).is_valid);
    }
    EXPECT_TRUE(trainer.calculate_motion_with_waypoints(start, goal, {Joints {1.0, 2.0}}).is_valid);
}

TEST(TrainerLimits, MoreWaypointsThanSupportedAreRefusedByNumber) {
    const std::shared_ptr<Robot> robot = test::make_planar_ball();
    const auto environment = std::make_shared<Environment>(robot);
    const Motion motion {"slide", robot, Joints {0.0, 0.0}, Joints {3.0, 4.0}};
    try {
        Trainer(environment, motion, 1'000'000'000);
        ADD_FAILURE() << "a trainer for 10^9 waypoints was built";
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "training");
        EXPECT_EQ(error.message,
                  "The trainer's maximum number of waypoints 1000000000 is more than the 1024 supported.");
    }
    EXPECT_NO_THROW(Trainer(environment, motion, Trainer::max_supported_waypoints));
    EXPECT_THROW(Trainer(environment, motion, Trainer::max_supported_waypoints + 1), OrvaltError);
}

}  // namespace
}  // namespace orvalt
