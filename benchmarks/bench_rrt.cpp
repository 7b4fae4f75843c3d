// The RRT* search of initial paths on a 6-axis catalogue arm that must swing around a pillar
// standing between its start and its goal: the time to the first path (no refinement) and the
// full search with the default 512 refinement steps, over 100 seeded problems (start and goal
// jittered per seed). Each repetition solves one problem, so that the aggregates are the median
// and spread over the problems; the mean of success_rate is the rate of problems solved. Edges are
// tested every 0.05 rad. At the planner's default spacing of 3.33 rad an edge shorter than
// 6.66 rad is tested at its end only, so the blocked straight swing passes at once; that case
// is measured too, for comparison.

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/sampling/rrt_star.hpp>

using namespace orvalt;

namespace {

constexpr std::size_t problem_count = 100;

struct Problem {
    std::vector<double> start, goal;
};

struct Scene {
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment;
    std::vector<Problem> problems;

    Scene() {
        arm->name = "arm";
        environment = std::make_shared<Environment>(arm);
        // A pillar 0.3 m thick and 2 m high, 0.8 m in front of the arm.
        environment->add_obstacle(Box(0.3f, 0.3f, 2.0f), Frame::from_translation(0.8, 0.0, 1.0));
        const std::vector<double> start {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
        const std::vector<double> goal {0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
        for (std::uint32_t seed = 0; problems.size() < problem_count; ++seed) {
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> jitter(-0.1, 0.1);
            Problem p {start, goal};
            for (std::size_t k = 0; k < 6; ++k) {
                p.start[k] += jitter(random);
                p.goal[k] += jitter(random);
            }
            if (!environment->check_collision(arm, p.start) && !environment->check_collision(arm, p.goal)) {
                problems.push_back(p);
            }
        }
    }
};

void run(benchmark::State& state, float eps_collision, std::size_t optimization_steps, std::size_t& next_problem) {
    static Scene scene;
    sampling_based::CollisionAdapter adapter {scene.environment->collision, scene.arm};
    const std::size_t index = next_problem++ % problem_count;
    const auto& problem = scene.problems[index];
    bool solved = false;
    double points = 0.0;
    for (auto _ : state) {
        sampling_based::RRTStar search {
            .dofs = 6,
            .collision_adapter = &adapter,
            .sampler = sampling_based::Sampler(scene.arm->get_min_position(), scene.arm->get_max_position(),
                                               std::uint32_t(index)),
            .eps_steering = 1000.0f,
            .eps_collision = eps_collision,
            .max_steps = 16384,
            .optimization_steps = optimization_steps,
        };
        const auto result = search.solve(problem.start, problem.goal);
        solved = result.has_value();
        points = result ? double(result->path.size()) : 0.0;
    }
    state.counters["success_rate"] = solved ? 1.0 : 0.0;
    state.counters["path_points"] = points;
}

std::size_t first_path_problem = 0, full_search_problem = 0, default_spacing_problem = 0;

void BM_RRTFirstPath(benchmark::State& state) { run(state, 0.05f, 0, first_path_problem); }
void BM_RRTFullSearch(benchmark::State& state) { run(state, 0.05f, 512, full_search_problem); }
void BM_RRTFirstPathDefaultSpacing(benchmark::State& state) { run(state, 3.33f, 0, default_spacing_problem); }
BENCHMARK(BM_RRTFirstPath)->Iterations(1)->Repetitions(problem_count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RRTFullSearch)->Iterations(1)->Repetitions(problem_count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RRTFirstPathDefaultSpacing)->Iterations(1)->Repetitions(problem_count)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
