// Trajectory generator: time per calculation (position interface, random state to random state, time
// synchronisation), time per sample, and time per calculation through 5 intermediate positions for 6 DoFs
// without (argument 0) and with (argument 1) the section-duration optimiser; the latter also reports the mean
// duration the optimiser gains, in percent, over its requests; and time per calculation through 1 to 6
// intermediate positions as the planner's path search calls it (calculate_waypoints_search).
//   bench_mirvek --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../tests/mirvek/random_requests.hpp"
#include "../tests/mirvek/waypoint_requests.hpp"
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

// Random valid requests through exactly count_waypoints random intermediate positions, within the limits.
std::vector<InputParameter> waypoint_requests(std::size_t dofs, std::size_t waypoints, std::size_t count) {
    test_support::RequestGenerator random(4048 + dofs);
    test_support::WaypointOptions options;
    options.min_waypoints = waypoints;
    options.max_waypoints = waypoints;
    options.allow_brake = false;
    options.allow_disabled = false;
    options.allow_per_section_limits = false;
    std::vector<InputParameter> result;
    for (std::size_t i = 0; i < count; ++i) {
        InputParameter input(dofs);
        test_support::fill_waypoints(random, input, options);
        result.push_back(input);
    }
    return result;
}

void calculate_waypoints(benchmark::State& state) {
    const std::size_t dofs = 6;
    const std::size_t waypoints = 5;
    const bool optimise = state.range(0) != 0;
    const auto inputs = waypoint_requests(dofs, waypoints, 256);
    Mirvek generator(dofs, 0.001, waypoints);
    if (!optimise) {
        generator.calculator.waypoints_calculator.global_iterations = 0;
        generator.calculator.waypoints_calculator.local_iterations = 0;
    }
    Trajectory trajectory(dofs, waypoints);
    std::size_t i = 0;
    std::size_t failures = 0;
    for (auto _ : state) {
        const Result result = generator.calculate(inputs[i], trajectory);
        failures += result != Result::Success;
        benchmark::DoNotOptimize(trajectory.duration);
        i = (i + 1) % inputs.size();
    }
    state.counters["failures"] = static_cast<double>(failures);

    if (optimise) {
        Mirvek plain(dofs, 0.001, waypoints);
        plain.calculator.waypoints_calculator.global_iterations = 0;
        plain.calculator.waypoints_calculator.local_iterations = 0;
        Trajectory at_rest(dofs, waypoints);
        std::vector<double> gains;
        for (const auto& input : inputs) {
            plain.calculate(input, at_rest);
            generator.calculate(input, trajectory);
            gains.push_back(100.0 * (at_rest.duration - trajectory.duration) / at_rest.duration);
        }
        double sum = 0.0;
        for (double gain : gains) {
            sum += gain;
        }
        const double mean = sum / static_cast<double>(gains.size());
        double squares = 0.0;
        for (double gain : gains) {
            squares += (gain - mean) * (gain - mean);
        }
        std::sort(gains.begin(), gains.end());
        state.counters["gain_percent"] = mean;
        state.counters["gain_stddev"] = std::sqrt(squares / static_cast<double>(gains.size()));
        state.counters["gain_median"] = gains[gains.size() / 2];
        state.counters["gain_max"] = gains.back();
    }
}

// The waypoint timing as the planner's path search calls it: 6 DoFs through range(0) intermediate positions,
// budgets 8 and 8 (the search's highest level), one position moved a little before a call and moved back before
// the next, 16 calls per path. Reports the time per call.
void calculate_waypoints_search(benchmark::State& state) {
    const std::size_t dofs = 6;
    const auto count = static_cast<std::size_t>(state.range(0));
    auto inputs = waypoint_requests(dofs, count, 64);
    struct Move {
        std::size_t position;
        std::size_t dof;
        double offset;
    };
    test_support::RequestGenerator random(8080);
    std::vector<Move> moves(1024);
    for (Move& move : moves) {
        move = {random.index(count), random.index(dofs), random.uniform(-0.2, 0.2)};
    }
    Mirvek generator(dofs, 0.001, count);
    generator.calculator.waypoints_calculator.global_iterations = 8;
    generator.calculator.waypoints_calculator.local_iterations = 8;
    Trajectory trajectory(dofs, count);
    std::size_t call = 0;
    std::size_t failures = 0;
    for (auto _ : state) {
        InputParameter& input = inputs[(call / 16) % inputs.size()];
        const Move& move = moves[(call / 2) % moves.size()];
        const double offset = (call % 2 == 0) ? move.offset : -move.offset;
        input.intermediate_positions[move.position][move.dof] += offset;
        failures += generator.calculator.calculate(input, trajectory, 0.001) != Result::Success;
        benchmark::DoNotOptimize(trajectory.duration);
        ++call;
    }
    state.counters["failures"] = static_cast<double>(failures);
}

}  // namespace

BENCHMARK(calculate_waypoints)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(calculate_waypoints_search)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(calculate)->Arg(1)->Arg(6)->Arg(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(at_time)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
