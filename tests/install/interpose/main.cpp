// Plans a motion, which moves trajectories inside the library, then moves one itself; prints how
// many of the moves went through the program's definition (counting_move.cpp).

#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include <orvalt/orvalt.hpp>

extern long trajectory_moves;

int main() {
    auto robot = std::make_shared<orvalt::robots::UniversalUR10e>();
    auto environment = std::make_shared<orvalt::Environment>(robot, 0.01f);
    environment->add_obstacle(
        orvalt::Obstacle("pillar", orvalt::Cylinder {0.12f, 2.0f}, orvalt::Frame::from_translation(0.8, 0.0, 1.0)));
    orvalt::Planner planner(environment);
    planner.set_seed(42);
    auto trajectory =
        planner.plan(std::vector {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0}, std::vector {0.9, -1.2, 1.5, -1.9, -1.57, 0.0});
    if (!trajectory) {
        std::cerr << "no motion: " << trajectory.error().description << '\n';
        return 1;
    }
    const long while_planning = trajectory_moves;
    const orvalt::Trajectory moved = std::move(*trajectory);
    std::cout << "moves through the program while planning: " << while_planning
              << ", by the program: " << trajectory_moves - while_planning << " (" << moved.times.size()
              << " samples)\n";
    return 0;
}
