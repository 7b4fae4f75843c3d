// Frame and Twist operations are value computations: they must not touch the heap.

#include <benchmark/benchmark.h>

#include <orvalt/core/frame.hpp>

#include "../tests/support/allocation_counter.hpp"

namespace {

// Times four value computations on frames and twists and counts the heap allocations made
// meanwhile. Each benchmark prepares its inputs, reads the allocation count, runs the timed loop
// and passes the earlier reading here, where the growth is published as an average per iteration:
// 1000 allocations over 1000 iterations show as 1. The reading has to follow the setup, or the
// setup's allocations would be counted too.
void report_allocations(benchmark::State& state, std::size_t before) {
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(orvalt::test_support::allocation_count() - before), benchmark::Counter::kAvgIterations);
}

void FrameComposition(benchmark::State& state) {
    orvalt::Frame a = orvalt::Frame::from_euler(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
    const orvalt::Frame b = orvalt::Frame::from_euler(-0.3, 0.1, 0.2, -0.2, 0.3, 1.1);
    const std::size_t before = orvalt::test_support::allocation_count();
    for (auto _ : state) {
        a = a * b;
        benchmark::DoNotOptimize(a);
    }
    report_allocations(state, before);
}
BENCHMARK(FrameComposition);

void FrameInverse(benchmark::State& state) {
    orvalt::Frame a = orvalt::Frame::from_euler(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
    const std::size_t before = orvalt::test_support::allocation_count();
    for (auto _ : state) {
        // Feeding the result back makes each pass depend on the one before, and the pose swings
        // between the original and its inverse instead of drifting away.
        a = a.inverse();
        benchmark::DoNotOptimize(a);
    }
    report_allocations(state, before);
}
BENCHMARK(FrameInverse);

void TwistTransform(benchmark::State& state) {
    orvalt::Twist t {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    const orvalt::Frame f = orvalt::Frame::from_euler(-0.3, 0.1, 0.2, -0.2, 0.3, 1.1);
    const Eigen::Matrix3d rotation = f.linear();
    const Eigen::Vector3d translation = f.translation();
    const std::size_t before = orvalt::test_support::allocation_count();
    for (auto _ : state) {
        t = t.transform(rotation, translation);
        benchmark::DoNotOptimize(t);
    }
    report_allocations(state, before);
}
BENCHMARK(TwistTransform);

void FrameFromEuler(benchmark::State& state) {
    double angle = 0.1;
    const std::size_t before = orvalt::test_support::allocation_count();
    for (auto _ : state) {
        auto f = orvalt::Frame::from_euler(0.1, 0.2, 0.3, angle, 0.5, 0.6);
        benchmark::DoNotOptimize(f);
        // A changing angle keeps the call from being a loop constant the compiler could compute
        // once; a million passes move it only from 0.1 to 0.101.
        angle += 1e-9;
    }
    report_allocations(state, before);
}
BENCHMARK(FrameFromEuler);

}  // namespace

BENCHMARK_MAIN();
