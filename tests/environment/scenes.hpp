#pragma once

// Small robots and trajectories whose geometry is known by hand, for the collision tests.

#include <array>
#include <memory>
#include <vector>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/robots/custom_robot.hpp>

namespace orvalt::test {

using robots::CustomRobot;

//! A robot of one prismatic joint along the axis, placed at the offset; link 1 carries the
//! obstacle, centred on the joint position.
inline std::shared_ptr<CustomRobot> make_slider(const Obstacle& link, std::array<double, 3> axis = {1, 0, 0},
                                                const Frame& offset = Frame::Identity()) {
    auto robot = std::make_shared<CustomRobot>(1);
    robot->link_translations[0] = offset;
    robot->joint_axes[0] = axis;
    robot->joint_types[0] = CustomRobot::JointType::Prismatic;
    robot->min_position = {-10.0};
    robot->max_position = {10.0};
    robot->nominal_max_velocity = {1.0};
    robot->nominal_max_acceleration = {1.0};
    robot->nominal_max_jerk = {1.0};
    robot->set_speed(1.0);
    robot->link_obstacles[0] = Obstacle("no base", ConvexVector {});
    robot->link_obstacles[1] = link;
    for (auto& obstacle : robot->link_obstacles) {
        obstacle.robot = robot.get();
    }
    return robot;
}

//! A chain of fixed-length revolute joints about z, all links at the base while q = 0, each link
//! carrying its obstacle.
inline std::shared_ptr<CustomRobot> make_stack(const std::vector<Obstacle>& links) {
    const std::size_t n = links.size();
    auto robot = std::make_shared<CustomRobot>(n);
    for (std::size_t i = 0; i < n; ++i) {
        robot->joint_axes[i] = {0, 0, 1};
        robot->link_obstacles[i + 1] = links[i];
        robot->link_obstacles[i + 1].robot = robot.get();
    }
    robot->link_obstacles[0] = Obstacle("no base", ConvexVector {});
    robot->min_position.assign(n, -3.0);
    robot->max_position.assign(n, 3.0);
    robot->nominal_max_velocity.assign(n, 1.0);
    robot->nominal_max_acceleration.assign(n, 1.0);
    robot->nominal_max_jerk.assign(n, 1.0);
    robot->set_speed(1.0);
    return robot;
}

//! A one-joint trajectory of the generator's form from x0 to x1 at constant speed.
inline mirvek::Trajectory line_trajectory(double x0, double x1, double duration) {
    mirvek::Trajectory trajectory(1, 0);
    trajectory.duration = duration;
    trajectory.cumulative_times[0] = duration;
    auto& profile = trajectory.profiles[0][0];
    const double speed = duration > 0.0 ? (x1 - x0) / duration : 0.0;
    profile.t = {duration, 0, 0, 0, 0, 0, 0};
    profile.t_sum.fill(duration);
    profile.j.fill(0.0);
    profile.a.fill(0.0);
    profile.v.fill(speed);
    profile.p.fill(x1);
    profile.p[0] = x0;
    return trajectory;
}

//! An axis-aligned cube of the given side as a convex mesh.
inline Convex cube_mesh(double side) {
    Convex mesh;
    const double h = side / 2;
    for (int i = 0; i < 8; ++i) {
        mesh.vertices.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h});
    }
    mesh.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                      {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return mesh;
}

}  // namespace orvalt::test
