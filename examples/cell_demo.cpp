// A robot cell end to end: a UR10e on a table beside a mesh part, a Cartesian goal solved by
// inverse kinematics, a jerk-limited motion from the start to that goal sampled at the robot's
// control period, and a collision check of every sample.
//
//   cell_demo [mesh file] [trajectory.json]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace {

using namespace orvalt;

std::vector<double> zeros(std::size_t n) {
    return std::vector<double>(n, 0.0);
}

// The jerk-limited motion from start to goal, at rest at both ends, sampled every delta_time.
std::optional<Trajectory> plan_direct(const RobotArm& robot, const std::vector<double>& start,
                                      const std::vector<double>& goal, double delta_time) {
    const std::size_t n = robot.get_degrees_of_freedom();
    mirvek::Mirvek generator {n, delta_time};
    mirvek::InputParameter input {n};
    input.current_position = start;
    input.current_velocity = input.current_acceleration = zeros(n);
    input.target_position = goal;
    input.target_velocity = input.target_acceleration = zeros(n);
    input.max_velocity = robot.get_max_velocity();
    input.max_acceleration = robot.get_max_acceleration();
    input.max_jerk = robot.get_max_jerk();
    input.min_position = robot.get_min_position();
    input.max_position = robot.get_max_position();
    input.duration_discretization = mirvek::DurationDiscretization::Discrete;

    mirvek::Trajectory profile {n};
    if (generator.calculate(input, profile) != mirvek::Result::Success) {
        return std::nullopt;
    }

    Trajectory trajectory {n};
    trajectory.duration = profile.duration;
    std::vector<double> p(n), v(n), a(n);
    const auto steps = static_cast<std::size_t>(std::ceil(profile.duration / delta_time - 1e-9));
    for (std::size_t k = 0; k <= steps; ++k) {
        const double t = std::min(static_cast<double>(k) * delta_time, profile.duration);
        if (!profile.at_time(t, p, v, a)) {
            p = goal, v = a = zeros(n);  // at the end: the target state
        }
        trajectory.times.push_back(t);
        trajectory.positions.push_back(p);
        trajectory.velocities.push_back(v);
        trajectory.accelerations.push_back(a);
    }
    return trajectory;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path mesh = argc > 1 ? argv[1] : ORVALT_EXAMPLE_DATA "/bracket.stl";
    const std::filesystem::path output =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "orvalt-cell-demo.json";
    try {
        auto robot = std::make_shared<robots::UniversalUR10e>();
        const double delta_time = 1.0 / robot->get_control_rate().value_or(100.0);
        std::cout << "robot: " << robot->name << " (" << robot->model << "), " << robot->get_degrees_of_freedom()
                  << " joints, control period " << delta_time * 1000 << " ms\n";

        Environment environment {robot, 0.01f};
        environment.add_obstacle(Obstacle("table", Box {1.6f, 1.2f, 0.04f}, Frame::from_translation(0.4, 0.0, -0.03),
                                          "8b5a2b"));
        const auto parts = Convex::load_from_file(mesh, std::nullopt);
        const Frame part_origin = Frame::from_euler(0.75, -0.45, 0.0, 0.0, 0.0, 0.4);
        environment.add_obstacle(parts.size() == 1 ? Obstacle(parts.front(), part_origin, "3b82f6")
                                                   : Obstacle(parts, part_origin, "3b82f6"));
        environment.add_obstacle(Obstacle("pillar", Cylinder {0.08f, 1.2f}, Frame::from_translation(-0.6, 0.6, 0.6)));
        std::cout << "scene: " << environment.get_obstacles().size() << " obstacles, safety margin 0.01 m\n";

        const std::vector<double> start {0.0, -1.6, 1.6, -1.6, -1.6, 0.0};
        if (environment.check_collision(robot, start)) {
            std::cerr << "The start position collides.\n";
            return 1;
        }

        // The tool 0.35 m above the table, pointing down, turned towards the part.
        const Frame goal_pose = Frame::from_euler(0.55, -0.35, 0.35, M_PI, 0.0, 0.3);
        const auto goal = robot->inverse_kinematics(goal_pose, start);
        if (!goal) {
            std::cerr << "The goal pose cannot be reached.\n";
            return 1;
        }
        std::cout << "goal joints: [" << join(*goal, 4) << "], "
                  << (environment.check_collision(robot, *goal) ? "in collision" : "collision-free") << "\n";

        const auto trajectory = plan_direct(*robot, start, *goal, delta_time);
        if (!trajectory) {
            std::cerr << "No jerk-limited motion to the goal.\n";
            return 1;
        }
        std::size_t colliding = 0;
        for (const auto& q : trajectory->positions) {
            colliding += environment.check_collision(robot, q) ? 1 : 0;
        }
        std::vector<double> peak_speed(robot->get_degrees_of_freedom(), 0.0);
        for (const auto& v : trajectory->velocities) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                peak_speed[i] = std::max(peak_speed[i], std::abs(v[i]));
            }
        }
        const auto reached = robot->calculate_tcp(trajectory->positions.back());
        std::cout << "motion: " << trajectory->duration << " s, " << trajectory->times.size() << " samples, "
                  << colliding << " in collision; peak joint speeds [" << join(peak_speed, 3)
                  << "] rad/s (limits ["
                  << join(robot->get_max_velocity(), 3) << "]); final tool error "
                  << reached.translational_distance(goal_pose) * 1000 << " mm\n";

        trajectory->to_json_file(output);
        std::cout << "trajectory written to " << output.string() << "\n";
        return colliding == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
