// A UR10e on a table with a pillar in the way: plans a collision-free, jerk-limited motion around
// it and prints how long the motion takes.

#include <exception>
#include <iostream>
#include <memory>
#include <vector>

#include <orvalt/orvalt.hpp>

int main() {
    try {
        auto robot = std::make_shared<orvalt::robots::UniversalUR10e>();
        auto environment = std::make_shared<orvalt::Environment>(robot, 0.01f);  // 1 cm safety margin
        environment->add_obstacle(
            orvalt::Obstacle("pillar", orvalt::Cylinder {0.12f, 2.0f}, orvalt::Frame::from_translation(0.8, 0.0, 1.0)));

        orvalt::Planner planner(environment);
        planner.set_seed(42);  // the same seed plans the same motion
        const std::vector<double> start {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
        const std::vector<double> goal {0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
        const auto trajectory = planner.plan(start, goal);
        if (!trajectory) {
            std::cerr << "no motion: " << trajectory.error().description << '\n';
            return 1;
        }
        std::cout << "motion around the pillar: " << trajectory->duration << " s through "
                  << planner.last_intermediate_positions.size() << " intermediate position(s), "
                  << trajectory->times.size() << " samples\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
