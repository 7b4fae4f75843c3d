// Loading an encoded motion-plan file of 50 motions, each with the policy weights of a 6-axis arm:
// reading, decryption, the BSON document, the motions and the policies' networks.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../tests/io/encoded_plan.hpp"

namespace {

using nlohmann::json;

// Becomes a JSON array of row arrays. The generator is taken by reference, so successive layers
// continue one random sequence and differ from each other.
json random_layer(int rows, int cols, std::mt19937& rng) {
    std::uniform_real_distribution<double> weight(-0.5, 0.5);
    std::vector<std::vector<double>> matrix(rows, std::vector<double>(cols));
    for (auto& row : matrix) {
        for (auto& entry : row) {
            entry = weight(rng);
        }
    }
    return matrix;
}

json motion_plan(int motions, int hidden) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> joint(-1.5, 1.5);
    // Starting from an explicit array makes zero motions come out as [] and not as null.
    json entries = json::array();
    for (int i = 0; i < motions; ++i) {
        std::vector<double> start(6);
        std::vector<double> goal(6);
        for (int d = 0; d < 6; ++d) {
            start[d] = joint(rng);
            goal[d] = joint(rng);
        }
        const std::string name = "motion-" + std::to_string(i);
        json motion;
        to_json(motion, orvalt::Motion(name, nullptr, orvalt::Waypoint(start), orvalt::Waypoint(goal)));
        // Each weight matrix has one row per output, so the widths chain 12 → hidden → hidden → 6.
        // With hidden = 64 that is 768 + 64 + 4096 + 64 + 384 + 6 = 5382 numbers per motion. The
        // [0] takes the single row of a one-row matrix, which makes a bias a flat array.
        entries.push_back({{"name", name},
                           {"motion", motion},
                           {"parameters",
                            {{"weight0", random_layer(hidden, 12, rng)},
                             {"bias0", random_layer(1, hidden, rng)[0]},
                             {"weight1", random_layer(hidden, hidden, rng)},
                             {"bias1", random_layer(1, hidden, rng)[0]},
                             {"weight2", random_layer(6, hidden, rng)},
                             {"bias2", random_layer(1, 6, rng)[0]}}}});
    }
    return {{"version", 1}, {"policy_version", "start-goal-position"}, {"nn_version", "v1"}, {"motions", entries}};
}

void LoadMotionPlanFifty(benchmark::State& state) {
    // A directory of this process's own serves as the home directory and also holds the plan file.
    // The variable has to be set before the planner is constructed, because a planner opens a
    // telemetry file below that directory.
    const auto home =
        std::filesystem::temp_directory_path() / ("orvalt-bench-plan-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);
    const auto file = home / "fifty.orvalt-plan";
    orvalt::testing::write_encoded(file, motion_plan(50, static_cast<int>(state.range(0))));
    auto arm = std::make_shared<orvalt::robots::UniversalUR10e>();
    orvalt::Planner planner(std::make_shared<orvalt::Environment>(arm));
    for (auto _ : state) {
        // A fresh table each time, so no overwrite warning is logged.
        state.PauseTiming();
        // Destroying the previous iteration's motions and networks is also work that should not
        // count as loading, hence the stopped clock.
        planner.motions.clear();
        planner.policies.clear();
        state.ResumeTiming();
        planner.load_motion_plan(file, orvalt::testing::test_key);
    }
    // The size has to be read before the directory and the file in it are deleted.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
    std::filesystem::remove_all(home);
    ::unsetenv("ORVALT_HOME_DIRECTORY");
}
// The argument is the hidden width; doubling it roughly triples the numbers per motion, from 1670
// to 5382.
BENCHMARK(LoadMotionPlanFifty)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
