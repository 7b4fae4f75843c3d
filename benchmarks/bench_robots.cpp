/*
 * Times forward kinematics, the Jacobian and the closed-form and numeric inverse solvers on test
 * arms. Apart from the Jacobian, which reuses one state, the benchmarks draw a table of random
 * joint states before the timed loop and cycle through it by index. The inverse benchmarks first
 * turn that table into poses by forward kinematics, so every target is one the arm can reach. The
 * closed forms are timed twice, as the bare solver and through the arm's own inverse. The numeric
 * solver also keeps the time of each solve and reports quantiles, success and restarts as
 * counters.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/robots/arms.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

// A constant power of two, so `i++ % samples` reduces to a bit mask and adds next to nothing to
// the timed loops.
constexpr std::size_t samples = 1024;

std::vector<std::vector<double>> random_positions(const RobotArm& arm) {
    // The seed is process-wide state: each call restarts std::rand, whichever benchmarks ran
    // before.
    std::srand(42);
    std::vector<std::vector<double>> positions;
    for (std::size_t i = 0; i < samples; ++i) {
        positions.push_back(random_joints(arm.min_position, arm.max_position));
    }
    return positions;
}

// Poses the arm at each state in turn, which is why it is not const, and leaves it at the last
// one. Pose k belongs to positions[k].
std::vector<Frame> poses_of(RobotArm& arm, const std::vector<std::vector<double>>& positions) {
    std::vector<Frame> poses;
    for (const auto& q : positions) {
        poses.push_back(arm.calculate_tcp(q));
    }
    return poses;
}

void BM_ForwardPosition(benchmark::State& state) {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    const auto positions = random_positions(*arm);
    std::size_t i = 0;
    for (auto _ : state) {
        arm->forward_position(positions[i++ % samples].data());
        benchmark::DoNotOptimize(arm->link_frames.back());
    }
}
BENCHMARK(BM_ForwardPosition);

void BM_Jacobian(benchmark::State& state) {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    // calculate_jacobian() takes no joints and works from the state the arm holds, so the arm must
    // be posed once before the loop.
    arm->calculate_tcp(std::vector<double>(6, 0.3));
    for (auto _ : state) {
        benchmark::DoNotOptimize(arm->calculate_jacobian());
    }
}
BENCHMARK(BM_Jacobian);

void BM_OPWAllSolutions(benchmark::State& state) {
    const auto parameters = opw_large_arm();
    auto arm = make_opw_chain(parameters, pi);
    const auto poses = poses_of(*arm, random_positions(*arm));
    std::size_t i = 0;
    for (auto _ : state) {
        // The arm served to make the poses; the loop times the bare geometry solver without it.
        benchmark::DoNotOptimize(parameters.inverse(poses[i++ % samples]));
    }
}
BENCHMARK(BM_OPWAllSolutions);

void BM_URAllSolutions(benchmark::State& state) {
    const auto parameters = ur5e_geometry();
    auto arm = make_ur_chain(parameters, 2 * pi);
    const auto poses = poses_of(*arm, random_positions(*arm));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parameters.inverse(poses[i++ % samples]));
    }
}
BENCHMARK(BM_URAllSolutions);

// The whole front: candidates, harmonizing, admissibility and the nearest one.
template <class Solver>
void best_solution(benchmark::State& state, AnalyticArm<Solver>& arm) {
    const auto positions = random_positions(arm);
    const auto poses = poses_of(arm, positions);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % samples;
        // The reference is the next sample's joints, not those that made the pose, and the last
        // sample wraps round to positions[0].
        benchmark::DoNotOptimize(arm.inverse_kinematics(poses[k], positions[(k + 1) % samples]));
    }
}

void BM_OPWBestSolution(benchmark::State& state) {
    const auto parameters = opw_large_arm();
    AnalyticArm<kinematics::AnalyticIK> arm(*make_opw_chain(parameters, pi), parameters, IKType::Analytic);
    best_solution(state, arm);
}
BENCHMARK(BM_OPWBestSolution);

void BM_URBestSolution(benchmark::State& state) {
    const auto parameters = ur5e_geometry();
    AnalyticArm<kinematics::URAnalyticIK> arm(*make_ur_chain(parameters, 2 * pi), parameters, IKType::URAnalytic);
    best_solution(state, arm);
}
BENCHMARK(BM_URBestSolution);

// Reachable random poses solved from an unrelated random reference.
void numeric(benchmark::State& state, const std::shared_ptr<CustomRobot>& arm) {
    const auto positions = random_positions(*arm);
    const auto poses = poses_of(*arm, positions);
    // Must differ from the seed in random_positions: with the same one, each reference could
    // repeat the joints behind its pose and the solver would start at its answer.
    std::srand(7);
    std::vector<std::vector<double>> references;
    for (std::size_t k = 0; k < samples; ++k) {
        references.push_back(random_joints(arm->min_position, arm->max_position));
    }
    std::size_t i = 0, solved = 0, restarted = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const std::size_t k = i++ % samples;
        // The clock is read around each single solve. Storing the time lies outside this interval
        // but inside the benchmark's own figure.
        const auto start = std::chrono::steady_clock::now();
        const auto result = arm->_inverse_kinematics(poses[k], references[k]);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        solved += result.best ? 1 : 0;
        restarted += result.random_restart ? 1 : 0;
    }
    // The time of one solve varies with the number of restarts: report its distribution.
    std::sort(times.begin(), times.end());
    // Needs sorted times and at least one of them. The index is rounded down: with 5 times, p =
    // 0.9 gives 3.6 and picks times[3].
    const auto quantile = [&](double p) {
        return times[static_cast<std::size_t>(p * static_cast<double>(times.size() - 1))];
    };
    state.counters["solve_median_us"] = quantile(0.5);
    state.counters["solve_p10_us"] = quantile(0.1);
    state.counters["solve_p90_us"] = quantile(0.9);
    state.counters["success"] = static_cast<double>(solved) / static_cast<double>(i);
    state.counters["restarted"] = static_cast<double>(restarted) / static_cast<double>(i);
}

void BM_NumericIK6(benchmark::State& state) { numeric(state, make_opw_chain(opw_large_arm(), pi)); }
BENCHMARK(BM_NumericIK6)->Unit(benchmark::kMicrosecond);

void BM_NumericIK7(benchmark::State& state) { numeric(state, make_redundant_chain()); }
BENCHMARK(BM_NumericIK7)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
