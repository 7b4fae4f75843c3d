// The pillar scene of the planner's tests planned in C++, for the Python tests and benchmark to
// compare against the same plan made from Python.
//
//   plan_reference json <seed> <max_optimization_steps>   prints the planned trajectory as JSON
//   plan_reference time <plans>                           prints the milliseconds of each plan of
//                                                         the nominal pair, seeded 0, 1, ...

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>

#include "../planner/planning_scenes.hpp"

using namespace orvalt;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto scene = test::make_pillar_scene();
    Planner planner(scene.environment);
    const Motion motion("pillar", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    if (mode == "json" && argc == 4) {
        planner.set_seed(static_cast<std::uint32_t>(std::stoul(argv[2])));
        planner.max_optimization_steps = std::stoull(argv[3]);
        const auto trajectory = planner.plan(motion);
        if (!trajectory) {
            std::cerr << trajectory.error().description << '\n';
            return 1;
        }
        std::cout << trajectory->to_json() << '\n';
        return 0;
    }
    if (mode == "time" && argc == 3) {
        const unsigned long plans = std::stoul(argv[2]);
        for (unsigned long k = 0; k < plans; ++k) {
            planner.set_seed(static_cast<std::uint32_t>(k));
            const auto begin = std::chrono::steady_clock::now();
            const auto trajectory = planner.plan(motion);
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
            std::printf("%.6f %d\n", elapsed.count(), trajectory ? 1 : 0);
        }
        return 0;
    }
    std::cerr << "usage: plan_reference json <seed> <max_optimization_steps> | time <plans>\n";
    return 2;
}
