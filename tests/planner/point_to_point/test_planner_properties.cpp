// Properties that every point-to-point plan must have, checked on seeded start/goal pairs of the
// free, pillar and shelf scenes: the trajectory runs from the start state to the goal state, holds
// the arm's position, velocity, acceleration and jerk limits at every sample, and is free of
// collisions when checked on its own every millisecond. Failed plans return their error, and a
// seeded planner repeats itself exactly.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/core/utils.hpp>
#include <orvalt/environment/collision_detail.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/profile.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>

#include "../../../planner/point_to_point/stop_at_positions.hpp"
#include "../planning_scenes.hpp"

namespace fs = std::filesystem;

namespace orvalt {
namespace {

// Each planner opens a telemetry file below the home directory: keep it in a directory of the
// suite's own, and put the variable back afterwards.
class PlannerProperties : public ::testing::Test {
protected:
    static inline fs::path home;
    static inline std::optional<std::string> saved_home;

    static void SetUpTestSuite() {
        if (const char* old = std::getenv("ORVALT_HOME_DIRECTORY")) {
            saved_home = old;
        }
        std::string pattern = (fs::temp_directory_path() / "orvalt-planner-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);
    }

    static void TearDownTestSuite() {
        if (saved_home) {
            setenv("ORVALT_HOME_DIRECTORY", saved_home->c_str(), 1);
        } else {
            unsetenv("ORVALT_HOME_DIRECTORY");
        }
        fs::remove_all(home);
    }

    static std::expected<Trajectory, PlanningError> plan(Planner& planner, const test::PlanningScene& scene,
                                                         const std::vector<double>& start,
                                                         const std::vector<double>& goal) {
        const Motion motion("property", scene.arm, Waypoint(start), Waypoint(goal));
        return planner.plan_collision_free(Waypoint(start), Waypoint(goal), scene.arm, motion);
    }
};

std::string describe(const std::string& scene, std::size_t pair) { return scene + " pair " + std::to_string(pair); }

// Ends: the requested positions, at rest, at times 0 and duration. The profiles reach their target
// position within the generator's position precision, and which path a search finds within a
// minimum calculation duration depends on the machine's load.
void expect_ends_at_requested_states(const Trajectory& trajectory, const test::PlanningPair& pair,
                                     const std::string& what) {
    ASSERT_FALSE(trajectory.times.empty()) << what;
    EXPECT_EQ(trajectory.times.front(), 0.0) << what;
    EXPECT_EQ(trajectory.times.back(), trajectory.duration) << what;
    const std::size_t last = trajectory.times.size() - 1;
    for (std::size_t d = 0; d < pair.start.size(); ++d) {
        EXPECT_NEAR(trajectory.positions.front()[d], pair.start[d], 1e-9) << what << " joint " << d;
        EXPECT_NEAR(trajectory.positions[last][d], pair.goal[d], mirvek::Profile::position_precision)
            << what << " joint " << d;
        EXPECT_NEAR(trajectory.velocities.front()[d], 0.0, 1e-9) << what << " joint " << d;
        EXPECT_NEAR(trajectory.velocities[last][d], 0.0, 1e-9) << what << " joint " << d;
        EXPECT_NEAR(trajectory.accelerations.front()[d], 0.0, 1e-9) << what << " joint " << d;
        EXPECT_NEAR(trajectory.accelerations[last][d], 0.0, 1e-9) << what << " joint " << d;
    }
}

// Limits at every sample; only the first violation of each kind is reported.
//
// Tolerances: the profiles reach their limits exactly, so a sample may sit on a limit up to
// rounding; 1e-9 absolute is far above rounding and far below any real overshoot. Jerk is not
// sampled: it is bounded through the change of acceleration between two samples, which cannot
// exceed max_jerk · Δt while the acceleration is continuous with a slope of at most max_jerk (mean
// value theorem). Comparing the change rather than the quotient keeps a very short last step,
// which ends every trajectory at its exact duration, from dividing rounding errors by almost zero.
void expect_within_limits(const Trajectory& trajectory, const RobotArm& arm, const std::string& what) {
    const auto min = arm.get_min_position();
    const auto max = arm.get_max_position();
    const auto max_velocity = arm.get_max_velocity();
    const auto max_acceleration = arm.get_max_acceleration();
    const auto max_jerk = arm.get_max_jerk();
    constexpr double tolerance = 1e-9;
    bool position_ok = true, velocity_ok = true, acceleration_ok = true, jerk_ok = true, time_ok = true;
    for (std::size_t k = 0; k < trajectory.times.size(); ++k) {
        const auto& q = trajectory.positions[k];
        const auto& v = trajectory.velocities[k];
        const auto& a = trajectory.accelerations[k];
        ASSERT_EQ(q.size(), min.size()) << what << " sample " << k;
        for (std::size_t d = 0; d < q.size(); ++d) {
            if (position_ok && !(q[d] >= min[d] - tolerance && q[d] <= max[d] + tolerance)) {
                position_ok = false;
                ADD_FAILURE() << what << ": position " << q[d] << " of joint " << d << " at t = " << trajectory.times[k]
                              << " outside [" << min[d] << ", " << max[d] << "]";
            }
            if (velocity_ok && !(std::abs(v[d]) <= max_velocity[d] + tolerance)) {
                velocity_ok = false;
                ADD_FAILURE() << what << ": velocity " << v[d] << " of joint " << d << " at t = " << trajectory.times[k]
                              << " beyond " << max_velocity[d];
            }
            if (acceleration_ok && !(std::abs(a[d]) <= max_acceleration[d] + tolerance)) {
                acceleration_ok = false;
                ADD_FAILURE() << what << ": acceleration " << a[d] << " of joint " << d
                              << " at t = " << trajectory.times[k] << " beyond " << max_acceleration[d];
            }
        }
        if (k == 0) {
            continue;
        }
        const double step = trajectory.times[k] - trajectory.times[k - 1];
        if (time_ok && !(step > 0.0 && step <= 0.002 + 1e-12)) {
            time_ok = false;
            ADD_FAILURE() << what << ": sample step " << step << " s at t = " << trajectory.times[k];
        }
        for (std::size_t d = 0; d < q.size(); ++d) {
            const double change = a[d] - trajectory.accelerations[k - 1][d];
            if (jerk_ok && !(std::abs(change) <= max_jerk[d] * step + tolerance)) {
                jerk_ok = false;
                ADD_FAILURE() << what << ": jerk " << change / step << " of joint " << d
                              << " between t = " << trajectory.times[k - 1] << " and " << trajectory.times[k]
                              << " beyond " << max_jerk[d];
            }
        }
    }
}

// Checked on its own every millisecond, with the trajectory's own interpolation between samples.
void expect_free_of_collisions(const Trajectory& trajectory, const test::PlanningScene& scene,
                               const std::string& what) {
    std::vector<double> q;
    std::size_t colliding = 0;
    std::ostringstream first;
    const auto steps = static_cast<std::size_t>(std::ceil(trajectory.duration / 0.001));
    for (std::size_t k = 0; k <= steps; ++k) {
        const double t = std::min(trajectory.duration, 0.001 * static_cast<double>(k));
        trajectory.at_time(t, q);
        CollisionDetail detail;
        if (scene.environment->check_collision(scene.arm, q, detail)) {
            if (colliding++ == 0) {
                first << "t = " << t << " s at [" << join(q, 6) << "] between '"
                      << (detail.link_obstacle ? detail.link_obstacle->name : "") << "' and '"
                      << (detail.other_obstacle ? detail.other_obstacle->name : "") << "'";
            }
        }
    }
    EXPECT_EQ(colliding, 0u) << what << ": " << colliding << " of " << steps + 1 << " instants collide, the first at "
                             << first.str();
}

// Shuts the shelf's opening with a door 5 cm in front of it, whose hole fits the arm at the
// nominal goal with 1 cm to spare on each of its four sides.
void shut_door_around_goal(test::PlanningScene& scene) {
    const Frame tcp = scene.arm->calculate_tcp(scene.goal);
    const Eigen::Vector3d p = tcp.translation();
    const Frame door = Frame::from_translation(p.x(), p.y(), p.z()) * Frame::Rz(std::atan2(p.y(), p.x())) *
                       Frame::from_translation(-0.2, 0.0, 0.0);
    constexpr double half_width = 0.36, half_height = 0.31, thickness = 0.03, step = 0.005, spare = 0.01;
    // Each panel is a box that reaches from the door's edge to its inner edge; `side` tells
    // whether it grows along y or z and from which end.
    const auto panel = [&](int side, double inner) {
        const double outer = (side == 0 || side == 2) ? half_width : half_height;
        const double length = outer - inner, middle = (outer + inner) / 2.0 * ((side < 2) ? 1.0 : -1.0);
        const bool along_y = side == 0 || side == 2;
        const Box box(float(thickness), float(along_y ? length : 2.0 * half_width),
                      float(along_y ? 2.0 * half_height : length));
        return std::make_pair(box, door * Frame::from_translation(0.0, along_y ? middle : 0.0, along_y ? 0.0 : middle));
    };
    // Left, top, right, bottom: each inner edge starts at the tool's axis and moves outwards until
    // the panel clears the arm.
    for (int side = 0; side < 4; ++side) {
        double inner = 0.0;
        for (double trial = step; trial < 0.3; trial += step) {
            const auto [box, origin] = panel(side, trial);
            const auto added = scene.environment->add_obstacle("door", box, origin);
            const bool touches = scene.environment->check_collision(scene.arm, scene.goal);
            scene.environment->remove_obstacle(added);
            if (!touches) {
                inner = trial;
                break;
            }
        }
        ASSERT_GT(inner, 0.0) << "no room for door panel " << side;
        const auto [box, origin] = panel(side, inner + spare);
        scene.environment->add_obstacle("door", box, origin);
    }
}

struct SceneCase {
    test::PlanningScene (*make)();
    //! Indices into the scene's seeded pairs; each pair is planned after set_seed(index + 1).
    std::vector<std::size_t> pairs;
};

TEST_F(PlannerProperties, PlansReachTheGoalWithinLimitsAndFreeOfCollisions) {
    // The free scene ends in the direct profile and costs little; the others run the search.
    // Pillar pair 99 is planned along the pillar's edge, so close that a check between the
    // search's own instants finds the wrist in the pillar.
    const std::vector<SceneCase> cases {
        {test::make_free_scene, {0, 1, 2}}, {test::make_pillar_scene, {0, 1, 99}}, {test::make_shelf_scene, {0, 1}}};
    for (const auto& [make, indices] : cases) {
        const auto scene = make();
        Planner planner(scene.environment);
        const auto pairs = scene.pairs(*std::max_element(indices.begin(), indices.end()) + 1);
        for (const std::size_t p : indices) {
            const std::string what = describe(scene.name, p);
            planner.set_seed(std::uint32_t(p + 1));
            const auto result = plan(planner, scene, pairs[p].start, pairs[p].goal);
            ASSERT_TRUE(result.has_value()) << what << ": " << result.error().description;
            expect_ends_at_requested_states(*result, pairs[p], what);
            expect_within_limits(*result, *scene.arm, what);
            expect_free_of_collisions(*result, scene, what);
        }
    }
}

// The search stops early once its loss has stalled, but never before the minimum calculation
// duration: with a step limit out of reach, the plan takes at least that long.
TEST_F(PlannerProperties, AStalledSearchStillRunsUntilTheMinimumCalculationDuration) {
    const auto scene = test::make_pillar_scene();
    const auto pair = scene.pairs(1).front();
    Planner planner(scene.environment);
    planner.set_seed(1);
    planner.max_optimization_steps = std::uint64_t {1} << 40;
    planner.min_calculation_duration = 300.0f;
    const auto began = std::chrono::steady_clock::now();
    const auto result = plan(planner, scene, pair.start, pair.goal);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(result.has_value()) << result.error().description;
    EXPECT_GE(took.count(), 300.0);
    expect_ends_at_requested_states(*result, pair, "pillar pair 0");
    expect_free_of_collisions(*result, scene, "pillar pair 0");
}

// Timed without a budget, a path stops at each of its positions. Once its loss stops falling
// meaningfully, the search starts the timing's budgets well before `perturbation_change_steps`
// timings: within a step limit below it, the plan still passes its position in motion, faster
// than the same positions timed to stop at each of them.
TEST_F(PlannerProperties, TheSearchStartsTheTimingsBudgetsSoonAfterItsLossStalls) {
    const auto scene = test::make_pillar_scene();
    const auto pairs = scene.pairs(3);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        Planner planner(scene.environment);
        planner.set_seed(std::uint32_t(p + 1));
        // Too few steps for the budgets to start after `perturbation_change_steps` timings.
        planner.max_optimization_steps = planner.perturbation_change_steps * 3 / 4;
        const auto result = plan(planner, scene, pairs[p].start, pairs[p].goal);
        ASSERT_TRUE(result.has_value()) << describe(scene.name, p) << ": " << result.error().description;
        const auto& positions = planner.last_intermediate_positions;
        ASSERT_FALSE(positions.empty()) << describe(scene.name, p);

        const std::size_t dofs = scene.arm->get_degrees_of_freedom();
        const auto input = scene.input_through(pairs[p].start, positions, pairs[p].goal);
        const auto stopping = detail::time_stopping_at_positions(input, dofs, planner.delta_time);
        ASSERT_TRUE(stopping) << describe(scene.name, p);
        EXPECT_LT(result->duration, 0.95 * stopping->duration) << describe(scene.name, p);
    }
}

// A maximum calculation duration ends the search once the path is free and bounds the final
// optimisation, which then keeps the best point it found: from a budget spent before the path is
// free, through one that ends the optimisation midway, to one that leaves it room.
TEST_F(PlannerProperties, PlansWithinATimeBudgetAreStillValid) {
    const auto scene = test::make_pillar_scene();
    const auto pairs = scene.pairs(2);
    Planner planner(scene.environment);
    for (const float budget : {0.001f, 5.0f, 30.0f}) {
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            const std::string what = describe(scene.name, p) + " within " + std::to_string(budget) + " ms";
            planner.set_seed(std::uint32_t(p + 1));
            planner.max_calculation_duration = budget;
            const auto result = plan(planner, scene, pairs[p].start, pairs[p].goal);
            ASSERT_TRUE(result.has_value()) << what << ": " << result.error().description;
            expect_ends_at_requested_states(*result, pairs[p], what);
            expect_within_limits(*result, *scene.arm, what);
            expect_free_of_collisions(*result, scene, what);
        }
    }
}

// A goal the search cannot reach and a goal inside an obstacle, on the six-axis arm; the other
// request checks and their messages are tested with the planner object itself.
TEST_F(PlannerProperties, FailedPlansReturnTheirError) {
    const auto pillar = test::make_pillar_scene();
    const auto pillar_pair = pillar.pairs(1).front();
    // Straight at the pillar, 0.8 m in front of the base.
    const std::vector<double> into_pillar {0.0, -1.2, 1.5, -1.9, -1.57, 0.0};
    ASSERT_TRUE(pillar.environment->check_collision(pillar.arm, into_pillar));

    // The shelf's opening shut by a door around the arm reaching in: the goal is free, but the arm
    // cannot leave the compartment without passing through the door.
    auto shut = test::make_shelf_scene();
    const test::PlanningPair shut_pair {shut.start, shut.goal};
    shut_door_around_goal(shut);
    ASSERT_FALSE(shut.environment->check_collision(shut.arm, shut_pair.goal));
    ASSERT_FALSE(shut.environment->check_collision(shut.arm, shut_pair.start));

    struct Case {
        std::string name;
        const test::PlanningScene& scene;
        std::vector<double> start, goal;
        PlanningError expected;
        std::string message_begin;
        std::string message_end;
    };
    const std::vector<Case> cases {
        {"goal in the pillar", pillar, pillar_pair.start, into_pillar, PlanningError::Collision,
         "Goal state at joint position [", "and 'pillar'. "},
        {"goal behind a shut door", shut, shut_pair.start, shut_pair.goal, PlanningError::PathNotFound, "", ""},
    };
    for (const auto& c : cases) {
        Planner planner(c.scene.environment);
        planner.set_seed(1);
        planner.max_optimization_steps = 64;
        planner.pre_max_steps = 512;
        std::optional<std::expected<Trajectory, PlanningError>> result;
        EXPECT_NO_THROW(result = plan(planner, c.scene, c.start, c.goal)) << c.name;
        ASSERT_TRUE(result) << c.name;
        ASSERT_FALSE(result->has_value()) << c.name << ": planned a trajectory of " << (*result)->duration << " s";
        EXPECT_EQ(result->error().code, c.expected.code) << c.name << ": " << result->error().description;
        const auto& message = result->error().description;
        EXPECT_TRUE(message.starts_with(c.message_begin) && message.ends_with(c.message_end))
            << c.name << ": " << message;
    }
}

// The shelf's plans run the whole search: the seeded sample-based initial path, the local search
// and the final optimisation. Planning twice with one planner also shows that nothing an earlier
// plan leaves behind changes the next.
TEST_F(PlannerProperties, TheSameSeedGivesTheSameTrajectory) {
    const auto scene = test::make_shelf_scene();
    const auto pair = scene.pairs(2).back();
    Planner planner(scene.environment);
    Planner other(scene.environment);
    std::vector<Trajectory> trajectories;
    for (Planner* p : {&planner, &planner, &other}) {
        p->set_seed(42);
        auto result = plan(*p, scene, pair.start, pair.goal);
        ASSERT_TRUE(result.has_value()) << result.error().description;
        trajectories.push_back(std::move(*result));
    }
    for (std::size_t k = 1; k < trajectories.size(); ++k) {
        EXPECT_EQ(trajectories[k].times, trajectories[0].times) << "plan " << k;
        EXPECT_EQ(trajectories[k].positions, trajectories[0].positions) << "plan " << k;
    }
}

// Another arm in the scene, standing still, and the same arm moving along a trajectory are both
// obstacles of the plan.
TEST_F(PlannerProperties, OtherRobotsStandingAndMovingAreAvoided) {
    auto scene = test::make_pillar_scene();
    const auto pair = scene.pairs(1).front();
    auto other = test::scenes::make_arm();
    other->name = "other";
    other->set_base(Frame::from_translation(1.7, 0.0, 0.0), Frame::Identity());
    scene.environment = std::make_shared<Environment>(std::set<std::shared_ptr<Robot>> {scene.arm, other});
    scene.environment->add_obstacle("table", Box(2.4f, 2.4f, 0.05f), Frame::from_translation(0.0, 0.0, -0.03));
    scene.environment->add_obstacle("pillar", Box(0.3f, 0.3f, 2.0f), Frame::from_translation(0.8, 0.0, 1.0));
    Trajectory swing(6);
    swing.duration = 4.0;
    swing.times = {0.0, 4.0};
    swing.positions = {{3.0, -1.6, 1.4, -1.4, -1.57, 0.0}, {2.2, -1.3, 1.2, -1.5, -1.57, 0.3}};
    swing.velocities = swing.accelerations = {std::vector<double>(6, 0.0), std::vector<double>(6, 0.0)};

    Planner planner(scene.environment);
    planner.dynamic_robot_trajectories = {DynamicRobotTrajectory {swing, other, 0.0}};
    planner.set_seed(1);
    auto result = plan(planner, scene, pair.start, pair.goal);
    ASSERT_TRUE(result.has_value()) << result.error().description;
    expect_free_of_collisions(*result, scene, "beside another arm");
}

}  // namespace
}  // namespace orvalt
