// States that no motion within the limits can leave or reach: the check refuses exactly those from
// which the trajectory generator times no move at all, and the plan ends on them at once.

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../../planner/joint_value_checks.hpp"
#include "../../planner/trajectory_checks.hpp"

namespace orvalt {
namespace {

//! Whether the generator times the move from one state to the other, within the robot's limits.
bool timed(const Robot& robot, const Waypoint& from, const Waypoint& to) {
    const std::size_t dofs = robot.get_degrees_of_freedom();
    mirvek::InputParameter input(dofs);
    input.current_position = from.position;
    input.current_velocity = from.velocity;
    input.current_acceleration = from.acceleration;
    input.target_position = to.position;
    input.target_velocity = to.velocity;
    input.target_acceleration = to.acceleration;
    input.max_velocity = robot.get_max_velocity();
    input.max_acceleration = robot.get_max_acceleration();
    input.max_jerk = robot.get_max_jerk();
    input.synchronization = mirvek::Synchronization::Phase;
    detail::keep_within_position_limits(input, robot);
    mirvek::Mirvek generator(dofs, 0.01);
    mirvek::Trajectory profile(dofs);
    return static_cast<int>(generator.calculate(input, profile)) >= 0;
}

// The last joint of a UR10e near either of its limits, moving and accelerating either way within
// its limits (the goal also beyond them); the other joints at rest. A start is refused exactly when
// no move from it to a position at rest can be timed, a goal exactly when no move to it from one.
TEST(JointValueChecks, AStateIsRefusedExactlyWhenNoMoveLeavesOrReachesItWithinTheLimits) {
    const robots::UniversalUR10e arm;
    const std::size_t last = 5;
    const double min = arm.get_min_position()[last];
    const double max = arm.get_max_position()[last];
    const double v_max = arm.get_max_velocity()[last];
    const double a_max = arm.get_max_acceleration()[last];
    const std::vector<double> rest(6, 0.0);
    const std::vector<double> q {0.3, -1.2, 1.2, -1.5, -1.5, 0.0};
    std::mt19937 random(77);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int refused_starts = 0, refused_goals = 0;
    for (int k = 0; k < 400; ++k) {
        Waypoint state(q, rest, rest);
        const double near = k % 2 == 0 ? max : min;
        state.position[last] = near - std::copysign(0.8 * std::abs(unit(random)), near);
        state.velocity[last] = v_max * unit(random);
        state.acceleration[last] = a_max * unit(random);
        SCOPED_TRACE("position " + std::to_string(state.position[last]) + ", velocity " +
                     std::to_string(state.velocity[last]) + ", acceleration " +
                     std::to_string(state.acceleration[last]));
        Waypoint goal = state;
        if (k % 5 == 0) {
            goal.velocity[last] *= 1.2;  // beyond the limit, or near it at an acceleration that raises it
            goal.acceleration[last] *= k % 3 == 0 ? 1.3 : 1.0;
        }
        bool left = false, reached = false;
        for (const double other_end : {min + 0.1, 0.0, max - 0.1}) {
            Waypoint at_rest(q, rest, rest);
            at_rest.position[last] = other_end;
            left = left || timed(arm, state, at_rest);
            reached = reached || timed(arm, at_rest, goal);
        }
        EXPECT_EQ(detail::start_cannot_be_left(state, arm).has_value(), !left);
        EXPECT_EQ(detail::goal_cannot_be_reached(goal, arm).has_value(), !reached);
        refused_starts += detail::start_cannot_be_left(state, arm).has_value();
        refused_goals += detail::goal_cannot_be_reached(goal, arm).has_value();
    }
    // Both verdicts occur often enough to tell.
    EXPECT_GT(refused_starts, 40);
    EXPECT_GT(refused_goals, 40);
}

}  // namespace
}  // namespace orvalt
