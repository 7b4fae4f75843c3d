// A sequence of five motions of a 6-axis arm (UR10e, 500 Hz), a pick and place: to the pick
// approach pose (a Cartesian goal), straight down to the pick, straight up, across to the place
// approach pose (a Cartesian goal), straight down to the place. Reports the plan time of the whole
// sequence in free space, and with a small ball in the way of the solver's first wrist
// configuration at the pick, so that the search must backtrack over the pick approach's
// solutions. Counters: the summed duration of the five trajectories, in seconds.
//
// A pick of a 7-axis arm (Franka Panda on a table, numeric solver, up to 64 candidates a Cartesian
// goal), seed 1: to the pose above the part, straight down 12 cm, straight back up, all three goals
// Cartesian. From the first configuration the search meets above the part, the way back up cannot
// be made, whichever candidate it is handed; the second answers. SequenceSevenAxisPickDeadEnd is
// that first branch alone: the same three motions with the first two goals given as the joints
// where the search first reaches them (written out below), so only the last line searches its 64
// candidates and none answers. Counters: answered (1 or 0), and the summed duration of the
// trajectories.
//
// SequenceSevenAxisUnreachableLastLine: a Panda in free space, seed 70: a 6 cm line to a Cartesian
// pose (64 candidates), a point-to-point motion to a joint goal, and a 3 cm line whose goal pose
// the solver reaches from none of its references. The last line starts at the joint goal whichever
// candidate the first line took. Counter: answered (0).
//
// SequenceSevenAxisFarGoalAfterLine: a Panda in free space, seed 31: a point-to-point motion to a
// Cartesian pose (64 candidates), a 3 cm line down from it, and a point-to-point motion to a pose
// 2.5 m away, which no joint position reaches. Counter: answered (0).

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/franka.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

const std::vector<double> home {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};

void use_bench_home() {
    const auto directory = std::filesystem::temp_directory_path() / "orvalt-bench-sequences";
    std::filesystem::create_directories(directory);
    ::setenv("ORVALT_HOME_DIRECTORY", directory.c_str(), 1);
}

struct Cell {
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;
    std::vector<AnyMotion> motions;

    explicit Cell(bool ball) {
        use_bench_home();
        arm->name = "arm";
        arm->position = home;
        environment = std::make_shared<Environment>(arm);
        if (ball) {
            environment->add_obstacle(Sphere(0.05f), Frame::from_translation(0.82, 0.19, 0.31));
        }
        planner = std::make_shared<Planner>(environment);

        const Frame above_pick = arm->calculate_tcp(home) * Frame::from_translation(0.1, 0.1, 0.0);
        const Frame pick = Frame::from_translation(0.0, 0.0, -0.3) * above_pick;
        const Frame above_place = Frame::from_translation(-0.4, 0.5, 0.0) * above_pick;
        const Frame place = Frame::from_translation(0.0, 0.0, -0.2) * above_place;
        const auto line = [this](const Frame& from, const Frame& to) {
            LinearMotion motion("line", arm, CartesianWaypoint(from), CartesianWaypoint(to));
            motion.ignore_collisions = false;
            return motion;
        };
        motions = {Motion("to pick", arm, home, CartesianWaypoint(above_pick)), line(above_pick, pick),
                   line(pick, above_pick),
                   Motion("to place", arm, CartesianWaypoint(above_pick), CartesianWaypoint(above_place)),
                   line(above_place, place)};
    }
};

void run(benchmark::State& state, bool ball) {
    Cell cell(ball);
    double duration = 0.0;
    for (auto _ : state) {
        cell.arm->position = home;
        const auto result = cell.planner->plan(cell.motions);
        if (!result) {
            state.SkipWithError(result.error().description.c_str());
            return;
        }
        duration = 0.0;
        for (const auto& trajectory : *result) {
            duration += trajectory.duration;
        }
    }
    state.counters["trajectory_s"] = duration;
}

void SequenceFiveMotionsFreeSpace(benchmark::State& state) { run(state, false); }

void SequenceFiveMotionsBacktracking(benchmark::State& state) { run(state, true); }

struct PickCell {
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::FrankaPanda>();
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;
    const std::vector<double> home {0.0, -0.6, 0.0, -2.2, 0.0, 1.7, 0.8};
    const Frame down = Frame::from_euler(0, 0, 0, std::numbers::pi, 0, 0);
    const Frame above = Frame::from_translation(0.45, 0.3, 0.24) * down;
    const Frame at = Frame::from_translation(0.45, 0.3, 0.12) * down;

    PickCell() {
        use_bench_home();
        environment = std::make_shared<Environment>(arm, 0.01);
        environment->add_obstacle("table", Box(1.6f, 1.6f, 0.04f), Frame::from_translation(0.3, 0.0, -0.03));
        planner = std::make_shared<Planner>(environment);
    }

    std::vector<AnyMotion> pick(const PointOrRegion& above_goal, const Point& at_goal) const {
        return {Motion("above", arm, home, above_goal), LinearMotion("down", arm, CartesianWaypoint(above), at_goal),
                LinearMotion("up", arm, CartesianWaypoint(at), CartesianWaypoint(above))};
    }
};

void plan_pick(benchmark::State& state, PickCell& cell, const std::vector<AnyMotion>& motions) {
    bool answered = false;
    double duration = 0.0;
    for (auto _ : state) {
        cell.arm->position = cell.home;
        cell.planner->set_seed(1);
        const auto result = cell.planner->plan(motions);
        answered = result.has_value();
        duration = 0.0;
        for (const auto& trajectory : answered ? *result : std::vector<Trajectory> {}) {
            duration += trajectory.duration;
        }
    }
    state.counters["answered"] = answered ? 1.0 : 0.0;
    state.counters["trajectory_s"] = duration;
}

void SequenceSevenAxisPick(benchmark::State& state) {
    PickCell cell;
    plan_pick(state, cell, cell.pick(CartesianWaypoint(cell.above), CartesianWaypoint(cell.at)));
}

void SequenceSevenAxisPickDeadEnd(benchmark::State& state) {
    PickCell cell;
    // The first candidate of the pose above the part from home with seed 1, and where the line
    // down from there ends.
    const std::vector<double> above {-2.8023983857275185,  -0.28433185642571934, -2.8973,           -2.2552390926292496,
                                     -0.11815135700560933, 2.528268844818479,    0.6708080671808365};
    const std::vector<double> at {-2.83800035873506,    -0.5848474552854158, -2.8973,           -2.200744610305914,
                                  -0.35683664002039206, 2.7493463979484702,  0.8402674808252751};
    plan_pick(state, cell, cell.pick(above, at));
}

//! A Panda in free space whose sequence is refused, planned from `start` after `seed`.
void plan_refused(benchmark::State& state, const std::shared_ptr<RobotArm>& arm, const std::vector<double>& start,
                  unsigned seed, const std::vector<AnyMotion>& motions) {
    auto environment = std::make_shared<Environment>(arm);
    Planner planner(environment);
    bool answered = false;
    for (auto _ : state) {
        arm->position = start;
        environment->update_joint_position(arm, start);
        planner.set_seed(seed);
        answered = planner.plan(motions).has_value();
    }
    state.counters["answered"] = answered ? 1.0 : 0.0;
}

void SequenceSevenAxisUnreachableLastLine(benchmark::State& state) {
    use_bench_home();
    auto arm = std::make_shared<robots::FrankaPanda>();
    arm->name = "arm";
    const std::vector<double> q0 {0.15457976195594902,  0.19241639824886891, -0.32540863653422525, -1.9204474792018609,
                                  -0.07251118210204588, 1.5036535286131194,  -0.7267917420651178};
    const std::vector<double> q2 {1.3708796090194704, -0.3610535221314357, -0.6937420732310344, -0.935070484244962,
                                  -0.234939040301811, 0.9361037429468821,  0.5851545270314884};
    const Frame b = arm->calculate_tcp(q0) * Frame::from_translation(0, 0, 0.06);
    const Frame unreachable = arm->calculate_tcp(q2) * Frame::from_translation(0, 0, -0.03);
    plan_refused(state, arm, q0, 70,
                 {LinearMotion(arm, q0, CartesianWaypoint(b)), Motion("to q2", arm, CartesianWaypoint(b), q2),
                  LinearMotion(arm, q2, CartesianWaypoint(unreachable))});
}

void SequenceSevenAxisFarGoalAfterLine(benchmark::State& state) {
    use_bench_home();
    auto arm = std::make_shared<robots::FrankaPanda>();
    const std::vector<double> a {1.1681096877636254, -0.7620967591089132, 0.5004529876929849, -1.5751247512698203,
                                 0.5140614981248244, 0.7967090906390873,  -1.3002766193019422};
    const std::vector<double> b {-0.21906091849824705, -0.6985220602228794, -0.6233335275335405, -1.8246573123431962,
                                 -1.3926767413565115,  2.0079504398635932,  1.1499559436045863};
    const Frame goal = arm->calculate_tcp(b);
    const Frame below = goal * Frame::from_translation(0, 0, -0.03);
    const CartesianWaypoint far(Frame::from_translation(2.5, 0, 0.4));
    plan_refused(state, arm, a, 31,
                 {Motion("to goal", arm, a, CartesianWaypoint(goal)),
                  LinearMotion(arm, CartesianWaypoint(goal), CartesianWaypoint(below)),
                  Motion("far", arm, CartesianWaypoint(below), far)});
}

}  // namespace

BENCHMARK(SequenceFiveMotionsFreeSpace)->Unit(benchmark::kMillisecond);
BENCHMARK(SequenceFiveMotionsBacktracking)->Unit(benchmark::kMillisecond);
BENCHMARK(SequenceSevenAxisPick)->Unit(benchmark::kMillisecond);
BENCHMARK(SequenceSevenAxisPickDeadEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(SequenceSevenAxisUnreachableLastLine)->Unit(benchmark::kMillisecond);
BENCHMARK(SequenceSevenAxisFarGoalAfterLine)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
