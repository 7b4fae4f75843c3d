#pragma once

// A ball that slides in the plane z = 0 on two prismatic joints (x, then y), and walls of boxes
// for it to find its way around. Small enough for searches of a few thousand steps.

#include <cmath>
#include <memory>
#include <vector>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/sampling/rrt_star.hpp>

namespace orvalt::test {

//! The Euclidean distance between two sampled states.
inline float length(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < a.size(); ++k) {
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    }
    return std::sqrt(sum);
}

constexpr float ball_radius = 0.1f;

//! The first link stays 5 m below the plane so that only the ball can touch the walls.
inline std::shared_ptr<robots::CustomRobot> make_planar_ball(double limit = 5.0) {
    auto robot = std::make_shared<robots::CustomRobot>(2);
    robot->joint_types = {robots::CustomRobot::JointType::Prismatic, robots::CustomRobot::JointType::Prismatic};
    robot->joint_axes = {{{1, 0, 0}}, {{0, 1, 0}}};
    robot->link_translations[0] = Frame::from_translation(0, 0, -5);
    robot->link_translations[1] = Frame::from_translation(0, 0, 5);
    robot->min_position.assign(2, -limit);
    robot->max_position.assign(2, limit);
    robot->nominal_max_velocity.assign(2, 1.0);
    robot->nominal_max_acceleration.assign(2, 1.0);
    robot->nominal_max_jerk.assign(2, 1.0);
    robot->set_speed(1.0);
    robot->link_obstacles[0] = Obstacle("no base", ConvexVector {});
    robot->link_obstacles[1] = Obstacle(Sphere(0.0f));
    robot->link_obstacles[2] = Obstacle(Sphere(ball_radius));
    for (auto& obstacle : robot->link_obstacles) {
        obstacle.robot = robot.get();
    }
    return robot;
}

//! An upright box with its footprint from (x0, y0) to (x1, y1), 2 m high, centred on the plane.
inline std::shared_ptr<Obstacle> wall(double x0, double y0, double x1, double y1) {
    return std::make_shared<Obstacle>(Box(float(x1 - x0), float(y1 - y0), 2.0f),
                                      Frame::from_translation((x0 + x1) / 2, (y0 + y1) / 2, 0));
}

//! The ball's collision world with the given walls.
struct PlanarScene {
    std::shared_ptr<robots::CustomRobot> robot;
    std::shared_ptr<Collision> collision = std::make_shared<Collision>();
    std::vector<std::shared_ptr<Obstacle>> walls;
    sampling_based::CollisionAdapter adapter;

    explicit PlanarScene(std::vector<std::shared_ptr<Obstacle>> walls_, double limit = 5.0)
        : robot(make_planar_ball(limit)), walls(std::move(walls_)) {
        collision->update_robot(robot);
        for (const auto& w : walls) {
            collision->add_obstacle(w);
        }
        adapter = {collision, robot};
    }

    //! A search over the robot's limits with a fixed seed and bounded budgets.
    sampling_based::RRTStar search(std::uint32_t seed, std::size_t max_steps = 4000,
                                   std::size_t optimization_steps = 200) {
        return sampling_based::RRTStar {
            .dofs = 2,
            .collision_adapter = &adapter,
            .sampler = sampling_based::Sampler(robot->get_min_position(), robot->get_max_position(), seed),
            .eps_steering = 1.0f,
            .eps_collision = 0.05f,
            .max_steps = max_steps,
            .optimization_steps = optimization_steps,
        };
    }
};

//! A wall across x = 0 with one gap, for y from 1.5 to 2.5: the narrow passage between
//! start (-3, 0) and goal (3, 0).
inline PlanarScene narrow_passage() { return PlanarScene({wall(-0.2, -5.0, 0.2, 1.5), wall(-0.2, 2.5, 0.2, 5.0)}); }

}  // namespace orvalt::test
