// Sequences of motions: each motion starts exactly where its arm's previous one ended, at the same
// velocity and acceleration, or the sequence is refused naming the jump or the step in speed; the
// search over the inverse-kinematics solutions of Cartesian goals backtracks when a later motion
// cannot be planned (on a 7-axis arm too, without planning the same line once per candidate, nor
// drawing a goal's candidates again, nor searching a dead end again once per candidate of the
// goals before it, which changes the time and never the answer), a motion that cannot be planned
// keeps its own error, a sequence starts where its arm stands (never where another planner's arm
// of the same name ended), and a failed sequence leaves the arms where they stood.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../planner/sequence_search.hpp"
#include "joint_checks.hpp"
#include "temporary_home.hpp"

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/franka.hpp>
#include <orvalt/robots/models/kuka.hpp>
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

//! An arm whose solver counts its solves of one pose and, for the first `refusals` of them, finds
//! nothing: a pose its solver reaches from some references only.
template <class Arm>
struct PickyArm : Arm {
    Frame counted;
    int solves = 0;
    int refusals = 0;

    using Arm::_inverse_kinematics;
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance) override {
        if (target.translational_distance(counted) == 0.0 && ++solves <= refusals) {
            return {};
        }
        return Arm::_inverse_kinematics(target, reference, distance);
    }
};

//! A line to a Cartesian pose, a point-to-point motion to a joint goal, and a line from there to
//! the counted pose: the last line starts at the joint goal whatever the first line's candidate.
template <class Arm>
std::expected<std::vector<Trajectory>, PlanningError> plan_after_joint_goal(PickyArm<Arm>& arm, Planner& planner,
                                                                            const std::vector<double>& q0,
                                                                            const std::vector<double>& q2,
                                                                            bool remember_failures = true) {
    const Frame b = arm.calculate_tcp(q0) * Frame::from_translation(0, 0, 0.06);
    arm.position = q0;
    planner.environment->update_joint_position(planner.environment->get_robot(), q0);
    // Motions without a robot move the scene's own arm, the counting one.
    return detail::plan_sequence(planner,
                                 {LinearMotion(q0, CartesianWaypoint(b)), Motion(CartesianWaypoint(b), q2),
                                  LinearMotion(q2, CartesianWaypoint(arm.counted))},
                                 remember_failures);
}

}  // namespace

//! The refusal of a motion alone whose Cartesian goal no joint position reaches.
const PlanningError unreached_goal {PlanningError::InverseKinematics.code,
                                    "Could not find an inverse kinematics for the goal pose."};

TEST(Sequences, DeadEndOfAClosedFormSolverIsSearchedOnce) {
    // The analytic solver finds no joints for a pose 3 m away, from whichever candidate of the
    // first line's goal the search comes: one solve answers for all, with the line's own error.
    Home home;
    auto arm = std::make_shared<PickyArm<robots::UniversalUR10e>>();
    Planner planner(std::make_shared<Environment>(arm));
    const std::vector<double> q0 {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};
    const std::vector<double> q2 {0.8, -1.4, 1.5, -1.7, -1.57, 0.4};
    arm->counted = Frame::from_translation(3.0, 0, 0) * arm->calculate_tcp(q2);
    ASSERT_GE(
        arm->_inverse_kinematics(arm->calculate_tcp(q0) * Frame::from_translation(0, 0, 0.06), q0).solutions.size(),
        2u);
    arm->solves = 0;
    const auto result = plan_after_joint_goal(*arm, planner, q0, q2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, unreached_goal.code);
    EXPECT_EQ(result.error().description, unreached_goal.description);
    EXPECT_EQ(arm->solves, 1);
    EXPECT_EQ(arm->position, q0);
}

//! The Panda of the drawn dead end: the last line's goal is solved from the references of its first
//! visit only.
struct DrawnDeadEnd {
    Home home;
    std::shared_ptr<PickyArm<robots::FrankaPanda>> arm = std::make_shared<PickyArm<robots::FrankaPanda>>();
    Planner planner {std::make_shared<Environment>(arm)};
    const std::vector<double> q0 {0.15457976195594902,  0.19241639824886891, -0.32540863653422525, -1.9204474792018609,
                                  -0.07251118210204588, 1.5036535286131194,  -0.7267917420651178};
    const std::vector<double> q2 {1.3708796090194704, -0.3610535221314357, -0.6937420732310344, -0.935070484244962,
                                  -0.234939040301811, 0.9361037429468821,  0.5851545270314884};

    DrawnDeadEnd() { arm->counted = arm->calculate_tcp(q2) * Frame::from_translation(0, 0, 0.03); }

    //! Plans with the first `refusals` solves of the last line's goal finding nothing.
    std::expected<std::vector<Trajectory>, PlanningError> plan(int refusals, bool remember_failures = true) {
        arm->refusals = refusals;
        arm->solves = 0;
        planner.set_seed(70);
        return plan_after_joint_goal(*arm, planner, q0, q2, remember_failures);
    }
};

TEST(Sequences, DeadEndOfDrawnReferencesIsNotDrawnAgain) {
    // The solver finds nothing for the last line's goal from the 64 references of its first visit
    // and would find it from the next: a later visit tries what the first found instead of drawing
    // anew, so every candidate of the first line meets the same refusal.
    DrawnDeadEnd scene;
    const auto reached = scene.plan(0);
    ASSERT_TRUE(reached) << reached.error().description;
    EXPECT_LT(scene.arm->calculate_tcp(reached->back().positions.back()).translational_distance(scene.arm->counted),
              1e-6);

    const auto result = scene.plan(64);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, unreached_goal.code);
    EXPECT_EQ(result.error().description, unreached_goal.description);
    EXPECT_EQ(scene.arm->solves, 64);
    EXPECT_EQ(scene.arm->position, scene.q0);

    // Without the memory of dead ends each candidate of the first line visits the last line's
    // goal again, and finds it without a candidate at once.
    const auto searched = scene.plan(64, false);
    ASSERT_FALSE(searched);
    EXPECT_EQ(searched.error().description, unreached_goal.description);
    EXPECT_EQ(scene.arm->solves, 64);
}

TEST(Sequences, GoalWithoutCandidatesOnLimitedJointsEndsTheSearch) {
    // A pose 2.5 m away closes a list of two point-to-point motions to Cartesian goals. Its goal's
    // candidates do not depend on where the arm comes from, so once its first visit finds none no
    // branch can plan: the first goal draws no further reference, with or without the memory of
    // dead ends, instead of planning each candidate of both goals before it.
    Home home;
    auto arm = std::make_shared<PickyArm<robots::FrankaPanda>>();
    Planner planner(std::make_shared<Environment>(arm));
    const std::vector<double> q0 {0.0, -0.6, 0.0, -2.2, 0.0, 1.7, 0.8};
    const Frame facing_down = Frame::from_euler(0, 0, 0, std::numbers::pi, 0, 0);
    const Frame a = Frame::from_translation(0.45, 0.3, 0.24) * facing_down;
    const Frame b = Frame::from_translation(0.45, -0.3, 0.24) * facing_down;
    arm->counted = a;
    // Motions without a robot move the scene's own arm, the counting one.
    const std::vector<AnyMotion> motions {
        Motion(q0, CartesianWaypoint(a)), Motion(CartesianWaypoint(a), CartesianWaypoint(b)),
        Motion(CartesianWaypoint(b), CartesianWaypoint(Frame::from_translation(2.5, 0, 0.4)))};
    for (const bool remember_failures : {true, false}) {
        SCOPED_TRACE(remember_failures);
        arm->position = q0;
        planner.environment->update_joint_position(planner.environment->get_robot(), q0);
        arm->solves = 0;
        planner.set_seed(31);
        const auto result = detail::plan_sequence(planner, motions, remember_failures);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, unreached_goal.code);
        EXPECT_EQ(result.error().description, unreached_goal.description);
        EXPECT_EQ(arm->solves, 1);
        EXPECT_EQ(arm->position, q0);
    }
}

namespace {

//! Another joint position of the arm at the tool pose of `q`, at least half a radian from it on
//! some joint, or none.
std::optional<std::vector<double>> other_branch(RobotArm& arm, const std::vector<double>& q) {
    const Frame pose = arm.calculate_tcp(q);
    const auto min = arm.get_min_position();
    const auto max = arm.get_max_position();
    for (const double f : {0.5, 0.2, 0.8, 0.35, 0.65}) {
        std::vector<double> reference = q;
        for (std::size_t i = 0; i < q.size(); ++i) {
            reference[i] = min[i] + f * (max[i] - min[i]) * (i % 2 == 0 ? 1.0 : 0.9);
        }
        auto found = arm._inverse_kinematics(pose, reference);
        // The numeric solver answers with its best solution only.
        if (found.best) {
            found.solutions.push_back(*found.best);
        }
        for (const auto& solution : found.solutions) {
            double step = 0.0;
            for (std::size_t i = 0; i < q.size(); ++i) {
                step = std::max(step, std::abs(solution.joint_position[i] - q[i]));
            }
            if (step > 0.5 && arm.calculate_tcp(solution.joint_position).translational_distance(pose) < 1e-7) {
                return solution.joint_position;
            }
        }
    }
    return std::nullopt;
}

//! A joint position a little past the middle of the limits, further on each joint.
std::vector<double> inside_limits(RobotArm& arm) {
    const auto min = arm.get_min_position();
    const auto max = arm.get_max_position();
    std::vector<double> q(min.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = min[i] + (0.5 + 0.03 * static_cast<double>(i)) * (max[i] - min[i]);
    }
    return q;
}

}  // namespace

TEST(Sequences, EveryJunctionJoinsWithoutAStep) {
    // Six- and seven-axis arms, closed-form and numeric solvers: a Cartesian goal followed by given
    // joints on its pose (in the branch the solver would pick and in another), by a Cartesian start,
    // lines after a joint goal, and given joints after a line. The first motion ends exactly at
    // given joints, and no trajectory starts away from where the one before it ended.
    Home home;
    const std::vector<std::shared_ptr<RobotArm>> arms {
        std::make_shared<robots::UniversalUR10e>(), std::make_shared<robots::KukaKR6R700sixx>(),
        std::make_shared<robots::YaskawaHC10>(), std::make_shared<robots::FrankaPanda>()};
    for (const auto& arm : arms) {
        SCOPED_TRACE(arm->get_degrees_of_freedom());
        SCOPED_TRACE(arm->ik_type);
        const auto qa = inside_limits(*arm);
        auto qb = qa;
        for (std::size_t i = 0; i < qb.size(); ++i) {
            qb[i] += i == 0 ? 0.5 : 0.1;
        }
        const Frame g = arm->calculate_tcp(qb);
        const Frame off = g * Frame::from_translation(0, 0, 0.03);
        const auto qb2 = other_branch(*arm, qb);
        ASSERT_TRUE(qb2);
        auto planner = std::make_shared<Planner>(arm);
        // Where the line from qb ends, as a caller would read it off a plan of its own, half a
        // milliradian off.
        arm->position = qb;
        const auto line = planner->plan(LinearMotion("l", arm, qb, CartesianWaypoint(off)));
        ASSERT_TRUE(line) << line.error().description;
        std::vector<double> q_off = line->positions.back();
        q_off[1] += 0.0005;
        struct Case {
            std::string what;
            std::vector<AnyMotion> motions;
            std::vector<double> first_end;  // where the first motion must end, if given
        };
        const std::vector<Case> cases {
            {"joints in the solver's branch",
             {Motion("m", arm, qa, CartesianWaypoint(g)), LinearMotion("m", arm, qb, CartesianWaypoint(off))},
             qb},
            {"joints in another branch",
             {Motion("m", arm, qa, CartesianWaypoint(g)), Motion("m", arm, *qb2, qa)},
             *qb2},
            {"Cartesian start",
             {Motion("m", arm, qa, CartesianWaypoint(g)),
              LinearMotion("m", arm, CartesianWaypoint(g), CartesianWaypoint(off))},
             {}},
            {"lines after a joint goal",
             {Motion("m", arm, qa, qb), LinearMotion("m", arm, qb, CartesianWaypoint(off)),
              LinearMotion("m", arm, CartesianWaypoint(off), CartesianWaypoint(g))},
             qb},
            {"joints after a line",
             {LinearMotion("m", arm, qb, CartesianWaypoint(off)), Motion("m", arm, q_off, qa)},
             {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            arm->position = qa;
            planner->set_seed(4);
            const auto result = planner->plan(c.motions);
            ASSERT_TRUE(result) << result.error().description;
            ASSERT_EQ(result->size(), c.motions.size());
            for (std::size_t k = 0; k + 1 < result->size(); ++k) {
                expect_near((*result)[k + 1].positions.front(), (*result)[k].positions.back(), 1e-8);
            }
            if (!c.first_end.empty()) {
                EXPECT_EQ(result->front().positions.back(), c.first_end);
            }
        }
    }
}

TEST(Sequences, StartsAwayFromThePreviousEndAreRefused) {
    // A Cartesian start matches the previous end within a millimetre and starts exactly there;
    // beyond, or joints that do not meet the previous end or reach its Cartesian goal, would make
    // the arm jump between two trajectories: refused before the jump is planned, naming both
    // motions and the distance.
    PickScene scene;
    const std::vector<double> q1 {0.8, -1.4, 1.5, -1.7, -1.57, 0.4};
    const Frame end = scene.arm->calculate_tcp(q1);
    // A line keeps to its start's branch: it ends at the solution nearest to it.
    const auto line_end = scene.arm->_inverse_kinematics(scene.place, scene.q0).best->joint_position;
    ASSERT_TRUE(other_branch(*scene.arm, line_end));
    struct Case {
        std::string what;
        std::vector<AnyMotion> motions;
        std::string distance;  // empty where the motions join
    };
    const auto shifted = [&](double dx) { return CartesianWaypoint(Frame::from_translation(dx, 0, 0) * end); };
    std::vector<double> near_q1 = q1;
    near_q1[3] += 0.0005;
    const std::vector<Case> cases {
        {"Cartesian start 0.5 mm away",
         {Motion("first", scene.arm, scene.q0, q1), Motion("second", scene.arm, shifted(0.0005), scene.q0)},
         ""},
        {"joints 0.5 mrad away",
         {Motion("first", scene.arm, scene.q0, q1), Motion("second", scene.arm, near_q1, scene.q0)},
         ""},
        {"Cartesian start 2 mm away",
         {Motion("first", scene.arm, scene.q0, q1), Motion("second", scene.arm, shifted(0.002), scene.q0)},
         "at a Cartesian pose is 0.002 m and "},
        {"joints away from a joint goal",
         {Motion("first", scene.arm, scene.q0, q1), Motion("second", scene.arm, scene.q0, q1)},
         "is 0.5 rad from the end at joint position [0.8, -1.4, 1.5, -1.7, -1.57, 0.4]"},
        {"joints off a Cartesian goal",
         {Motion("first", scene.arm, scene.q0, CartesianWaypoint(scene.pick)),
          LinearMotion("second", scene.arm, q1, CartesianWaypoint(scene.place))},
         "from the Cartesian goal"},
        {"joints in another branch than a line's end",
         {LinearMotion("first", scene.arm, scene.q0, CartesianWaypoint(scene.place)),
          Motion("second", scene.arm, *other_branch(*scene.arm, line_end), scene.q0)},
         " rad from the end at joint position"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.arm->position = scene.q0;
        const auto result = scene.planner->plan(c.motions);
        if (c.distance.empty()) {
            ASSERT_TRUE(result) << result.error().description;
            EXPECT_EQ((*result)[1].positions.front(), (*result)[0].positions.back());
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, PlanningError::PathNotFound.code);
        const std::string& text = result.error().description;
        EXPECT_EQ(text.rfind("The start of motion 2 ('second') ", 0), 0u) << text;
        EXPECT_NE(text.find(c.distance), std::string::npos) << text;
        EXPECT_NE(text.find(" of motion 1 ('first'): the sequence would jump between them."), std::string::npos)
            << text;
        EXPECT_EQ(scene.arm->position, scene.q0);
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
    const Motion beyond_limits("beyond", scene.arm, scene.q0, beyond);
    const PlanningError alone = scene.planner->plan(beyond_limits).error();
    ASSERT_EQ(alone.code, PlanningError::GoalOutsideLimits.code);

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
        // A motion that cannot be planned is refused with its own words, also after a Cartesian
        // goal whose every candidate it follows.
        {"goal beyond the limits", {beyond_limits}, alone},
        {"goal beyond the limits after a Cartesian goal",
         {to_pick, Motion("beyond", scene.arm, CartesianWaypoint(scene.pick), beyond)},
         alone},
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

namespace {

//! The same trajectories, sample by sample, or the same error.
void expect_same_answer(const std::expected<std::vector<Trajectory>, PlanningError>& a,
                        const std::expected<std::vector<Trajectory>, PlanningError>& b) {
    ASSERT_EQ(a.has_value(), b.has_value()) << (a ? b.error().description : a.error().description);
    if (!a) {
        EXPECT_EQ(a.error().code, b.error().code);
        EXPECT_EQ(a.error().description, b.error().description);
        return;
    }
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t k = 0; k < a->size(); ++k) {
        EXPECT_EQ((*a)[k].positions, (*b)[k].positions);
        EXPECT_EQ((*a)[k].velocities, (*b)[k].velocities);
        EXPECT_EQ((*a)[k].accelerations, (*b)[k].accelerations);
    }
}

}  // namespace

TEST(Sequences, MemoryOfFailuresChangesTheTimeNeverTheAnswer) {
    // Each list planned with the memory of dead ends and without it, from the same state and seed,
    // and once more with it after the others: the same trajectories or the same error each time.
    PickScene ur;
    ur.environment->add_obstacle(Sphere(0.05f), Frame::from_translation(0.82, 0.19, 0.31));
    const std::vector<double> beyond {0.3, -1.3, 1.6, -1.9, -1.57, 9.0};
    LinearMotion down("down", ur.arm, CartesianWaypoint(ur.pick), CartesianWaypoint(ur.place));
    down.ignore_collisions = false;
    const Frame out_of_reach = Frame::from_translation(3.0, 0, 0) * ur.pick;

    auto panda = std::make_shared<robots::FrankaPanda>();
    auto table = std::make_shared<Environment>(panda, 0.01);
    table->add_obstacle("table", Box(1.6f, 1.6f, 0.04f), Frame::from_translation(0.3, 0.0, -0.03));
    auto panda_planner = std::make_shared<Planner>(table);
    const std::vector<double> home {0.0, -0.6, 0.0, -2.2, 0.0, 1.7, 0.8};
    const Frame facing_down = Frame::from_euler(0, 0, 0, std::numbers::pi, 0, 0);
    const Frame above = Frame::from_translation(0.45, 0.3, 0.24) * facing_down;
    const Frame at = Frame::from_translation(0.45, 0.3, 0.12) * facing_down;
    const Frame panda_far = Frame::from_translation(2.5, 0, 0.4);
    // The first candidate above the part from home with seed 1.
    const std::vector<double> above_joints {-2.8023983857275185, -0.28433185642571934, -2.8973,
                                            -2.2552390926292496, -0.11815135700560933, 2.528268844818479,
                                            0.6708080671808365};

    DrawnDeadEnd drawn;
    const Frame b = drawn.arm->calculate_tcp(drawn.q0) * Frame::from_translation(0, 0, 0.06);
    const Frame unreachable = drawn.arm->calculate_tcp(drawn.q2) * Frame::from_translation(0, 0, -0.03);

    struct Case {
        std::string what;
        Planner& planner;
        std::shared_ptr<RobotArm> arm;
        std::vector<double> start;
        std::vector<AnyMotion> motions;
        int refusals = 0;  // of the counting Panda
    };
    const std::vector<Case> cases {
        {"analytic, a pick on its second branch",
         *ur.planner,
         ur.arm,
         ur.q0,
         {Motion("to pick", ur.arm, ur.q0, CartesianWaypoint(ur.pick)), down,
          Motion("home", ur.arm, CartesianWaypoint(ur.place), ur.q0)}},
        {"analytic, a point-to-point dead end",
         *ur.planner,
         ur.arm,
         ur.q0,
         {LinearMotion("l", ur.arm, ur.q0, CartesianWaypoint(ur.pick)),
          Motion("beyond", ur.arm, CartesianWaypoint(ur.pick), beyond)}},
        {"analytic, a pose out of reach",
         *ur.planner,
         ur.arm,
         ur.q0,
         {Motion("to pick", ur.arm, ur.q0, CartesianWaypoint(ur.pick)),
          Motion("far", ur.arm, CartesianWaypoint(ur.pick), CartesianWaypoint(out_of_reach))}},
        {"numeric, a pick on its second branch",
         *panda_planner,
         panda,
         home,
         {Motion("above", panda, home, CartesianWaypoint(above)),
          LinearMotion("down", panda, CartesianWaypoint(above), CartesianWaypoint(at)),
          LinearMotion("up", panda, CartesianWaypoint(at), CartesianWaypoint(above))}},
        {"numeric, a pose out of reach",
         *panda_planner,
         panda,
         home,
         {Motion("above", panda, home, above_joints),
          Motion("far", panda, CartesianWaypoint(above), CartesianWaypoint(panda_far))}},
        {"numeric, an unreachable last line",
         drawn.planner,
         drawn.arm,
         drawn.q0,
         {LinearMotion(drawn.q0, CartesianWaypoint(b)), Motion(CartesianWaypoint(b), drawn.q2),
          LinearMotion(drawn.q2, CartesianWaypoint(unreachable))}},
        {"numeric, a dead end of drawn references",
         drawn.planner,
         drawn.arm,
         drawn.q0,
         {LinearMotion(drawn.q0, CartesianWaypoint(b)), Motion(CartesianWaypoint(b), drawn.q2),
          LinearMotion(drawn.q2, CartesianWaypoint(drawn.arm->counted))},
         64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = [&](bool remember_failures) {
            c.arm->position = c.start;
            c.planner.environment->update_joint_position(c.planner.environment->get_robot(c.arm->name), c.start);
            c.planner.set_seed(31);
            drawn.arm->solves = 0;
            drawn.arm->refusals = c.refusals;
            return detail::plan_sequence(c.planner, c.motions, remember_failures);
        };
        const auto remembered = plan(true);
        expect_same_answer(remembered, plan(false));
        expect_same_answer(remembered, plan(true));
    }
}

TEST(Sequences, MotionsKeepTheirOwnErrorAnywhereInTheList) {
    // A pose that no joint position reaches, as a point-to-point motion's goal or a line's, first
    // or last in a list, on a closed-form and a numeric solver: the motion's own refusal.
    Home home;
    const std::vector<std::shared_ptr<RobotArm>> arms {std::make_shared<robots::UniversalUR10e>(),
                                                       std::make_shared<robots::FrankaPanda>()};
    for (const auto& arm : arms) {
        SCOPED_TRACE(arm->ik_type);
        const auto q0 = inside_limits(*arm);
        auto q1 = q0;
        for (double& q : q1) {
            q += 0.2;
        }
        const CartesianWaypoint far(Frame::from_translation(3.0, 0, 0) * arm->calculate_tcp(q0));
        auto planner = std::make_shared<Planner>(arm);
        struct Case {
            std::string what;
            std::vector<AnyMotion> motions;
        };
        const std::vector<Case> cases {
            {"motion first", {Motion("m", arm, q0, far), Motion("m", arm, far, q0)}},
            {"motion last", {Motion("m", arm, q0, q1), Motion("m", arm, q1, far)}},
            {"line first", {LinearMotion("l", arm, q0, far), Motion("m", arm, far, q0)}},
            {"line last", {Motion("m", arm, q0, q1), LinearMotion("l", arm, q1, far)}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            arm->position = q0;
            planner->set_seed(2);
            const auto result = planner->plan(c.motions);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, unreached_goal.code);
            EXPECT_EQ(result.error().description, unreached_goal.description);
            EXPECT_EQ(arm->position, q0);
        }
        // The same words as each motion alone.
        for (const AnyMotion& alone :
             {AnyMotion(Motion("m", arm, q0, far)), AnyMotion(LinearMotion("l", arm, q0, far))}) {
            arm->position = q0;
            const auto error = std::visit(
                [&](const auto& m) -> std::optional<PlanningError> {
                    using M = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<M, Motion> || std::is_same_v<M, LinearMotion>) {
                        const auto result = planner->plan(m);
                        return result ? std::nullopt : std::optional {result.error()};
                    }
                    return std::nullopt;
                },
                alone);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, unreached_goal.code);
            EXPECT_EQ(error->description, unreached_goal.description);
        }
    }
}

TEST(Sequences, AGoalNoBranchReachesIsTheAnswerWhateverBranchesMetBefore) {
    // A Panda pick beside a post, then a pose 2.5 m away. Whichever candidates of the pick collide
    // with the post before the far pose is first met (it depends on the seed), the list fails for
    // the far pose alone: the answer is its own refusal, not a collision of an earlier branch.
    Home home;
    const auto panda = std::make_shared<robots::FrankaPanda>();
    const auto environment = std::make_shared<Environment>(panda, 0.01);
    environment->add_obstacle("table", Box(1.6f, 1.6f, 0.04f), Frame::from_translation(0.3, 0.0, -0.03));
    environment->add_obstacle("post", Box(0.05f, 0.05f, 0.3f), Frame::from_translation(0.45, -0.12, 0.15));
    Planner planner(environment);
    const std::vector<double> q0 {0.0, -0.6, 0.0, -2.2, 0.0, 1.7, 0.8};
    const Frame down = Frame::from_euler(0, 0, 0, std::numbers::pi, 0, 0);
    const Frame above = Frame::from_translation(0.45, -0.3, 0.24) * down;
    const Frame at = Frame::from_translation(0.45, -0.3, 0.12) * down;
    LinearMotion descent("down", panda, CartesianWaypoint(above), CartesianWaypoint(at));
    descent.ignore_collisions = false;
    const std::vector<AnyMotion> motions {
        Motion("above", panda, q0, CartesianWaypoint(above)), descent,
        Motion("far", panda, CartesianWaypoint(at), CartesianWaypoint(Frame::from_translation(2.5, 0, 0.4)))};
    // Seed 31 meets a collision of the pick first.
    for (const bool remember_failures : {true, false}) {
        SCOPED_TRACE(remember_failures ? "remembering" : "not remembering");
        panda->position = q0;
        environment->update_joint_position(panda, q0);
        planner.set_seed(31);
        const auto result = detail::plan_sequence(planner, motions, remember_failures);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, unreached_goal.code);
        EXPECT_EQ(result.error().description, unreached_goal.description);
        EXPECT_EQ(panda->position, q0);
    }
}

TEST(Sequences, AGoalNoClosedFormSolutionReachesIsTheAnswerToo) {
    // The same on a closed-form solver: a UR10e pick whose first solution's line meets a post,
    // then a pose 3 m away, answers for the far pose, not for the line of the first branch.
    Home home;
    const auto arm = std::make_shared<robots::UniversalUR10e>();
    const auto environment = std::make_shared<Environment>(arm, 0.01);
    environment->add_obstacle("table", Box(1.6f, 1.6f, 0.04f), Frame::from_translation(0.3, 0.0, -0.03));
    environment->add_obstacle("post", Box(0.05f, 0.05f, 0.5f), Frame::from_translation(0.3, -0.05, 0.25));
    Planner planner(environment);
    const std::vector<double> q0 {0.0, -1.2, 1.4, -1.8, -1.57, 0.0};
    const Frame down = Frame::from_euler(0, 0, 0, std::numbers::pi, 0, 0);
    const Frame above = Frame::from_translation(0.6, -0.2, 0.3) * down;
    const Frame at = Frame::from_translation(0.6, -0.2, 0.15) * down;
    LinearMotion descent("down", arm, CartesianWaypoint(above), CartesianWaypoint(at));
    descent.ignore_collisions = false;
    const std::vector<AnyMotion> motions {
        Motion("above", arm, q0, CartesianWaypoint(above)), descent,
        Motion("far", arm, CartesianWaypoint(at), CartesianWaypoint(Frame::from_translation(3, 0, 0.4)))};
    for (const bool remember_failures : {true, false}) {
        SCOPED_TRACE(remember_failures ? "remembering" : "not remembering");
        arm->position = q0;
        environment->update_joint_position(arm, q0);
        planner.set_seed(1);
        const auto result = detail::plan_sequence(planner, motions, remember_failures);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, unreached_goal.code);
        EXPECT_EQ(result.error().description, unreached_goal.description);
        EXPECT_EQ(arm->position, q0);
    }
}

TEST(Sequences, EveryStartAfterAMovingEndJoinsItsSpeedOrIsRefused) {
    // A motion that ends moving is followed only by one from a waypoint at the same velocity and
    // acceleration, which starts with them; a start at rest (joints, a Cartesian pose, any line),
    // or at another velocity or acceleration, would step in speed between the two trajectories.
    PickScene scene;
    const std::vector<double> q1 {0.8, -1.4, 1.5, -1.7, -1.57, 0.4};
    const std::vector<double> v(6, 0.1);
    const std::vector<double> a(6, 0.05);
    const Frame g = scene.arm->calculate_tcp(q1);
    const CartesianWaypoint below(g * Frame::from_translation(0, 0, 0.03));
    const Motion moving("first", scene.arm, scene.q0, Waypoint(q1, v));
    const Motion accelerating("first", scene.arm, scene.q0, Waypoint(q1, v, a));
    const Motion resting("first", scene.arm, scene.q0, q1);
    const std::string at_rest = "[0, 0, 0, 0, 0, 0]";
    const std::string at_v = "[0.1, 0.1, 0.1, 0.1, 0.1, 0.1]";
    const std::string at_a = "[0.05, 0.05, 0.05, 0.05, 0.05, 0.05]";
    const auto refusal = [](const std::string& what, const std::string& unit, const std::string& start,
                            const std::string& step, const std::string& end) {
        return "The start of motion 2 ('second') at " + what + " " + start + " " + unit + " is " + step + " " + unit +
               " from the end of motion 1 ('first') at " + what + " " + end + " " + unit +
               ": the sequence would step in speed between them. Start motion 2 ('second') from a Waypoint at the "
               "same velocity and acceleration, or end motion 1 ('first') at rest.";
    };
    struct Case {
        std::string what;
        std::vector<AnyMotion> motions;
        std::string refused;  // empty where the motions join
    };
    const std::vector<Case> cases {
        {"the same moving waypoint", {moving, Motion("second", scene.arm, Waypoint(q1, v), scene.q0)}, ""},
        {"a waypoint half a milliradian per second off",
         {moving, Motion("second", scene.arm, Waypoint(q1, std::vector<double>(6, 0.1005)), scene.q0)},
         ""},
        {"the same accelerating waypoint",
         {accelerating, Motion("second", scene.arm, Waypoint(q1, v, a), scene.q0)},
         ""},
        {"a Cartesian start",
         {moving, Motion("second", scene.arm, CartesianWaypoint(g), scene.q0)},
         refusal("velocity", "rad/s", at_rest, "0.1", at_v)},
        {"joints",
         {moving, Motion("second", scene.arm, q1, scene.q0)},
         refusal("velocity", "rad/s", at_rest, "0.1", at_v)},
        {"a line from the pose",
         {moving, LinearMotion("second", scene.arm, CartesianWaypoint(g), below)},
         refusal("velocity", "rad/s", at_rest, "0.1", at_v)},
        {"a line from the moving waypoint",
         {moving, LinearMotion("second", scene.arm, Waypoint(q1, v), below)},
         refusal("velocity", "rad/s", at_rest, "0.1", at_v)},
        {"the waypoint without its acceleration",
         {accelerating, Motion("second", scene.arm, Waypoint(q1, v), scene.q0)},
         refusal("acceleration", "rad/s^2", at_rest, "0.05", at_a)},
        {"another velocity",
         {moving, Motion("second", scene.arm, Waypoint(q1, std::vector<double>(6, 0.2)), scene.q0)},
         refusal("velocity", "rad/s", "[0.2, 0.2, 0.2, 0.2, 0.2, 0.2]", "0.1", at_v)},
        {"a moving start after a rest",
         {resting, Motion("second", scene.arm, Waypoint(q1, v), scene.q0)},
         refusal("velocity", "rad/s", at_v, "0.1", at_rest)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.arm->position = scene.q0;
        const auto result = scene.planner->plan(c.motions);
        if (c.refused.empty()) {
            ASSERT_TRUE(result) << result.error().description;
            ASSERT_EQ(result->size(), 2u);
            EXPECT_EQ((*result)[1].positions.front(), (*result)[0].positions.back());
            expect_near((*result)[1].velocities.front(), (*result)[0].velocities.back(), 1e-12);
            expect_near((*result)[1].accelerations.front(), (*result)[0].accelerations.back(), 1e-12);
            expect_near((*result)[0].velocities.back(), v, 1e-9);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, PlanningError::PathNotFound.code);
        EXPECT_EQ(result.error().description, c.refused);
        EXPECT_EQ(scene.arm->position, scene.q0);
    }
}
