// One policy evaluation for a 6-axis arm: the waypoint a stored motion proposes before any search.

#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <orvalt/sampling/policy.hpp>

namespace {

// Draws the entries row by row from the caller's generator and leaves it advanced by rows times
// cols values, so successive calls give different layers. The return converts the nested vectors
// to a JSON array of row arrays; a bias is made as a one-row matrix of which the caller takes row
// 0.
nlohmann::json random_layer(int rows, int cols, std::mt19937& rng) {
    std::uniform_real_distribution<double> weight(-0.5, 0.5);
    std::vector<std::vector<double>> matrix(rows, std::vector<double>(cols));
    for (auto& row : matrix) {
        for (auto& entry : row) {
            entry = weight(rng);
        }
    }
    return matrix;
}

// Six joints in, hidden widths as given, six outputs.
orvalt::Policy six_axis_policy(int hidden) {
    std::mt19937 rng(7);
    // The 12 columns of the first weight hold six start values and six goal values. Each matrix
    // has one row per output, and each bias is as long as its matrix has rows.
    const nlohmann::json parameters = {
        {"weight0", random_layer(hidden, 12, rng)},     {"bias0", random_layer(1, hidden, rng)[0]},
        {"weight1", random_layer(hidden, hidden, rng)}, {"bias1", random_layer(1, hidden, rng)[0]},
        {"weight2", random_layer(6, hidden, rng)},      {"bias2", random_layer(1, 6, rng)[0]},
    };
    return orvalt::Policy("start-goal-position", "v1", parameters);
}

// The policy and both inputs are built before the loop, so only forwardDefault is timed.
void PolicyForwardSixAxis(benchmark::State& state) {
    const orvalt::Policy policy = six_axis_policy(static_cast<int>(state.range(0)));
    Eigen::VectorXf start(6), goal(6);
    start << 0.1f, -1.2f, 1.5f, 0.0f, 0.8f, -0.3f;
    goal << 1.4f, -0.6f, 0.9f, 1.1f, -0.4f, 2.0f;
    for (auto _ : state) {
        auto waypoints = policy.forwardDefault(start, goal);
        benchmark::DoNotOptimize(waypoints);
    }
}
BENCHMARK(PolicyForwardSixAxis)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
