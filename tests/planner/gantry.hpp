#pragma once

// A robot of two prismatic axes whose geometry is known by hand, for planner tests that need a
// search in the plane.

#include <memory>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/robots/custom_robot.hpp>

namespace orvalt::test {

//! The test robots' limits for every degree of freedom: positions within ±3, velocity 1,
//! acceleration 2, jerk 5, at full speed.
inline void set_test_limits(robots::CustomRobot& robot) {
    const std::size_t dofs = robot.degrees_of_freedom;
    robot.min_position.assign(dofs, -3.0);
    robot.max_position.assign(dofs, 3.0);
    robot.nominal_max_velocity.assign(dofs, 1.0);
    robot.nominal_max_acceleration.assign(dofs, 2.0);
    robot.nominal_max_jerk.assign(dofs, 5.0);
    robot.set_speed(1.0);
}

//! Two prismatic axes, x then y, carrying a small sphere.
inline std::shared_ptr<robots::CustomRobot> make_gantry(float radius = 0.05f) {
    auto robot = std::make_shared<robots::CustomRobot>(2);
    robot->joint_axes = {{1, 0, 0}, {0, 1, 0}};
    robot->joint_types = {robots::CustomRobot::JointType::Prismatic, robots::CustomRobot::JointType::Prismatic};
    set_test_limits(*robot);
    robot->link_obstacles[0] = Obstacle("no base", ConvexVector {});
    robot->link_obstacles[1] = Obstacle(Sphere(0.0f));
    robot->link_obstacles[2] = Obstacle(Sphere(radius));
    for (auto& obstacle : robot->link_obstacles) {
        obstacle.robot = robot.get();
    }
    robot->name = "gantry";
    return robot;
}

}  // namespace orvalt::test
