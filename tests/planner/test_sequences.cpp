// Sequences of motions: each motion starts exactly where the previous one ended, the search over
// the inverse-kinematics solutions of Cartesian goals backtracks when a later motion cannot be
// planned (on a 7-axis arm too, without planning the same line once per candidate, nor searching a
// dead end again once per candidate of the goals before it), a sequence
// starts where its arm stands (never where another planner's arm of the same name ended), and a
// failed sequence leaves the arms where they stood.

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "joint_checks.hpp"
#include "temporary_home.hpp"

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/franka.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/robots/models/yaskawa.hpp>

using namespace orvalt;

namespace {

using test::expect_near;

struct Home : test::TemporaryHome {
    Home() : test::TemporaryHome("orvalt-sequences-test") {}
};

// A UR10e over a pick pose B, with a place pose C 0.3 m straight below it.
struct PickScene {
    Home home;
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;
    const std::vector<double> q0 {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};
    Frame pick;
    Frame place;

    PickScene() {
        arm->name = "arm";
        arm->position = q0;
        pick = arm->calculate_tcp(q0) * Frame::from_translation(0.1, 0.1, 0.0);
        place = Frame::from_translation(0.0, 0.0, -0.3) * pick;
        environment = std::make_shared<Environment>(arm);
        planner = std::make_shared<Planner>(environment);
    }

    //! The arm's inverse-kinematics solutions at the pick pose, in the solver's order.
    std::vector<std::vector<double>> pick_solutions() {
        std::vector<std::vector<double>> result;
        for (const auto& solution : arm->_inverse_kinematics(pick, q0).solutions) {
            result.push_back(solution.joint_position);
        }
        return result;
    }
};

//! Each motion starts where the previous one ended. A linear motion's first sample is its start
//! pose tracked back to the joints, so it equals the given start only up to rounding.
void expect_joined(const std::vector<Trajectory>& trajectories) {
    for (std::size_t k = 0; k + 1 < trajectories.size(); ++k) {
        expect_near(trajectories[k + 1].positions.front(), trajectories[k].positions.back(), 1e-12);
    }
}

}  // namespace

TEST(Sequences, BacktracksOverGoalSolutionsUntilEveryMotionPlans) {
    PickScene scene;
    const auto solutions = scene.pick_solutions();
    ASSERT_GE(solutions.size(), 3u);
    // A small ball where the wrist of the solver's first solution passes on its way down to the
    // place pose; the tool's own line stays 0.2 m away from it.
    scene.environment->add_obstacle(Sphere(0.05f), Frame::from_translation(0.82, 0.19, 0.31));

    // Planned greedily, the first solution cannot go on: the line down runs into the ball.
    LinearMotion greedy("down", scene.arm, solutions[0], CartesianWaypoint(scene.place));
    greedy.ignore_collisions = false;
    const auto greedy_result = scene.planner->plan(greedy);
    ASSERT_FALSE(greedy_result);
    EXPECT_EQ(greedy_result.error().code, PlanningError::Collision.code);
    scene.arm->position = scene.q0;

    Motion to_pick("to pick", scene.arm, CartesianWaypoint(scene.arm->calculate_tcp(scene.q0)),
                   CartesianWaypoint(scene.pick));
    LinearMotion down("down", scene.arm, CartesianWaypoint(scene.pick), CartesianWaypoint(scene.place));
    down.ignore_collisions = false;
    Motion home("home", scene.arm, CartesianWaypoint(scene.place), scene.q0);
    const auto result = scene.planner->plan(std::vector<AnyMotion> {to_pick, down, home});
    ASSERT_TRUE(result) << result.error().description;
    ASSERT_EQ(result->size(), 3u);

    EXPECT_EQ(result->front().positions.front(), scene.q0);
    expect_joined(*result);
    const auto& pick_joints = (*result)[0].positions.back();
    EXPECT_NE(pick_joints, solutions[0]);
    EXPECT_LT(scene.arm->calculate_tcp(pick_joints).translational_distance(scene.pick), 1e-6);
    EXPECT_LT(scene.arm->calculate_tcp((*result)[1].positions.back()).translational_distance(scene.place), 1e-6);
    EXPECT_EQ((*result)[2].positions.front(), (*result)[1].positions.back());
    expect_near((*result)[2].positions.back(), scene.q0, 1e-9);
    EXPECT_EQ(scene.arm->position, (*result)[2].positions.back());
    EXPECT_GT(scene.planner->last_calculation_duration, 0.0);
}

TEST(Sequences, SevenAxisPickAnswersWithoutPlanningALineAgain) {
    // A Panda on a table picks straight down from above a part and goes back up, every goal
    // Cartesian (64 candidates each). From the first configuration the search meets above the
    // part the way back up cannot be made, whichever candidate it is handed: planning the lines
    // again for every candidate of the two goals before it took hours.
    Home home;
    auto arm = std::make_shared<robots::FrankaPanda>();
    auto environment = std::make_shared<Environment>(arm, 0.01);
    environment->add_obstacle("table", Box(1.6f, 1.6f, 0.04f), Frame::from_translation(0.3, 0.0, -0.03));
    Planner planner(environment);
    planner.set_seed(1);
    const std::vector<double> q0 {0.0, -0.6, 0.0, -2.2, 0.0, 1.7, 0.8};
    const Frame down = Frame::from_euler(0, 0, 0, std::numbers::pi, 0, 0);
    const Frame above = Frame::from_translation(0.45, 0.3, 0.24) * down;
    const Frame at = Frame::from_translation(0.45, 0.3, 0.12) * down;
    const auto result =
        planner.plan(std::vector<AnyMotion> {Motion("above", arm, q0, CartesianWaypoint(above)),
                                             LinearMotion("down", arm, CartesianWaypoint(above), CartesianWaypoint(at)),
                                             LinearMotion("up", arm, CartesianWaypoint(at), CartesianWaypoint(above))});
    ASSERT_TRUE(result) << result.error().description;
    ASSERT_EQ(result->size(), 3u);
    EXPECT_EQ(result->front().positions.front(), q0);
    const std::vector<Frame> ends {above, at, above};
    for (std::size_t k = 0; k < ends.size(); ++k) {
        SCOPED_TRACE(k);
        if (k > 0) {
            EXPECT_EQ((*result)[k].positions.front(), (*result)[k - 1].positions.back());
        }
        const Frame tcp = arm->calculate_tcp((*result)[k].positions.back());
        EXPECT_LT(tcp.translational_distance(ends[k]), 1e-6);
        EXPECT_LT(tcp.angular_distance(ends[k]), 1e-6);
    }
}

namespace {

//! A Panda that counts the solves of one pose.
struct CountingPanda : robots::FrankaPanda {
    Frame counted;
    int solves = 0;

    using robots::FrankaPanda::_inverse_kinematics;
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance) override {
        solves += target.translational_distance(counted) == 0.0;
        return robots::FrankaPanda::_inverse_kinematics(target, reference, distance);
    }
};

}  // namespace

TEST(Sequences, DeadEndAfterAJointGoalIsSearchedOnce) {
    // A line to a Cartesian pose, a point-to-point motion to a joint goal, and a line whose goal
    // pose no solution reaches. The last line starts at the joint goal whatever the first line's
    // candidate: its 64 tries answer for every candidate, and nothing is found.
    Home home;
    auto arm = std::make_shared<CountingPanda>();
    auto environment = std::make_shared<Environment>(arm);
    Planner planner(environment);
    planner.set_seed(70);
    const std::vector<double> q0 {0.15457976195594902,  0.19241639824886891, -0.32540863653422525, -1.9204474792018609,
                                  -0.07251118210204588, 1.5036535286131194,  -0.7267917420651178};
    const std::vector<double> q2 {1.3708796090194704, -0.3610535221314357, -0.6937420732310344, -0.935070484244962,
                                  -0.234939040301811, 0.9361037429468821,  0.5851545270314884};
    const Frame b = arm->calculate_tcp(q0) * Frame::from_translation(0, 0, 0.06);
    arm->counted = arm->calculate_tcp(q2) * Frame::from_translation(0, 0, -0.03);
    arm->position = q0;
    environment->update_joint_position(arm, q0);
    // Motions without a robot move the scene's own arm, the counting one.
    const auto result =
        planner.plan(std::vector<AnyMotion> {LinearMotion(q0, CartesianWaypoint(b)), Motion(CartesianWaypoint(b), q2),
                                             LinearMotion(q2, CartesianWaypoint(arm->counted))});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, PlanningError::PathNotFound.code);
    EXPECT_EQ(arm->solves, 64);
    EXPECT_EQ(arm->position, q0);
}

TEST(Sequences, StartMatchesOnlyWithinAMillimetre) {
    PickScene scene;
    const std::vector<double> q1 {0.8, -1.4, 1.5, -1.7, -1.57, 0.4};
    const Frame end = scene.arm->calculate_tcp(q1);
    struct Case {
        double offset;
        bool joined;
    };
    for (const Case c : {Case {0.0005, true}, Case {0.002, false}}) {
        SCOPED_TRACE(c.offset);
        scene.arm->position = scene.q0;
        Motion first("first", scene.arm, scene.q0, q1);
        Motion second("second", scene.arm, CartesianWaypoint(Frame::from_translation(c.offset, 0, 0) * end), scene.q0);
        const auto result = scene.planner->plan(std::vector<AnyMotion> {first, second});
        ASSERT_TRUE(result) << result.error().description;
        const auto& joint = (*result)[1].positions.front();
        EXPECT_EQ(joint == (*result)[0].positions.back(), c.joined);
        if (!c.joined) {
            EXPECT_NEAR(scene.arm->calculate_tcp(joint).translational_distance(end), c.offset, 1e-6);
        }
    }
}

TEST(Sequences, StartsWhereItsOwnArmStands) {
    // Two planners with an arm of the same name each: the one ends a sequence at the pick pose
    // in one configuration while the other arm stands at that pose in another.
    PickScene first;
    PickScene second;
    const auto solutions = first.pick_solutions();
    Motion to_pick("to pick", first.arm, first.q0, CartesianWaypoint(first.pick));
    const auto picked = first.planner->plan(std::vector<AnyMotion> {to_pick});
    ASSERT_TRUE(picked) << picked.error().description;
    const auto first_end = picked->front().positions.back();

    std::vector<double> other;
    for (const auto& q : solutions) {
        if (q != first_end) {
            other = q;
            break;
        }
    }
    ASSERT_FALSE(other.empty());
    second.arm->position = other;
    Motion leave("leave", second.arm, CartesianWaypoint(second.pick), second.q0);
    const auto left = second.planner->plan(std::vector<AnyMotion> {leave});
    ASSERT_TRUE(left) << left.error().description;
    EXPECT_EQ(left->front().positions.front(), other);

    // On its own planner the arm that stayed at the end of its sequence starts there again.
    Motion back("back", first.arm, CartesianWaypoint(first.pick), first.q0);
    const auto again = first.planner->plan(std::vector<AnyMotion> {back});
    ASSERT_TRUE(again) << again.error().description;
    EXPECT_EQ(again->front().positions.front(), first_end);
}

TEST(Sequences, PlannersOnSeveralThreadsKeepTheirOwnArms) {
    Home home;
    const std::vector<std::vector<double>> starts {
        {0.3, -1.3, 1.6, -1.9, -1.57, 0.2}, {-0.6, -1.5, 1.7, -1.8, -1.57, -0.3}, {1.2, -1.1, 1.4, -2.0, -1.57, 0.9}};
    struct Cell {
        std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
        std::shared_ptr<Planner> planner;
        std::vector<AnyMotion> motions;
        std::expected<std::vector<Trajectory>, PlanningError> result;
    };
    std::vector<Cell> cells(starts.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
        Cell& cell = cells[k];
        cell.arm->name = "arm";
        cell.arm->position = starts[k];
        cell.planner = std::make_shared<Planner>(cell.arm);
        const Frame here = cell.arm->calculate_tcp(starts[k]);
        const Frame there = Frame::from_translation(0.0, 0.0, -0.2) * here;
        cell.motions = {Motion("out", cell.arm, CartesianWaypoint(here), CartesianWaypoint(there)),
                        LinearMotion("in", cell.arm, CartesianWaypoint(there), CartesianWaypoint(here))};
    }
    std::vector<std::vector<Trajectory>> alone;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        cells[k].planner->set_seed(5);
        const auto result = cells[k].planner->plan(cells[k].motions);
        ASSERT_TRUE(result) << result.error().description;
        alone.push_back(*result);
        cells[k].arm->position = starts[k];
        cells[k].planner->set_seed(5);
    }

    std::vector<std::thread> threads;
    for (auto& cell : cells) {
        threads.emplace_back([&cell] { cell.result = cell.planner->plan(cell.motions); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t k = 0; k < cells.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(cells[k].result) << cells[k].result.error().description;
        EXPECT_EQ(cells[k].result->front().positions.front(), starts[k]);
        expect_joined(*cells[k].result);
        ASSERT_EQ(cells[k].result->size(), alone[k].size());
        for (std::size_t m = 0; m < alone[k].size(); ++m) {
            EXPECT_EQ((*cells[k].result)[m].positions, alone[k][m].positions);
        }
    }
}

TEST(Sequences, FailuresAreReturnedAndLeaveTheArmWhereItStood) {
    PickScene scene;
    auto left = std::make_shared<robots::UniversalUR10e>();
    auto right = std::make_shared<robots::UniversalUR10e>();
    right->origin = Frame::from_translation(0, 2.0, 0);
    auto dual = std::make_shared<robots::DualArm>(left, right);
    const std::vector<double> beyond {0.3, -1.3, 1.6, -1.9, -1.57, 9.0};
    const Motion to_pick("to pick", scene.arm, scene.q0, CartesianWaypoint(scene.pick));
    const LowLevelMotion low_level("low", scene.arm);
    const PathFollowingMotion follow("follow", scene.arm, Path(std::make_shared<LinearPath>(scene.pick, scene.place)),
                                     0.1);
    const BimanualMotion bimanual("both", dual, MultiRobotPoint {}, MultiRobotPoint {});
    const std::string unsupported = "Unsupported motion type, supported types: Motion, LinearMotion";

    struct Case {
        std::string what;
        std::vector<AnyMotion> motions;
        PlanningError expected;
    };
    const std::vector<Case> cases {
        {"empty list", {}, PlanningError::MotionNotFound},
        {"low-level first", {low_level, to_pick}, {PlanningError::NotSupported.code, unsupported}},
        {"path following first", {follow}, {PlanningError::NotSupported.code, unsupported}},
        {"bimanual first", {bimanual}, {PlanningError::NotSupported.code, unsupported}},
        {"dual-arm robot",
         {Motion("dual", dual, std::vector<double>(12, 0.0), std::vector<double>(12, 0.1))},
         {PlanningError::NotSupported.code, "Motion sequences are currently only supported for single arm robots."}},
        // Every kind is checked before anything is planned, wherever the motion stands.
        {"low-level later", {to_pick, low_level}, {PlanningError::NotSupported.code, unsupported}},
        {"bimanual last", {to_pick, to_pick, bimanual}, {PlanningError::NotSupported.code, unsupported}},
        // The motion's own error (its goal is beyond the limits) is not passed on.
        {"goal beyond the limits", {Motion("beyond", scene.arm, scene.q0, beyond)}, PlanningError::PathNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = scene.planner->plan(c.motions);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.expected.code);
        EXPECT_EQ(result.error().description, c.expected.description);
        EXPECT_EQ(scene.arm->position, scene.q0);
    }
}

TEST(Sequences, MotionWithoutRobotNeedsASingleRobotScene) {
    Home home;
    auto a = std::make_shared<robots::UniversalUR10e>();
    auto b = std::make_shared<robots::UniversalUR10e>();
    a->name = "a";
    b->name = "b";
    b->origin = Frame::from_translation(0, 2.0, 0);
    Planner planner(std::make_shared<Environment>(std::set<std::shared_ptr<Robot>> {a, b}));
    const std::vector<AnyMotion> motions {Motion(a->position, a->position)};
    EXPECT_THROW(planner.plan(motions), OrvaltError);
}

TEST(Sequences, NumericArmDrawsFiniteSeededReferences) {
    Home home;
    auto arm = std::make_shared<robots::YaskawaHC10>();
    ASSERT_EQ(arm->ik_type, static_cast<std::int32_t>(IKType::Numeric));
    const std::vector<double> q0(6, 0.0);
    const Frame goal = arm->calculate_tcp({0.4, 0.3, -0.2, 0.0, 0.3, 0.0});
    auto planner = std::make_shared<Planner>(arm);
    planner->max_optimization_steps = 256;
    const auto plan_seeded = [&](const std::vector<AnyMotion>& motions) {
        arm->position = q0;
        planner->set_seed(11);
        // The solver's own restarts draw from the C library's generator.
        std::srand(1);
        return planner->plan(motions);
    };

    const std::vector<AnyMotion> motions {Motion("reach", arm, q0, CartesianWaypoint(goal))};
    const auto first = plan_seeded(motions);
    ASSERT_TRUE(first) << first.error().description;
    const auto second = plan_seeded(motions);
    ASSERT_TRUE(second) << second.error().description;
    EXPECT_EQ(first->front().positions, second->front().positions);
    EXPECT_LT(arm->calculate_tcp(first->front().positions.back()).translational_distance(goal), 1e-6);
    // The first reference reaches the goal: two draws per joint, nothing more.
    std::minstd_rand0 expected(11);
    expected.discard(12);
    EXPECT_EQ(planner->random_generator, expected);

    // A continuous base joint: its references stay within half a turn of where the arm stands.
    constexpr double inf = std::numeric_limits<double>::infinity();
    arm->min_position[0] = -inf;
    arm->max_position[0] = inf;
    const std::vector<AnyMotion> continuous {Motion("reach", arm, q0, CartesianWaypoint(goal))};
    const auto reached = plan_seeded(continuous);
    ASSERT_TRUE(reached) << reached.error().description;
    EXPECT_LT(arm->calculate_tcp(reached->front().positions.back()).translational_distance(goal), 1e-6);
}
