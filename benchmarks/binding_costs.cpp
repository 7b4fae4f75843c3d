// What a motion's binding to its robot costs per plan and per check: a straight UR10e motion planned
// from a copy that is kept up, and from one whose robot changed a limit since (the plan takes a copy
// of the robot as it is now); a state check of the scene's robot, and of a robot the scene does not
// hold. Built beside another library (scripts/side-by-side.sh) to measure both in one run:
//   taskset -c 4 ./binding_costs --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/orvalt.hpp>

using namespace orvalt;

namespace {

const std::vector<double> qa {0.0, -1.2, 1.4, -1.8, -1.57, 0.0};
const std::vector<double> qb {0.2, -1.1, 1.3, -1.7, -1.57, 0.1};

void plan_straight(benchmark::State& state) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    auto environment = std::make_shared<Environment>(arm);
    Planner planner(environment);
    const Motion motion("straight", arm, qa, qb);
    if (state.range(0) == 1) {
        auto lowered = arm->max_acceleration;
        for (auto& value : lowered) {
            value *= 0.8;
        }
        arm->max_acceleration = lowered;
    }
    for (auto _ : state) {
        auto planned = planner.plan(motion);
        if (!planned) {
            state.SkipWithError("not planned");
            return;
        }
        benchmark::DoNotOptimize(planned->duration);
    }
}
BENCHMARK(plan_straight)->Arg(0)->Arg(1)->ArgName("robot_changed")->Unit(benchmark::kMicrosecond);

void check_state(benchmark::State& state) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    Environment environment(arm);
    environment.add_obstacle("box", Box(0.3, 0.3, 0.3), Frame::from_translation(0.5, 0.25, 0.4));
    std::shared_ptr<Robot> checked = arm;
    if (state.range(0) == 1) {
        checked = std::make_shared<robots::UniversalUR10e>();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(environment.check_collision(checked, qa));
    }
}
BENCHMARK(check_state)->Arg(0)->Arg(1)->ArgName("outside")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
