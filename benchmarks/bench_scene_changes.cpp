// What a changing scene costs: moving one box among N obstacles (boxes, or boxes beside scanned
// meshes), adding N boxes one by one (the slowest single add, and the memory per obstacle), and
// building an environment of K arms; beside the collision library's dynamic AABB tree on the same
// boxes where it does the same work. Run on one pinned core: taskset -c 2 bench_scene_changes.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/shape/geometric_shapes.h>

#include "scene_changes.hpp"

using namespace orvalt;

namespace {

constexpr float safety_margin = 0.02f;

//! N boxes, one in ten near the arm, the rest far.
std::vector<std::shared_ptr<Obstacle>> add_boxes(Environment& environment, std::size_t count, std::mt19937& random) {
    std::vector<std::shared_ptr<Obstacle>> added;
    added.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        added.push_back(environment.add_obstacle(bench::scattered_box(random, i % 10 == 0)));
    }
    return added;
}

//! Moves the last box back and forth, then updates the world.
void move_one_box(benchmark::State& state, Environment& environment, Obstacle& moved) {
    const Frame a = moved.origin;
    const Frame b = Frame::from_translation(0.01, 0, 0) * a;
    bool flip = false;
    for (auto _ : state) {
        moved.origin = (flip = !flip) ? b : a;
        environment.update_fixed_obstacles();
    }
}

void BM_MoveOneBox(benchmark::State& state) {
    Environment environment(bench::make_arm(), safety_margin);
    std::mt19937 random(7);
    const auto boxes = add_boxes(environment, std::size_t(state.range(0)), random);
    move_one_box(state, environment, *boxes.back());
}
BENCHMARK(BM_MoveOneBox)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

//! The same among `meshes` geodesic spheres of 10 * 4^level + 2 vertices and 100 boxes.
void BM_MoveOneBoxBesideMeshes(benchmark::State& state) {
    Environment environment(bench::make_arm(), safety_margin);
    const auto level = int(state.range(0));
    const auto meshes = std::size_t(state.range(1));
    const Convex sphere = bench::geodesic_sphere(level, 0.5);
    for (std::size_t m = 0; m < meshes; ++m) {
        environment.add_obstacle(sphere, Frame::from_translation(3.0 + 1.2 * double(m), 0, 0.5));
    }
    std::mt19937 random(7);
    const auto boxes = add_boxes(environment, 100, random);
    state.counters["vertices"] = double(sphere.vertices.size());
    move_one_box(state, environment, *boxes.back());
}
BENCHMARK(BM_MoveOneBoxBesideMeshes)->Args({6, 8})->Args({8, 1})->Unit(benchmark::kMillisecond);

//! The tree's work for the same move: one object re-posed and updated among N.
void BM_TreeMoveOneBox(benchmark::State& state) {
    std::mt19937 random(7);
    std::vector<std::unique_ptr<coal::CollisionObject>> objects;
    coal::DynamicAABBTreeCollisionManager manager;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        const auto box = bench::scattered_box(random, i % 10 == 0);
        const auto& shape = std::get<Box>(box->collision);
        auto object =
            std::make_unique<coal::CollisionObject>(std::make_shared<coal::Box>(shape.x, shape.y, shape.z),
                                                    coal::Transform3s(box->origin.linear(), box->origin.translation()));
        object->computeAABB();
        manager.registerObject(object.get());
        objects.push_back(std::move(object));
    }
    manager.setup();
    auto& moved = *objects.back();
    const coal::Vec3s a = moved.getTranslation();
    bool flip = false;
    for (auto _ : state) {
        moved.setTranslation((flip = !flip) ? coal::Vec3s(a + coal::Vec3s(0.01, 0, 0)) : a);
        moved.computeAABB();
        manager.update(&moved);
    }
}
BENCHMARK(BM_TreeMoveOneBox)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

//! The heap in use, the blocks the allocator maps on their own included.
std::size_t heap_in_use() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

//! N boxes added one by one to the arm's scene: the whole build, its slowest add, and the heap
//! each obstacle holds (its Obstacle, objects, boxes, requests and prepared tests).
void BM_AddBoxes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto environment = std::make_unique<Environment>(bench::make_arm(), safety_margin);
        std::mt19937 random(7);
        std::vector<std::shared_ptr<Obstacle>> boxes;
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            boxes.push_back(bench::scattered_box(random, i % 10 == 0));
        }
        const std::size_t heap_before = heap_in_use();
        state.ResumeTiming();
        double slowest = 0.0;
        std::size_t slowest_at = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            environment->add_obstacle(boxes[i]);
            const double took =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (took > slowest) {
                slowest = took;
                slowest_at = i;
            }
        }
        state.counters["slowest_add_at"] = double(slowest_at);
        state.PauseTiming();
        // The obstacles themselves are made before and counted too.
        const double per_obstacle =
            (double(heap_in_use() - heap_before) + double(boxes.size()) * double(sizeof(Obstacle) + 32)) /
            double(boxes.size());
        state.counters["slowest_add_ms"] = slowest;
        state.counters["bytes_per_obstacle"] = per_obstacle;
        environment.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddBoxes)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TreeAddBoxes(benchmark::State& state) {
    for (auto _ : state) {
        std::mt19937 random(7);
        std::vector<std::unique_ptr<coal::CollisionObject>> objects;
        coal::DynamicAABBTreeCollisionManager manager;
        double slowest = 0.0;
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            const auto box = bench::scattered_box(random, i % 10 == 0);
            const auto start = std::chrono::steady_clock::now();
            const auto& shape = std::get<Box>(box->collision);
            auto object = std::make_unique<coal::CollisionObject>(
                std::make_shared<coal::Box>(shape.x, shape.y, shape.z),
                coal::Transform3s(box->origin.linear(), box->origin.translation()));
            object->computeAABB();
            manager.registerObject(object.get());
            slowest = std::max(
                slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            objects.push_back(std::move(object));
        }
        state.counters["slowest_add_ms"] = slowest;
    }
}
BENCHMARK(BM_TreeAddBoxes)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

//! An environment of K UR10e arms in a line.
void BM_EnvironmentOfArms(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto robots = bench::line_of_arms(std::size_t(state.range(0)));
        state.ResumeTiming();
        Environment environment(robots, safety_margin);
        benchmark::DoNotOptimize(environment.get_robots());
    }
}
BENCHMARK(BM_EnvironmentOfArms)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
