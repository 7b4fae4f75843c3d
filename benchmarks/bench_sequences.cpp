// A sequence of five motions of a 6-axis arm (UR10e, 500 Hz), a pick and place: to the pick
// approach pose (a Cartesian goal), straight down to the pick, straight up, across to the place
// approach pose (a Cartesian goal), straight down to the place. Reports the plan time of the whole
// sequence in free space, and with a small ball in the way of the solver's first wrist
// configuration at the pick, so that the search must backtrack over the pick approach's
// solutions. Counters: the summed duration of the five trajectories, in seconds.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

const std::vector<double> home {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};

struct Cell {
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;
    std::vector<AnyMotion> motions;

    explicit Cell(bool ball) {
        const auto directory = std::filesystem::temp_directory_path() / "orvalt-bench-sequences";
        std::filesystem::create_directories(directory);
        ::setenv("ORVALT_HOME_DIRECTORY", directory.c_str(), 1);
        arm->name = "arm";
        arm->position = home;
        environment = std::make_shared<Environment>(arm);
        if (ball) {
            environment->add_obstacle(Sphere(0.05f), Frame::from_translation(0.82, 0.19, 0.31));
        }
        planner = std::make_shared<Planner>(environment);

        const Frame above_pick = arm->calculate_tcp(home) * Frame::from_translation(0.1, 0.1, 0.0);
        const Frame pick = Frame::from_translation(0.0, 0.0, -0.3) * above_pick;
        const Frame above_place = Frame::from_translation(-0.4, 0.5, 0.0) * above_pick;
        const Frame place = Frame::from_translation(0.0, 0.0, -0.2) * above_place;
        const auto line = [this](const Frame& from, const Frame& to) {
            LinearMotion motion("line", arm, CartesianWaypoint(from), CartesianWaypoint(to));
            motion.ignore_collisions = false;
            return motion;
        };
        motions = {Motion("to pick", arm, home, CartesianWaypoint(above_pick)), line(above_pick, pick),
                   line(pick, above_pick),
                   Motion("to place", arm, CartesianWaypoint(above_pick), CartesianWaypoint(above_place)),
                   line(above_place, place)};
    }
};

void run(benchmark::State& state, bool ball) {
    Cell cell(ball);
    double duration = 0.0;
    for (auto _ : state) {
        cell.arm->position = home;
        const auto result = cell.planner->plan(cell.motions);
        if (!result) {
            state.SkipWithError(result.error().description.c_str());
            return;
        }
        duration = 0.0;
        for (const auto& trajectory : *result) {
            duration += trajectory.duration;
        }
    }
    state.counters["trajectory_s"] = duration;
}

void SequenceFiveMotionsFreeSpace(benchmark::State& state) { run(state, false); }

void SequenceFiveMotionsBacktracking(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(SequenceFiveMotionsFreeSpace)->Unit(benchmark::kMillisecond);
BENCHMARK(SequenceFiveMotionsBacktracking)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
