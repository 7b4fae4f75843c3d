// Seeded random cases of every motion kind, planned and then measured from their samples: how
// many succeed, how long the trajectories last, how long planning takes, and how many samples
// leave the robot's position, velocity, acceleration or jerk limits. One iteration plans every
// case of its kind once; run with repetitions for a median and spread.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/motions/path_following_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/kuka.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "random_joints.hpp"
#include "sample_limits.hpp"

namespace {

using Joints = std::vector<double>;

using orvalt::test::iiwa_centre;
using orvalt::test::ur_centre;
using Random = std::mt19937;

// Plans batches of seeded random motions and sums up how they came out. Each benchmark sets up an
// arm and an environment, then gives plan_cases a lambda that draws one case from the generator it
// receives and plans it. plan_cases adds every result to a LimitTally, which measures the samples
// of the successful plans and finally publishes the totals as counters. The cases of a batch share
// one generator, so adding, removing or reordering a draw changes all the draws after it, and
// figures from before and after such an edit no longer describe the same motions.
struct LimitTally {
    std::size_t cases = 0;
    std::size_t succeeded = 0;
    std::size_t samples = 0;
    std::size_t samples_beyond = 0;
    std::size_t trajectories_beyond = 0;
    double duration = 0.0;
    double worst_acceleration = 0.0;
    double worst_jerk = 0.0;

    // A failed plan raises only the case count, so durations, sample counts and worst values
    // describe the successful plans alone. The worst values are maxima over the whole batch, not
    // averages.
    void add(const std::expected<orvalt::Trajectory, orvalt::PlanningError>& result, const orvalt::Robot& robot) {
        ++cases;
        if (!result) {
            return;
        }
        ++succeeded;
        duration += result->duration;
        const auto report = orvalt::testing::measure_sample_limits(*result, robot);
        samples += report.samples;
        samples_beyond += report.samples_beyond;
        // A trajectory counts once here however many of its samples are beyond the limits;
        // samples_beyond holds the number of samples.
        trajectories_beyond += report.keeps_limits() ? 0 : 1;
        worst_acceleration = std::max(worst_acceleration, report.acceleration);
        worst_jerk = std::max(worst_jerk, report.jerk);
    }

    // Needs at least one added case, as the success rate divides by the case count. The mean
    // duration divides by the successes and is reported as 0 when every plan failed. With 16
    // cases, 12 successes and 30 s in total, the rate is 0.75 and the mean 2.5 s.
    void report(benchmark::State& state) const {
        state.counters["cases"] = static_cast<double>(cases);
        state.counters["success_rate"] = static_cast<double>(succeeded) / static_cast<double>(cases);
        state.counters["mean_duration_s"] = succeeded > 0 ? duration / static_cast<double>(succeeded) : 0.0;
        state.counters["samples_beyond"] = static_cast<double>(samples_beyond);
        state.counters["plans_beyond"] = static_cast<double>(trajectories_beyond);
        state.counters["worst_acc_ratio"] = worst_acceleration;
        state.counters["worst_jerk_ratio"] = worst_jerk;
    }
};

Joints around(const Joints& centre, double spread, Random& random) {
    return orvalt::test::joints_around(centre, spread, random);
}

double uniform(double low, double high, Random& random) { return orvalt::test::uniform_in(low, high, random); }

//! Plans `count` seeded cases per iteration, each made and planned by plan_case(random), and
//! reports the tally of the last iteration.
template <class PlanCase>
void plan_cases(benchmark::State& state, const orvalt::Robot& robot, int count, PlanCase plan_case) {
    LimitTally tally;
    for (auto _ : state) {
        // Starting from an empty tally keeps the counters to one batch however many iterations
        // run.
        tally = {};
        // Seeding inside the loop makes every iteration and repetition draw the same cases, so a
        // spread in the times does not come from different motions.
        Random random(28);
        for (int k = 0; k < count; ++k) {
            tally.add(plan_case(random), robot);
        }
    }
    tally.report(state);
}

// Point-to-point motions with a Cartesian retraction and approach along the tool axis.
void PointToPointWithSections(benchmark::State& state) {
    auto arm = std::make_shared<orvalt::robots::UniversalUR10e>();
    auto environment = std::make_shared<orvalt::Environment>(arm);
    plan_cases(state, *arm, 16, [&](Random& random) {
        // A new planner for each case keeps one case's planner state from reaching the next; the
        // environment is shared by all of them.
        orvalt::Planner planner(environment);
        orvalt::Motion motion("sections", arm, around(ur_centre, 0.6, random), around(ur_centre, 0.6, random));
        // The offset is 4 to 12 cm along negative z: a draw of 0.1 gives the translation (0, 0,
        // -0.1). The approach below gets its own draw, so the two sections usually differ in
        // length.
        motion.linear_retraction =
            orvalt::LinearSection {orvalt::Frame::from_translation(0, 0, -uniform(0.04, 0.12, random))};
        motion.linear_approach =
            orvalt::LinearSection {orvalt::Frame::from_translation(0, 0, -uniform(0.04, 0.12, random))};
        return planner.plan(motion);
    });
}
// One iteration is the whole batch, so the reported time covers all 16 cases and not a single
// motion.
BENCHMARK(PointToPointWithSections)->Iterations(1)->Unit(benchmark::kMillisecond);

// Straight lines of up to 0.3 m with a small turn of the tool; range(0): 0 UR10e, 1 iiwa7.
void LinearMotions(benchmark::State& state) {
    std::shared_ptr<orvalt::RobotArm> arm;
    if (state.range(0) == 0) {
        arm = std::make_shared<orvalt::robots::UniversalUR10e>();
    } else {
        arm = std::make_shared<orvalt::robots::KukaIiwa7>();
    }
    // The centre is picked by the same argument as the arm, so that the drawn joint positions
    // belong to that arm; a further arm needs a branch in both places.
    const Joints& centre = state.range(0) == 0 ? ur_centre : iiwa_centre;
    auto environment = std::make_shared<orvalt::Environment>(arm);
    plan_cases(state, *arm, 60, [&](Random& random) {
        orvalt::Planner planner(environment);
        const Joints start = around(centre, 0.6, random);
        // Each component is drawn on its own, so 0.3 bounds a single axis and not the length:
        // three draws of 0.3 give a line of about 0.52 m.
        const orvalt::Frame move = orvalt::Frame::from_euler(uniform(-0.3, 0.3, random), uniform(-0.3, 0.3, random),
                                                             uniform(-0.3, 0.3, random), uniform(-0.3, 0.3, random),
                                                             uniform(-0.3, 0.3, random), uniform(-0.3, 0.3, random));
        // Multiplying on the right applies the move in the axes of the tool at the start pose, so
        // the same draw points in different directions for different starts.
        const orvalt::Frame goal = arm->calculate_tcp(start) * move;
        orvalt::LinearMotion motion("line", arm, start, orvalt::CartesianWaypoint(goal, start));
        return planner.plan(motion);
    });
}
BENCHMARK(LinearMotions)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Point-to-point motions whose tool speed is capped at 0.1 to 0.4 m/s.
void TcpSpeedCutoff(benchmark::State& state) {
    auto arm = std::make_shared<orvalt::robots::UniversalUR10e>();
    auto environment = std::make_shared<orvalt::Environment>(arm);
    plan_cases(state, *arm, 16, [&](Random& random) {
        orvalt::Planner planner(environment);
        orvalt::Motion motion("cutoff", arm, around(ur_centre, 0.9, random), around(ur_centre, 0.9, random));
        // The cap is drawn after both joint positions, so every case has its own cap as well as
        // its own endpoints.
        motion.cartesian_tcp_speed_cutoff = uniform(0.1, 0.4, random);
        return planner.plan(motion);
    });
}
BENCHMARK(TcpSpeedCutoff)->Iterations(1)->Unit(benchmark::kMillisecond);

// Lines (range(0) 0) and arcs (1) followed at 0.05 to 0.5 m/s.
void PathFollowing(benchmark::State& state) {
    auto arm = std::make_shared<orvalt::robots::UniversalUR10e>();
    auto environment = std::make_shared<orvalt::Environment>(arm);
    plan_cases(state, *arm, 20, [&](Random& random) {
        orvalt::Planner planner(environment);
        const Joints start = around(ur_centre, 0.6, random);
        const orvalt::Frame from = arm->calculate_tcp(start);
        orvalt::Path path;
        if (state.range(0) == 0) {
            // Here the translation stands on the left, so it shifts the pose along the base axes
            // and leaves the tool's orientation as it is at the start.
            const orvalt::Frame to =
                orvalt::Frame::from_translation(uniform(-0.3, 0.3, random), uniform(-0.3, 0.3, random),
                                                uniform(-0.3, 0.3, random)) *
                from;
            path = orvalt::Path(std::make_shared<orvalt::LinearPath>(from, to));
        } else {
            const auto& p = from.translation();
            const double radius = uniform(0.05, 0.25, random);
            const double turn = uniform(0.0, 2.0 * M_PI, random);
            // The centre lies at the start's height, one radius away in a random horizontal
            // direction, which puts the start on the circle about the vertical axis given below.
            // For a start at (0.5, 0.2, 0.4), radius 0.1 and turn 0, the centre is (0.6, 0.2,
            // 0.4).
            const std::array<double, 3> centre {p.x() + radius * std::cos(turn), p.y() + radius * std::sin(turn),
                                                p.z()};
            path = orvalt::Path(std::make_shared<orvalt::CircularPath>(from, uniform(0.5, 2.0, random), centre,
                                                                       std::array<double, 3> {0.0, 0.0, 1.0}, false));
        }
        orvalt::PathFollowingMotion motion("follow", arm, path, uniform(0.05, 0.5, random));
        // These are the joints from which the path's first pose was computed, so the reference is
        // a joint position known to reach it.
        motion.reference_config = start;
        return planner.plan(motion);
    });
}
BENCHMARK(PathFollowing)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 7-axis arm between boxes, where intermediate positions may sit on a joint's limit.
void SevenAxisAmongBoxes(benchmark::State& state) {
    auto arm = std::make_shared<orvalt::robots::KukaIiwa7>();
    auto environment = std::make_shared<orvalt::Environment>(arm);
    // The boxes have their own generator and are placed before any case is drawn, so all cases
    // meet the same scene and changes to the cases leave it as it is.
    std::mt19937 boxes(7);
    for (int b = 0; b < 6; ++b) {
        const double angle = uniform(0.0, 2.0 * M_PI, boxes);
        // Distance and angle are polar coordinates about the base's vertical axis, so box centres
        // stay at least 0.45 m from it; angle 0 and distance 0.5 give x = 0.5, y = 0.
        const double distance = uniform(0.45, 0.8, boxes);
        environment->add_obstacle(orvalt::Box(0.1f, 0.1f, 0.1f),
                                  orvalt::Frame::from_translation(distance * std::cos(angle),
                                                                  distance * std::sin(angle),
                                                                  uniform(0.1, 0.9, boxes)));
    }
    plan_cases(state, *arm, 12, [&](Random& random) {
        orvalt::Planner planner(environment);
        // The draw is given the arm but not the boxes, so nothing here keeps an endpoint clear of
        // them; success_rate counts whatever the planner returns for such a case.
        orvalt::Motion motion("boxes", arm, orvalt::test::joints_within(iiwa_centre, 1.2, *arm, random),
                              orvalt::test::joints_within(iiwa_centre, 1.2, *arm, random));
        return planner.plan(motion);
    });
}
BENCHMARK(SevenAxisAmongBoxes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
