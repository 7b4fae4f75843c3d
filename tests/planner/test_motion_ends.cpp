// A planned motion ends on its goal and never leaves the position limits, not by a rounding
// error: a chain of motions, each from the last one's end, never breaks at a limit.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random_joints.hpp"
#include "temporary_home.hpp"

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/low_level_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/kuka.hpp>

namespace orvalt {
namespace {

using Joints = std::vector<double>;

//! The first sample and joint outside the limits, exactly, as a start of the next motion is judged.
std::string first_outside(const Trajectory& trajectory, const Robot& robot) {
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    for (std::size_t i = 0; i < trajectory.positions.size(); ++i) {
        for (std::size_t j = 0; j < min.size(); ++j) {
            const double q = trajectory.positions[i][j];
            if (!(q >= min[j] && q <= max[j])) {
                return "sample " + std::to_string(i) + " joint " + std::to_string(j);
            }
        }
    }
    return "";
}

class MotionEnds : public ::testing::Test {
protected:
    test::TemporaryHome home {"orvalt-motion-ends-test"};
    std::shared_ptr<RobotArm> iiwa = std::make_shared<robots::KukaIiwa7>();
    std::shared_ptr<Environment> environment = std::make_shared<Environment>(iiwa);
};

// The inverse kinematics puts joint 5 exactly on its limit; the profile to it ended a rounding
// error beyond, where the next motion could not start.
TEST_F(MotionEnds, ACartesianGoalOnAJointLimitEndsOnItAndTheNextMotionStartsThere) {
    const Joints on_limit {-0.7162013246691393, 1.2572464976236561, 0.9572717954335096, 1.7188567427874069,
                           -2.0313292661446645, 2.0900000000000007, -0.8847770801689532};
    const Frame pose = iiwa->calculate_tcp(on_limit);
    const Motion carry("carry", iiwa, iiwa->default_position, CartesianWaypoint(pose, on_limit));
    Planner planner(environment);
    const auto carried = planner.plan(carry);
    ASSERT_TRUE(carried.has_value()) << carried.error().description;
    EXPECT_EQ(first_outside(*carried, *iiwa), "");
    const Joints end = carried->positions.back();
    EXPECT_EQ(end[5], iiwa->get_max_position()[5]);

    const Frame below = iiwa->calculate_tcp(end) * Frame::from_translation(0, 0, 0.05);
    const auto down = planner.plan(LinearMotion("down", iiwa, end, CartesianWaypoint(below)));
    ASSERT_TRUE(down.has_value()) << down.error().description;
    EXPECT_EQ(first_outside(*down, *iiwa), "");

    const auto chained = planner.plan(
        std::vector<AnyMotion> {carry, LinearMotion("down", iiwa, CartesianWaypoint(pose), CartesianWaypoint(below))});
    ASSERT_TRUE(chained.has_value()) << chained.error().description;
    for (const auto& trajectory : *chained) {
        EXPECT_EQ(first_outside(trajectory, *iiwa), "");
    }
}

// A goal on a joint's limit, reached by every kind that times a profile to it: the last sample is
// the goal, bit for bit, and no sample on the way passes the limit.
TEST_F(MotionEnds, EveryKindEndsExactlyOnAGoalOnALimitAndNeverPassesIt) {
    const auto min = iiwa->get_min_position();
    const auto max = iiwa->get_max_position();
    int planned = 0;
    for (std::size_t joint = 0; joint < 7; ++joint) {
        for (const bool upper : {false, true}) {
            Joints start = test::iiwa_centre;
            Joints goal = test::iiwa_centre;
            goal[joint] = upper ? max[joint] : min[joint];
            start[joint] = goal[joint] + (upper ? -0.7 : 0.7);
            Motion point_to_point("limit", iiwa, start, goal);
            Motion approach = point_to_point;
            approach.linear_approach =
                LinearSection {Frame::from_translation(0, 0, -0.03), 1.0, LinearSection::Approximation::Never, false};
            Motion cutoff = point_to_point;
            cutoff.cartesian_tcp_speed_cutoff = 0.1;
            LowLevelMotion low_level("limit", iiwa);
            low_level.start = Waypoint(start);
            low_level.goal = Waypoint(goal);
            const std::pair<std::string, AnyMotion> kinds[] = {{"point to point", point_to_point},
                                                               {"approach", approach},
                                                               {"cutoff", cutoff},
                                                               {"low level", low_level}};
            for (const auto& [kind, motion] : kinds) {
                SCOPED_TRACE(kind + ", joint " + std::to_string(joint) + (upper ? " upper" : " lower"));
                Planner planner(environment);
                planner.set_seed(3);
                const auto result = std::visit([&](const auto& m) { return planner.plan(m); }, motion);
                if (!result) {
                    continue;
                }
                ++planned;
                EXPECT_EQ(result->positions.back(), goal);
                EXPECT_EQ(first_outside(*result, *iiwa), "");
            }
        }
    }
    EXPECT_GE(planned, 40);
}

}  // namespace
}  // namespace orvalt
