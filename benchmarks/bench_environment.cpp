// Collision checks, the planner's inner loop: one joint state of a 6-axis catalogue arm among 50
// mixed obstacles and against a 100 x 100 depth map, and a 2 s trajectory at the default step.
// Every state and trajectory measured is collision-free, so that no check stops early. Beside the
// checks: adding N spheres of one name to the arm's scene and removing them all by that name, and
// removing boxes one at a time from a scene of N beside adding them back.

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../tests/environment/scenes.hpp"

using namespace orvalt;

namespace {

constexpr float safety_margin = 0.02f;
constexpr std::size_t states = 256;

std::shared_ptr<RobotArm> make_arm() {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    arm->name = "arm";
    return arm;
}

//! Boxes, capsules, cylinders and convex meshes of 5 to 25 cm, scattered around the arm.
void add_mixed_obstacles(Environment& environment, std::mt19937& random) {
    std::uniform_real_distribution<double> coordinate(-1.4, 1.4), height(0.0, 1.6), size(0.05, 0.25),
        angle(-3.14, 3.14);
    for (int i = 0; i < 50; ++i) {
        Frame origin = Frame::from_euler(coordinate(random), coordinate(random), height(random), angle(random),
                                         angle(random), angle(random));
        const auto s = float(size(random));
        switch (i % 4) {
        case 0:
            environment.add_obstacle(Box(s, s * 0.7f, s * 1.3f), origin);
            break;
        case 1:
            environment.add_obstacle(Capsule(s * 0.3f, s), origin);
            break;
        case 2:
            environment.add_obstacle(Cylinder(s * 0.4f, s), origin);
            break;
        default:
            environment.add_obstacle(test::cube_mesh(s), origin);
            break;
        }
    }
}

//! A 2 m square depth map 1.1 m in front of the arm, looking back at it, with a gently waving
//! surface from 0 to 0.3 m deep and a maximum depth of 1 m.
void add_depth_map(Environment& environment) {
    std::vector<std::vector<double>> depths(100, std::vector<double>(100));
    for (std::size_t i = 0; i < 100; ++i) {
        for (std::size_t j = 0; j < 100; ++j) {
            depths[i][j] = 0.15 + 0.15 * std::sin(0.2 * double(i)) * std::cos(0.15 * double(j));
        }
    }
    DepthMap map(depths, 2.0f, 2.0f);
    map.max_depth = 1.0f;
    // The camera sits at x = 1.1 and looks along -x.
    environment.add_obstacle("camera", map, Frame::from_translation(1.1, 0, 0.8) * Frame::Ry(-M_PI / 2));
}

//! Uniformly random joint states within the limits that the environment finds free.
std::vector<std::vector<double>> free_states(Environment& environment, const std::shared_ptr<RobotArm>& arm,
                                             std::mt19937& random) {
    std::vector<std::vector<double>> result;
    const auto lower = arm->get_min_position();
    const auto upper = arm->get_max_position();
    while (result.size() < states) {
        std::vector<double> q(lower.size());
        for (std::size_t i = 0; i < q.size(); ++i) {
            const double low = std::max(lower[i], -3.14), high = std::min(upper[i], 3.14);
            q[i] = std::uniform_real_distribution<double>(low, high)(random);
        }
        if (!environment.check_collision(arm, q)) {
            result.push_back(q);
        }
    }
    return result;
}

// Kept out of line, so that a profiler can collect the measured loop alone.
__attribute__((noinline)) void check_states(benchmark::State& state, Environment& environment,
                                            const std::shared_ptr<RobotArm>& arm,
                                            const std::vector<std::vector<double>>& positions) {
    std::shared_ptr<Robot> robot = arm;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(environment.check_collision(robot, positions[i++ % positions.size()]));
    }
}

void BM_CheckCollisionAmongObstacles(benchmark::State& state) {
    auto arm = make_arm();
    Environment environment(arm, safety_margin);
    std::mt19937 random(7);
    add_mixed_obstacles(environment, random);
    const auto positions = free_states(environment, arm, random);
    check_states(state, environment, arm, positions);
}
BENCHMARK(BM_CheckCollisionAmongObstacles)->Unit(benchmark::kMicrosecond);

void BM_CheckCollisionAgainstDepthMap(benchmark::State& state) {
    auto arm = make_arm();
    Environment environment(arm, safety_margin);
    add_depth_map(environment);
    std::mt19937 random(7);
    const auto positions = free_states(environment, arm, random);
    check_states(state, environment, arm, positions);
}
BENCHMARK(BM_CheckCollisionAgainstDepthMap)->Unit(benchmark::kMicrosecond);

//! A 6-joint trajectory of the generator's form moving at constant speed from a to b in 2 s.
mirvek::Trajectory straight(const std::vector<double>& a, const std::vector<double>& b, double duration) {
    mirvek::Trajectory trajectory(a.size(), 0);
    trajectory.duration = duration;
    trajectory.cumulative_times[0] = duration;
    for (std::size_t dof = 0; dof < a.size(); ++dof) {
        const auto one = test::line_trajectory(a[dof], b[dof], duration);
        trajectory.profiles[0][dof] = one.profiles[0][0];
    }
    return trajectory;
}

__attribute__((noinline)) void check_trajectory(benchmark::State& state, Collision& collision,
                                                const std::shared_ptr<Robot>& robot,
                                                const mirvek::Trajectory& trajectory) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(collision.check_trajectory(robot, trajectory, {}));
    }
}

void BM_CheckTrajectory(benchmark::State& state) {
    auto arm = make_arm();
    std::shared_ptr<Robot> robot = arm;
    Environment environment(arm, safety_margin);
    std::mt19937 random(7);
    add_mixed_obstacles(environment, random);
    const auto positions = free_states(environment, arm, random);
    // The first free straight line between two free states; its samples all need testing.
    mirvek::Trajectory trajectory;
    for (std::size_t k = 0; k + 1 < positions.size(); ++k) {
        trajectory = straight(positions[k], positions[k + 1], 2.0);
        if (!environment.collision->check_trajectory(robot, trajectory, {})) {
            break;
        }
    }
    check_trajectory(state, *environment.collision, robot, trajectory);
    state.counters["samples"] = double(std::ceil(2.0 / environment.collision->time_step) + 1);
    state.counters["free"] = environment.collision->check_trajectory(robot, trajectory, {}) ? 0.0 : 1.0;
}
BENCHMARK(BM_CheckTrajectory)->Unit(benchmark::kMicrosecond);

//! The measured time is the removal alone; the counters give it and the time of adding the same
//! spheres per obstacle, in microseconds.
void BM_RemoveObstaclesOfOneName(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto count = std::size_t(state.range(0));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1.4, 1.4), height(0.0, 1.6);
    std::vector<Frame> origins;
    for (std::size_t i = 0; i < count; ++i) {
        origins.push_back(Frame::from_translation(coordinate(random), coordinate(random), height(random)));
    }
    double adding = 0.0, removing = 0.0;
    for (auto _ : state) {
        auto arm = make_arm();
        Environment environment(arm, safety_margin);
        const auto start = Clock::now();
        for (const auto& origin : origins) {
            environment.add_obstacle("sphere", Sphere(0.05f), origin);
        }
        const auto added = Clock::now();
        environment.remove_obstacle("sphere");
        const auto removed = Clock::now();
        adding += std::chrono::duration<double>(added - start).count();
        removing += std::chrono::duration<double>(removed - added).count();
        state.SetIterationTime(std::chrono::duration<double>(removed - added).count());
        if (!environment.get_obstacles().empty()) {
            state.SkipWithError("spheres left after their removal");
        }
    }
    const double per_obstacle = 1e6 / (double(state.iterations()) * double(count));
    state.counters["add_us_per_obstacle"] = adding * per_obstacle;
    state.counters["remove_us_per_obstacle"] = removing * per_obstacle;
}
BENCHMARK(BM_RemoveObstaclesOfOneName)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

//! Boxes of 5 to 25 cm around the arm; the measured time is removing obstacles one by one from
//! all over the scene, by their pointers, each removal timed alone, and putting them back after
//! each round. The counters give a removal and an add at this size, in microseconds.
void BM_RemoveObstaclesOneByOne(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t per_round = 16;
    const auto count = std::size_t(state.range(0));
    auto arm = make_arm();
    Environment environment(arm, safety_margin);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1.4, 1.4), height(0.0, 1.6), size(0.05, 0.25);
    for (std::size_t i = 0; i < count; ++i) {
        const auto s = float(size(random));
        environment.add_obstacle(Box(s, s, s),
                                 Frame::from_translation(coordinate(random), coordinate(random), height(random)));
    }
    double adding = 0.0, removing = 0.0;
    std::size_t round = 0;
    for (auto _ : state) {
        const auto obstacles = environment.get_obstacles();
        std::vector<std::shared_ptr<Obstacle>> removed;
        for (std::size_t k = 0; k < per_round; ++k) {
            removed.push_back(obstacles[(k * count / per_round + round * 7) % count]);
        }
        ++round;
        double round_removing = 0.0;
        for (const auto& obstacle : removed) {
            const auto start = Clock::now();
            environment.remove_obstacle(obstacle);
            round_removing += std::chrono::duration<double>(Clock::now() - start).count();
        }
        const auto start = Clock::now();
        for (const auto& obstacle : removed) {
            environment.add_obstacle(obstacle);
        }
        adding += std::chrono::duration<double>(Clock::now() - start).count();
        removing += round_removing;
        state.SetIterationTime(round_removing);
    }
    if (environment.get_obstacles().size() != count) {
        state.SkipWithError("the scene lost or gained obstacles");
    }
    const double per_obstacle = 1e6 / (double(state.iterations()) * double(per_round));
    state.counters["add_us"] = adding * per_obstacle;
    state.counters["remove_us"] = removing * per_obstacle;
    state.counters["remove_per_add"] = removing / adding;
}
BENCHMARK(BM_RemoveObstaclesOneByOne)->Arg(1000)->Arg(3000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
