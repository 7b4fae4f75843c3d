// Trajectory generator: time per calculation (position interface, random state to random state, time
// synchronisation) and time per sample.
//   bench_mirvek --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/mirvek/random_requests.hpp"
#include "orvalt/mirvek/mirvek.hpp"

using namespace orvalt::mirvek;

namespace {

// Random valid states within the limits, every DoF time-synchronised, continuous durations.
std::vector<InputParameter> requests(std::size_t dofs, std::size_t count) {
    test_support::RequestGenerator random(2024 + dofs);
    test_support::RequestOptions options;
    options.random_synchronization = false;
    options.allow_discrete = false;
    options.allow_minimum_duration = false;
    options.allow_brake = false;
    options.allow_disabled = false;
    std::vector<InputParameter> result;
    for (std::size_t i = 0; i < count; ++i) {
        InputParameter input(dofs);
        double delta_time;
        random.fill(input, options, delta_time);
        result.push_back(input);
    }
    return result;
}

void calculate(benchmark::State& state) {
    const auto dofs = static_cast<std::size_t>(state.range(0));
    const auto inputs = requests(dofs, 1024);
    Mirvek generator(dofs, 0.001);
    Trajectory trajectory(dofs);
    std::size_t i = 0;
    std::size_t failures = 0;
    for (auto _ : state) {
        const Result result = generator.calculate(inputs[i], trajectory);
        failures += result != Result::Success;
        benchmark::DoNotOptimize(trajectory.duration);
        i = (i + 1) % inputs.size();
    }
    state.counters["failures"] = static_cast<double>(failures);
}

void at_time(benchmark::State& state) {
    const std::size_t dofs = 6;
    const auto inputs = requests(dofs, 1);
    Mirvek generator(dofs, 0.001);
    Trajectory trajectory(dofs);
    generator.calculate(inputs[0], trajectory);
    std::vector<double> p(dofs), v(dofs), a(dofs);
    const double step = trajectory.duration / 997.0;
    double time = 0.0;
    for (auto _ : state) {
        trajectory.at_time(time, p, v, a);
        benchmark::DoNotOptimize(p.data());
        time += step;
        if (time > trajectory.duration) {
            time -= trajectory.duration;
        }
    }
}

}  // namespace

BENCHMARK(calculate)->Arg(1)->Arg(6)->Arg(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(at_time)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
