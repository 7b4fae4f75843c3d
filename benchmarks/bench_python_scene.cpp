// The C++ side of the Python overhead figures: the fixed scene that benchmarks/bench_python.py
// builds in Python, checked state by state, and a frame product. Compare the two in one run.

#include <cstddef>

#include <benchmark/benchmark.h>

#include <orvalt/core/frame.hpp>

#include "../tests/support/python_scene.hpp"

using namespace orvalt;

namespace {

void BM_PythonSceneCheckCollision(benchmark::State& state) {
    auto arm = test::make_python_scene_arm();
    Environment environment(arm, test::python_scene_margin);
    test::add_python_scene_obstacles(environment);
    const auto states = test::python_scene_states(200);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(environment.check_collision(arm, states[i]));
        i = (i + 1) % states.size();
    }
}
BENCHMARK(BM_PythonSceneCheckCollision);

void BM_FrameProduct(benchmark::State& state) {
    Frame a = Frame::from_euler(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
    const Frame b = Frame::from_euler(-0.3, 0.1, 0.2, -0.2, 0.3, 0.1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        Frame c(a * b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_FrameProduct);

}  // namespace

BENCHMARK_MAIN();
