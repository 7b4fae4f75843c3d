// Cartesian motions of a 6-axis arm (UR10e, 500 Hz): a 0.5 m linear motion, and a path blended
// through 10 waypoints followed at 0.25 m/s. Reports the plan time, and as counters the worst
// distance of the tool from the commanded line or path over all samples (metres) and the
// trajectory's duration.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/motions/path_following_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

const std::vector<double> reference {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};

std::shared_ptr<Planner> make_planner(const std::shared_ptr<RobotArm>& arm) {
    const auto home = std::filesystem::temp_directory_path() / "orvalt-bench-cartesian";
    std::filesystem::create_directories(home);
    ::setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);
    return std::make_shared<Planner>(arm);
}

void LinearMotionHalfMetre(benchmark::State& state) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    auto planner = make_planner(arm);
    const Frame start = arm->calculate_tcp(reference);
    const Frame goal_pose = start * Frame::from_euler(0.3, -0.37, 0.15, 0.0, 0.0, 0.3);
    const auto goal = arm->inverse_kinematics(goal_pose, reference);
    if (!goal || std::abs((goal_pose.translation() - start.translation()).norm() - 0.5) > 0.01) {
        state.SkipWithError("the goal of the half-metre line is out of reach");
        return;
    }
    const LinearMotion motion("line", arm, Waypoint(reference), Waypoint(*goal));
    double deviation = 0.0;
    double duration = 0.0;
    for (auto _ : state) {
        arm->position = reference;
        auto result = planner->plan(motion);
        if (!result) {
            state.SkipWithError(result.error().description.c_str());
            return;
        }
        duration = result->duration;
        state.PauseTiming();
        const Eigen::Vector3d direction = (goal_pose.translation() - start.translation()).normalized();
        for (const auto& q : result->positions) {
            const Eigen::Vector3d offset = arm->calculate_tcp(q).translation() - start.translation();
            deviation = std::max(deviation, (offset - offset.dot(direction) * direction).norm());
        }
        state.ResumeTiming();
    }
    state.counters["worst_deviation_m"] = deviation;
    state.counters["duration_s"] = duration;
}
BENCHMARK(LinearMotionHalfMetre)->Unit(benchmark::kMillisecond);

void BlendedPathTenWaypoints(benchmark::State& state) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    auto planner = make_planner(arm);
    const Frame origin = arm->calculate_tcp(reference);
    std::vector<Frame> waypoints;
    for (int k = 0; k < 10; ++k) {
        // A zigzag 5 cm wide, advancing 4 cm per waypoint, the tool turning slowly about its axis.
        waypoints.push_back(origin * Frame::from_euler(0.04 * k, (k % 2 == 0) ? 0.0 : 0.05, 0.0, 0.0, 0.0, 0.03 * k));
    }
    const Path path = Path::from_waypoints(waypoints, std::nullopt, false);
    PathFollowingMotion motion("zigzag", arm, path, 0.25);
    motion.reference_config = reference;
    double deviation = 0.0;
    double duration = 0.0;
    for (auto _ : state) {
        auto result = planner->plan(motion);
        if (!result) {
            state.SkipWithError(result.error().description.c_str());
            return;
        }
        duration = result->duration;
        state.PauseTiming();
        // The distance of every sample's tool from the path sampled every 10 µm (so up to 5 µm
        // of the figure is the reference's own spacing).
        const auto fine = path.sample_positions(0.001, 0.01);
        for (const auto& q : result->positions) {
            const Eigen::Vector3d p = arm->calculate_tcp(q).translation();
            double nearest = 1e9;
            for (const auto& frame : fine) {
                nearest = std::min(nearest, (frame.translation() - p).norm());
            }
            deviation = std::max(deviation, nearest);
        }
        state.ResumeTiming();
    }
    state.counters["worst_deviation_m"] = deviation;
    state.counters["duration_s"] = duration;
}
BENCHMARK(BlendedPathTenWaypoints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
