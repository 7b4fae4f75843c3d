// Linear approach and retraction sections of a 6-axis arm, and one trainer evaluation: what a
// motion with sections adds before and after its search, and what policy training pays per candidate.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/planner/training/trainer.hpp>

namespace {

using Joints = std::vector<double>;

const Joints near {0.3, -1.2, 1.4, -1.0, 1.2, 0.4};

// Ten centimetres back along the tool axis; range(0): 0 Cartesian, 1 joint space; range(1): smooth.
void LinearRetractionSixAxis(benchmark::State& state) {
    std::shared_ptr<orvalt::RobotArm> arm = std::make_shared<orvalt::robots::UniversalUR5e>();
    auto environment = std::make_shared<orvalt::Environment>(arm);
    orvalt::LinearSection section;
    section.offset = orvalt::Frame::from_translation(0, 0, -0.1);
    section.approximation = state.range(0) == 0 ? orvalt::LinearSection::Approximation::Never
                                                : orvalt::LinearSection::Approximation::Always;
    section.smooth_transition = state.range(1) != 0;
    for (auto _ : state) {
        auto result = orvalt::motion::plan_linear_section<true>(arm, environment, section, near, 0.01);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(LinearRetractionSixAxis)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// One candidate waypoint of a base swing past a box, without sections.
void TrainerEvaluationSixAxis(benchmark::State& state) {
    std::shared_ptr<orvalt::Robot> robot = std::make_shared<orvalt::robots::UniversalUR5e>();
    auto environment = std::make_shared<orvalt::Environment>(robot);
    const Joints start {-0.8, -1.9, 1.9, -1.57, -1.57, 0.0};
    const Joints goal {0.8, -1.9, 1.9, -1.57, -1.57, 0.0};
    const Joints midpoint {0.0, -1.9, 1.9, -1.57, -1.57, 0.0};
    const Eigen::Vector3d tool =
        std::dynamic_pointer_cast<orvalt::RobotArm>(robot)->calculate_tcp(midpoint).translation();
    environment->add_obstacle(orvalt::Box(0.15f, 0.15f, 0.15f),
                              orvalt::Frame::from_translation(tool.x(), tool.y(), tool.z()));
    orvalt::Trainer trainer(environment, orvalt::Motion("swing", robot, start, goal), 1);
    const std::vector<Joints> candidate {{0.0, -1.5, 1.2, -1.57, -1.57, 0.0}};
    for (auto _ : state) {
        auto result =
            trainer.calculate_motion_with_waypoints(orvalt::Waypoint(start), orvalt::Waypoint(goal), candidate);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(TrainerEvaluationSixAxis)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
