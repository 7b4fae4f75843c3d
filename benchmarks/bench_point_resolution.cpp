// Resolving a motion's ends: a joint start and a Cartesian goal without a reference configuration,
// as the planner does it for every Cartesian request. The goal is first solved from the middle of
// the joint limits and then again near the start, every candidate checked for collisions against
// the arm itself. One arm with the analytic Universal Robots solver and one with the numeric one.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/point_resolution.hpp>
#include <orvalt/robots/robot.hpp>

using namespace orvalt;

namespace {

constexpr std::size_t requests = 64;

struct Request {
    std::vector<double> start;
    CartesianWaypoint goal;
};

// Goals a short move away from collision-free starts, so that every request resolves.
std::vector<Request> make_requests(const std::shared_ptr<RobotArm>& arm, Environment& environment) {
    std::mt19937 random(7);
    std::vector<Request> result;
    while (result.size() < requests) {
        std::vector<double> start(arm->degrees_of_freedom);
        std::vector<double> goal(arm->degrees_of_freedom);
        for (std::size_t i = 0; i < start.size(); ++i) {
            const double lower = std::max(arm->min_position[i], -3.0);
            const double upper = std::min(arm->max_position[i], 3.0);
            start[i] = std::uniform_real_distribution<double>(lower, upper)(random);
            goal[i] = std::clamp(start[i] + std::uniform_real_distribution<double>(-0.3, 0.3)(random), lower, upper);
        }
        if (environment.check_collision(arm, start) || environment.check_collision(arm, goal)) {
            continue;
        }
        result.push_back({start, CartesianWaypoint(arm->calculate_tcp(goal))});
    }
    return result;
}

void BM_ResolveCartesianGoal(benchmark::State& state, const std::string& model) {
    auto arm = RobotArm::from_model(model);
    Environment environment(arm);
    const auto list = make_requests(arm, environment);
    const PointImpl::DistanceFunction distance = [](const std::shared_ptr<RobotArm>&, const std::vector<double>& a,
                                                    const std::vector<double>& b) {
        return 0.1 * kinematics::default_distance(a, b);
    };
    const PointImpl::ValidityFunction valid = [&environment](const std::shared_ptr<Robot>& robot,
                                                             const std::vector<double>& q, CollisionDetail& detail) {
        return !environment.check_collision(robot, q, detail);
    };
    std::size_t i = 0;
    std::size_t failures = 0;
    for (auto _ : state) {
        const Request& request = list[i++ % list.size()];
        Waypoint start_out;
        Waypoint goal_out;
        const auto result = PointImpl::get_start_goal_waypoints(request.start, request.goal, start_out, goal_out, arm,
                                                                distance, valid, valid);
        failures += result != PlanningError::Success;
        benchmark::DoNotOptimize(goal_out.position.data());
    }
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK_CAPTURE(BM_ResolveCartesianGoal, universal_ur10e_analytic, std::string("universal_ur10e"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ResolveCartesianGoal, yaskawa_hc10_numeric, std::string("yaskawa_hc10"))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
