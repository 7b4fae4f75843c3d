// Project loading as the scene grows: a project file of n boxes, a project of n waypoints and n
// motions that refer to them, and n obstacles added to an environment one by one. Each should take
// time about linear in n: compare the times of n and 2n measured in one run.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

//! A directory of its own, as the home of the planners (their telemetry files go there).
struct BenchDirectory {
    // The process id keeps benchmark processes that run at the same time out of each other's
    // files.
    fs::path path = fs::temp_directory_path() / ("orvalt-bench-projects-" + std::to_string(::getpid()));

    // The last argument of setenv replaces a value already set in the caller's environment, so the
    // planners use this directory and not the user's own.
    BenchDirectory() {
        fs::create_directories(path);
        ::setenv("ORVALT_HOME_DIRECTORY", path.c_str(), 1);
    }
    // The error_code overload reports a failed removal through its argument, so the destructor
    // does not throw for it at program exit.
    ~BenchDirectory() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The static is built on the first call and destroyed at program exit, so the directory outlives
// every benchmark and the variable is set once.
BenchDirectory& bench_directory() {
    static BenchDirectory directory;
    return directory;
}

// A 4x4 transform written column by column: identity rotation, with the translation in elements 12
// to 14.
json bench_frame(double x, double y, double z) { return json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}); }

json bench_project(std::size_t obstacles, std::size_t motions) {
    json environment = {{"robots", json::array({{{"uid", "r"}, {"name", "ur"}, {"model", "universal_ur10e"}}})}};
    json& boxes = environment["obstacles"] = json::array();
    for (std::size_t i = 0; i < obstacles; ++i) {
        // Boxes fill rows of 100 along x with 0.1 between centres, so boxes of edge 0.05 do not
        // touch. Box 250, for example, lies at x = 3.0 + 0.1 * 50 = 8.0 and y = 0.1 * 2 = 0.2.
        boxes.push_back({{"name", "box" + std::to_string(i)},
                         {"type", "box"},
                         {"visual", {{"x", 0.05}, {"y", 0.05}, {"z", 0.05}}},
                         {"origin", bench_frame(3.0 + 0.1 * double(i % 100), 0.1 * double(i / 100), 0.0)}});
    }
    json& points = environment["waypoints"] = json::array();
    // Adding this key leaves the reference to the waypoints valid, because nlohmann::json keeps
    // object members in a std::map. A container that moves its elements would break the loop
    // below.
    json& entries = environment["motions"] = json::array();
    const json zeros = json::array({0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    for (std::size_t i = 0; i < motions; ++i) {
        json position = zeros;
        // Only the first joint varies, which makes each waypoint distinct: w1999 has 1.999 there.
        position[0] = 0.001 * double(i);
        points.push_back({{"uid", "w" + std::to_string(i)},
                          {"name", "point" + std::to_string(i)},
                          {"type", "waypoint"},
                          {"space", "joint"},
                          {"position", position},
                          {"velocity", zeros},
                          {"acceleration", zeros}});
    }
    for (std::size_t i = 0; i < motions; ++i) {
        // The motions form a closed chain: with 2000 of them, motion1999 runs from w1999 back to
        // w0. With zero motions the loop body is not entered, so the modulo never divides by zero.
        entries.push_back({{"name", "motion" + std::to_string(i)},
                           {"robot", "r"},
                           {"start", "w" + std::to_string(i)},
                           {"goal", "w" + std::to_string((i + 1) % motions)}});
    }
    return {{"name", "bench"}, {"environment", environment}};
}

void load_project_file(benchmark::State& state, std::size_t obstacles, std::size_t motions) {
    const fs::path file = bench_directory().path / "project.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first load. Each run overwrites the same project.json, and building and
    // writing it stay outside the timing.
    std::ofstream(file) << bench_project(obstacles, motions).dump();
    for (auto _ : state) {
        auto planner = orvalt::Planner::load_from_json_file(file, bench_directory().path);
        benchmark::DoNotOptimize(planner);
    }
}

void BM_LoadProjectOfBoxes(benchmark::State& state) {
    load_project_file(state, static_cast<std::size_t>(state.range(0)), 0);
}
BENCHMARK(BM_LoadProjectOfBoxes)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_LoadProjectOfMotions(benchmark::State& state) {
    load_project_file(state, 0, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_LoadProjectOfMotions)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_AddObstacles(benchmark::State& state) {
    // Called only for its side effect: the home directory must be set before the environments are
    // made, even when this benchmark runs alone through a filter.
    bench_directory();
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // A new arm and environment in each iteration make every count start from an empty scene;
        // their construction and destruction are part of the measured time.
        auto arm = std::make_shared<orvalt::robots::UniversalUR10e>();
        arm->name = "arm";
        orvalt::Environment environment(arm);
        for (std::size_t i = 0; i < count; ++i) {
            environment.add_obstacle(
                orvalt::Box(0.05f, 0.05f, 0.05f),
                orvalt::Frame::from_translation(3.0 + 0.1 * double(i % 100), 0.1 * double(i / 100), 0.0));
        }
        benchmark::DoNotOptimize(environment.obstacles.data());
    }
}
BENCHMARK(BM_AddObstacles)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
