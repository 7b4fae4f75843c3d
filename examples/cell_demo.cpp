// A robot cell end to end: a UR10e on a table beside a mesh part and a pillar; a pick motion to
// a Cartesian goal, reached by a straight approach along the tool axis, planned around the
// obstacles as one jerk-limited trajectory sampled at the robot's control period; every sample
// checked for collisions independently, and the trajectory written as JSON.
//
//   cell_demo [mesh file] [trajectory.json]   (default: cell_demo.json in the current folder)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

int main(int argc, char** argv) {
    const std::filesystem::path mesh = argc > 1 ? argv[1] : ORVALT_EXAMPLE_DATA "/bracket.stl";
    const std::filesystem::path output = std::filesystem::absolute(argc > 2 ? argv[2] : "cell_demo.json");
    try {
        auto robot = std::make_shared<robots::UniversalUR10e>();
        auto environment = std::make_shared<Environment>(robot, 0.01f);
        environment->add_obstacle(
            Obstacle("table", Box {1.6f, 1.2f, 0.04f}, Frame::from_translation(0.4, 0.0, -0.03), "8b5a2b"));
        const auto parts = Convex::load_from_file(mesh, std::nullopt);
        const Frame part_origin = Frame::from_euler(0.75, -0.45, 0.0, 0.0, 0.0, 0.4);
        environment->add_obstacle(parts.size() == 1 ? Obstacle(parts.front(), part_origin, "3b82f6")
                                                    : Obstacle(parts, part_origin, "3b82f6"));
        environment->add_obstacle(Obstacle("pillar", Cylinder {0.12f, 2.0f}, Frame::from_translation(0.8, 0.0, 1.0)));
        Planner planner(environment);
        planner.set_seed(42);
        std::cout << "robot: " << robot->name << " (" << robot->model << "), " << robot->get_degrees_of_freedom()
                  << " joints, control period " << planner.delta_time * 1000 << " ms\n";
        std::cout << "scene: " << environment->get_obstacles().size() << " obstacles, safety margin 0.01 m\n";

        // From the pillar's right to the tool above the table on its left, pointing down: the arm
        // must swing around the pillar, and the last 10 cm run straight down the tool axis.
        const std::vector<double> start {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
        const Frame goal_pose = Frame::from_euler(0.55, 0.6, 0.35, M_PI, 0.0, 0.3);
        Motion motion("pick", robot, Waypoint(start), CartesianWaypoint(goal_pose));
        motion.linear_approach = LinearSection {Frame::from_translation(0.0, 0.0, -0.1)};

        const auto trajectory = planner.plan(motion);
        if (!trajectory) {
            std::cerr << "No motion: " << trajectory.error().description << "\n";
            return 1;
        }
        std::cout << "planned in " << planner.last_calculation_duration << " ms through "
                  << planner.last_intermediate_positions.size() << " intermediate positions\n";

        // Every sample, and every millisecond between them, checked again on its own.
        std::size_t colliding = 0;
        std::vector<double> q;
        for (double t = 0.0; t <= trajectory->duration; t += 0.001) {
            trajectory->at_time(t, q);
            colliding += environment->check_collision(robot, q) ? 1 : 0;
        }
        std::vector<double> peak_speed(robot->get_degrees_of_freedom(), 0.0);
        for (const auto& v : trajectory->velocities) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                peak_speed[i] = std::max(peak_speed[i], std::abs(v[i]));
            }
        }
        const auto reached = robot->calculate_tcp(trajectory->positions.back());
        std::cout << "motion: " << trajectory->duration << " s, " << trajectory->times.size() << " samples, "
                  << colliding << " of the 1 ms checks in collision; peak joint speeds [" << join(peak_speed, 3)
                  << "] rad/s (limits [" << join(robot->get_max_velocity(), 3) << "]); final tool error "
                  << reached.translational_distance(goal_pose) * 1000 << " mm\n";

        trajectory->to_json_file(output);
        std::cout << "trajectory written to " << output.string() << "\n";
        return colliding == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
