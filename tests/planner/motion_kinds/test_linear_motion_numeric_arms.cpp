// Linear motions of seven-axis arms whose inverse kinematics is numeric and whose control period
// is a millisecond, where the joints are differentiated at the size of each solution's own error.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_limits.hpp"
#include "temporary_home.hpp"

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/robot.hpp>

using namespace orvalt;

// Plans a short line along the tool's own z axis for four arm models and two start positions, one
// bent clearly and one close to stretched values. Every combination gets a new arm and planner, so
// no result depends on the one before. The samples are then turned back into tool poses and
// measured for distance from the line, turning and backward steps, and finally the joints are
// checked against their limits.
TEST(LinearMotionNumericArms, RizonLinesFollowTheLineWithinTheLimits) {
    test::TemporaryHome home {"orvalt-linear-rizon-test"};
    const struct {
        std::vector<double> start;
        double length;
    } lines[] {
        {{0.0, 0.5, 0.0, 1.5, 0.0, 1.0, 0.0}, 0.05},
        {{0.3, -0.4, 0.5, -0.3, 0.4, 0.2, -0.3}, 0.01},
    };
    for (const std::string id : {"flexiv_rizon4", "flexiv_rizon4s", "flexiv_rizon10", "flexiv_rizon10s"}) {
        for (const auto& line : lines) {
            SCOPED_TRACE(id + ", " + std::to_string(line.length) + " m");
            const auto arm = RobotArm::from_model(id);
            auto planner = std::make_shared<Planner>(std::make_shared<Environment>(arm));
            // The 1 ms period is a precondition of this test, so a model with another period stops
            // it here instead of passing under easier conditions.
            ASSERT_EQ(planner->delta_time, 0.001);
            const Frame from = arm->calculate_tcp(line.start);
            const Frame to = from * Frame::from_translation(0.0, 0.0, line.length);
            const auto result = planner->plan(LinearMotion(arm, Waypoint(line.start), CartesianWaypoint(to)));
            ASSERT_TRUE(result) << result.error().description;

            EXPECT_EQ(result->positions.front(), line.start);
            const Frame end = arm->calculate_tcp(result->positions.back());
            EXPECT_LT(end.translational_distance(to), 1e-6);
            EXPECT_LT(end.angular_distance(to), 1e-6);
            // The third column of the rotation is the tool's z axis in base coordinates, the
            // direction in which the goal was shifted. It already has length 1.
            const Eigen::Vector3d direction = from.linear().col(2);
            // Starting at -1.0 puts the furthest point behind the first sample, whose distance
            // along the line is 0, so that sample cannot count as a step back.
            double off_line = 0.0, turned = 0.0, along = -1.0, back = 0.0;
            for (const auto& q : result->positions) {
                const Frame tcp = arm->calculate_tcp(q);
                const Eigen::Vector3d offset = tcp.translation() - from.translation();
                const double s = offset.dot(direction);
                off_line = std::max(off_line, (offset - s * direction).norm());
                turned = std::max(turned, tcp.angular_distance(from));
                // The loss is measured against the furthest point so far, not the previous sample,
                // so a slow drift adds up. After 0.010 m, a sample at 0.008 m gives 0.002 m.
                back = std::max(back, along - s);
                along = std::max(along, s);
            }
            EXPECT_LT(off_line, 1e-6);
            EXPECT_LT(turned, 1e-6);
            EXPECT_LT(back, 1e-9);
            const auto limits = orvalt::testing::measure_sample_limits(*result, *arm);
            EXPECT_TRUE(limits.keeps_limits()) << limits.first_breach;
        }
    }
}
