/*
 * Measures writing a trajectory to a JSON file, reading it back, and looking up its state at a
 * given time. All four benchmarks work on the same seeded random trajectory, built before timing
 * starts. The file benchmarks report throughput from the size of the file on disk, while the
 * lookup benchmarks walk a precomputed table of times, so that drawing random numbers costs
 * nothing inside the loop.
 */
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <orvalt/motions/trajectory.hpp>

namespace {

// A planner-sized trajectory: 10,000 samples of 6 joints at a 1 ms step.
orvalt::Trajectory make_trajectory(std::size_t samples, std::size_t dofs) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    orvalt::Trajectory t {dofs};
    t.motion = "benchmark";
    for (std::size_t i = 0; i < samples; ++i) {
        // Multiplying the index instead of adding up steps keeps rounding errors from accumulating
        // over the samples.
        t.times.push_back(static_cast<double>(i) * 0.001);
        std::vector<double> p(dofs);
        std::vector<double> v(dofs);
        std::vector<double> a(dofs);
        for (std::size_t j = 0; j < dofs; ++j) {
            p[j] = value(random);
            v[j] = value(random);
            a[j] = value(random);
        }
        t.positions.push_back(p);
        t.velocities.push_back(v);
        t.accelerations.push_back(a);
    }
    // Needs at least one sample, since back() on an empty vector is undefined. For 10,000 samples
    // the duration is 9999 × 0.001 = 9.999 s.
    t.duration = t.times.back();
    return t;
}

// The write and read benchmarks share this path within a process. That works because they run one
// after the other and each removes the file at its end.
std::filesystem::path bench_file() {
    return std::filesystem::temp_directory_path() / ("orvalt-bench-" + std::to_string(::getpid()) + ".json");
}

void BM_TrajectoryJsonFileWrite(benchmark::State& state) {
    const auto trajectory = make_trajectory(10000, 6);
    const auto path = bench_file();
    for (auto _ : state) {
        trajectory.to_json_file(path);
    }
    // Bytes are the iteration count times the size of one file, so the size has to be read before
    // the file is removed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_TrajectoryJsonFileWrite)->Unit(benchmark::kMillisecond);

void BM_TrajectoryJsonFileRead(benchmark::State& state) {
    const auto path = bench_file();
    make_trajectory(10000, 6).to_json_file(path);
    for (auto _ : state) {
        auto trajectory = orvalt::Trajectory::from_json_file(path);
        benchmark::DoNotOptimize(trajectory.times.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_TrajectoryJsonFileRead)->Unit(benchmark::kMillisecond);

// Lookups at random times, so that the binary search does not profit from a warm path.
std::vector<double> lookup_times(double duration) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> time(0.0, duration);
    // The size must stay a power of two: the lookups wrap their index with & 4095, which takes
    // 4096 back to 0. Change both together.
    std::vector<double> times(4096);
    for (double& t : times) {
        t = time(random);
    }
    return times;
}

void BM_TrajectoryAtTimePosition(benchmark::State& state) {
    const auto trajectory = make_trajectory(10000, 6);
    const auto times = lookup_times(trajectory.duration);
    std::vector<double> position(6);
    std::size_t i = 0;
    for (auto _ : state) {
        trajectory.at_time(times[i++ & 4095], position);
        benchmark::DoNotOptimize(position.data());
    }
}
BENCHMARK(BM_TrajectoryAtTimePosition);

void BM_TrajectoryAtTimeState(benchmark::State& state) {
    const auto trajectory = make_trajectory(10000, 6);
    const auto times = lookup_times(trajectory.duration);
    std::vector<double> position(6);
    std::vector<double> velocity(6);
    std::vector<double> acceleration(6);
    std::size_t i = 0;
    for (auto _ : state) {
        trajectory.at_time(times[i++ & 4095], position, velocity, acceleration);
        benchmark::DoNotOptimize(position.data());
        benchmark::DoNotOptimize(velocity.data());
        benchmark::DoNotOptimize(acceleration.data());
    }
}
BENCHMARK(BM_TrajectoryAtTimeState);

}  // namespace

BENCHMARK_MAIN();
