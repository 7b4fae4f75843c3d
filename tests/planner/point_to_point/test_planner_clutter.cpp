// Point-to-point plans among 50 spheres above a table, where the path search alone stays stuck
// colliding: the planner falls back on a tree search for its initial path, and on the path's own
// edges when the timed path collides. Its plans run from start to goal within the position limits
// and free of collisions when checked on their own every millisecond, a seeded planner repeats
// itself bit for bit, and a query without a way through still ends in PathNotFound with the
// collision world as it was.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/planner/telemetry.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>

#include "../../../planner/point_to_point/plan_context.hpp"
#include "../../../planner/point_to_point/stop_at_positions.hpp"
#include "../planning_scenes.hpp"
#include "sample_limits.hpp"

namespace fs = std::filesystem;

namespace orvalt {
namespace {

class PlannerClutter : public ::testing::Test {
protected:
    static inline fs::path home;
    static inline std::optional<std::string> saved_home;
    static inline std::optional<test::PlanningScene> scene;
    static inline std::vector<test::PlanningPair> pairs;

    static void SetUpTestSuite() {
        if (const char* old = std::getenv("ORVALT_HOME_DIRECTORY")) {
            saved_home = old;
        }
        std::string pattern = (fs::temp_directory_path() / "orvalt-clutter-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);
        scene = test::make_dense_clutter_scene();
        pairs = scene->pairs(38);
    }

    static void TearDownTestSuite() {
        if (saved_home) {
            setenv("ORVALT_HOME_DIRECTORY", saved_home->c_str(), 1);
        } else {
            unsetenv("ORVALT_HOME_DIRECTORY");
        }
        fs::remove_all(home);
        scene.reset();
        pairs.clear();
    }

    static std::expected<Trajectory, PlanningError> plan(Planner& planner, const test::PlanningPair& pair) {
        const Motion motion("clutter", scene->arm, Waypoint(pair.start), Waypoint(pair.goal));
        return planner.plan_collision_free(Waypoint(pair.start), Waypoint(pair.goal), scene->arm, motion);
    }
};

//! Whether the trajectory leaves the position limits or collides anywhere when interpolated every
//! millisecond: a check of our own, independent of the planner's.
std::string clutter_fault(const test::PlanningScene& scene, const Trajectory& trajectory) {
    const auto min = scene.arm->get_min_position();
    const auto max = scene.arm->get_max_position();
    std::vector<double> q;
    const auto steps = static_cast<std::size_t>(std::ceil(trajectory.duration / 0.001));
    for (std::size_t k = 0; k <= steps; ++k) {
        const double t = std::min(trajectory.duration, 0.001 * double(k));
        trajectory.at_time(t, q);
        for (std::size_t d = 0; d < q.size(); ++d) {
            if (q[d] < min[d] - 1e-9 || q[d] > max[d] + 1e-9) {
                return "joint " + std::to_string(d) + " leaves its limits at " + std::to_string(t) + " s";
            }
        }
        if (scene.environment->check_collision(scene.arm, q)) {
            return "collides at " + std::to_string(t) + " s";
        }
    }
    return {};
}

// Pairs whose path search alone ends in PathNotFound, as every search that starts from the
// straight line among the spheres did before the tree search.
TEST_F(PlannerClutter, StuckSearchesArePlannedFromATreeSearchPath) {
    Planner planner(scene->environment);
    for (const std::size_t index : {36u, 37u}) {
        SCOPED_TRACE("pair " + std::to_string(index));
        const auto& pair = pairs[index];
        ASSERT_TRUE(scene->straight_move_collides(pair.start, pair.goal));
        planner.set_seed(std::uint32_t(index + 1));
        const auto result = plan(planner, pair);
        ASSERT_TRUE(result) << result.error().description;
        const auto& trajectory = *result;
        ASSERT_FALSE(trajectory.positions.empty());
        for (std::size_t d = 0; d < pair.start.size(); ++d) {
            EXPECT_NEAR(trajectory.positions.front()[d], pair.start[d], 1e-9);
            EXPECT_NEAR(trajectory.positions.back()[d], pair.goal[d], 1e-9);
        }
        EXPECT_EQ(clutter_fault(*scene, trajectory), "");
    }
}

// Seeded plans from a tree search's path, searched on (pair 36) or followed along its edges
// (pair 31), repeat themselves bit for bit.
TEST_F(PlannerClutter, SeededPlansFromATreeSearchPathRepeatBitForBit) {
    struct Case {
        std::size_t pair;
        std::uint32_t seed;
    };
    for (const Case& c : {Case {36, 5}, Case {31, 1}}) {
        SCOPED_TRACE("pair " + std::to_string(c.pair) + ", seed " + std::to_string(c.seed));
        Planner planner(scene->environment);
        const auto& pair = pairs[c.pair];
        planner.set_seed(c.seed);
        const auto first = plan(planner, pair);
        const auto first_positions = planner.last_intermediate_positions;
        planner.set_seed(c.seed);
        const auto second = plan(planner, pair);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->duration, second->duration);
        EXPECT_EQ(first->positions, second->positions);
        EXPECT_EQ(first->velocities, second->velocities);
        EXPECT_EQ(first_positions, planner.last_intermediate_positions);
    }
}

// A motion through a waypoint among the spheres, the first position of a planned path: the
// midpoints beside it collide and stay stuck, so the tree search joins start, waypoint and goal
// section by section, and the waypoint stays in the path.
TEST_F(PlannerClutter, TreeSearchPathsKeepTheMotionsWaypoint) {
    Planner planner(scene->environment);
    const auto& pair = pairs[36];
    planner.set_seed(37);
    ASSERT_TRUE(plan(planner, pair));
    const auto& through = planner.last_intermediate_positions;
    ASSERT_FALSE(through.empty());
    const std::vector<double> waypoint = through.front();

    Motion motion("clutter", scene->arm, Waypoint(pair.start), Waypoint(pair.goal));
    motion.waypoints = {waypoint};
    planner.set_seed(7);
    const auto result = planner.plan_collision_free(Waypoint(pair.start), Waypoint(pair.goal), scene->arm, motion);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(clutter_fault(*scene, *result), "");
    EXPECT_NE(
        std::find(planner.last_intermediate_positions.begin(), planner.last_intermediate_positions.end(), waypoint),
        planner.last_intermediate_positions.end());
}

// No search finds a way for pair 0 within its budgets.
TEST_F(PlannerClutter, QueryWithoutAWayThroughEndsInPathNotFound) {
    Planner planner(scene->environment);
    planner.max_optimization_steps = 1200;
    const float margin = scene->environment->safety_margin();
    planner.set_seed(1);
    const auto result = plan(planner, pairs[0]);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PlanningError::PathNotFound);
    EXPECT_EQ(scene->environment->safety_margin(), margin);
    EXPECT_EQ(scene->environment->collision->time_step, 0.01);
    EXPECT_EQ(planner.max_optimization_steps, 1200u);
}

// How far the position lies from the polyline through the points, in joint space.
double clutter_polyline_distance(const std::vector<std::vector<double>>& points, const std::vector<double>& q) {
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto& a = points[i];
        const auto& b = points[i + 1];
        double along = 0.0, length = 0.0;
        for (std::size_t d = 0; d < q.size(); ++d) {
            along += (q[d] - a[d]) * (b[d] - a[d]);
            length += (b[d] - a[d]) * (b[d] - a[d]);
        }
        const double t = length > 0.0 ? std::clamp(along / length, 0.0, 1.0) : 0.0;
        double squared = 0.0;
        for (std::size_t d = 0; d < q.size(); ++d) {
            const double off = q[d] - (a[d] + t * (b[d] - a[d]));
            squared += off * off;
        }
        nearest = std::min(nearest, std::sqrt(squared));
    }
    return nearest;
}

// Pairs and seeds whose tree search path, once timed through its corners, collides, and whose path
// search cannot push it free: the plan follows the path, coming to rest at the positions where
// passing in motion would collide, instead of ending in PathNotFound. The trajectory keeps every
// limit, is free when checked on its own, and is no slower than one that stops at every position of
// the same path.
TEST_F(PlannerClutter, TreePathsThatCollideOnceTimedAreFollowedStoppingWhereNeeded) {
    struct Case {
        std::size_t pair;
        std::uint32_t seed;
    };
    for (const Case& c : {Case {21, 1}, Case {27, 3}, Case {31, 1}}) {
        SCOPED_TRACE("pair " + std::to_string(c.pair) + ", seed " + std::to_string(c.seed));
        Planner planner(scene->environment);
        const auto& pair = pairs[c.pair];
        planner.set_seed(c.seed);
        const auto result = plan(planner, pair);
        ASSERT_TRUE(result) << result.error().description;
        const Trajectory& trajectory = *result;
        for (std::size_t d = 0; d < pair.start.size(); ++d) {
            EXPECT_NEAR(trajectory.positions.front()[d], pair.start[d], 1e-8);
            EXPECT_NEAR(trajectory.positions.back()[d], pair.goal[d], 1e-8);
        }
        EXPECT_EQ(clutter_fault(*scene, trajectory), "");
        const auto limits = testing::measure_sample_limits(trajectory, *scene->arm);
        EXPECT_TRUE(limits.keeps_limits()) << limits.first_breach;

        ASSERT_TRUE(scene->straight_move_collides(pair.start, pair.goal));
        ASSERT_FALSE(planner.last_intermediate_positions.empty());
        const std::size_t dofs = pair.start.size();
        const auto input = scene->input_through(pair.start, planner.last_intermediate_positions, pair.goal);
        const auto stopping = detail::time_stopping_at_positions(input, dofs, planner.delta_time);
        ASSERT_TRUE(stopping);
        EXPECT_LE(trajectory.duration, stopping->duration + 1e-9);
    }
}

// Past its maximum calculation duration a plan does not refine the tree path it follows: the
// trajectory comes to rest at each of the path's positions and runs on the straight lines between
// start, the positions and goal, which the tree search found free.
TEST_F(PlannerClutter, TreePathsFollowedPastTheMaximumDurationStopAtEachPosition) {
    Planner planner(scene->environment);
    planner.max_calculation_duration = 0.001f;
    const auto& pair = pairs[21];
    planner.set_seed(1);
    const auto result = plan(planner, pair);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(clutter_fault(*scene, *result), "");
    std::vector<std::vector<double>> corners {pair.start};
    corners.insert(corners.end(), planner.last_intermediate_positions.begin(),
                   planner.last_intermediate_positions.end());
    corners.push_back(pair.goal);
    ASSERT_GT(corners.size(), 2u);
    double farthest = 0.0;
    for (const auto& q : result->positions) {
        farthest = std::max(farthest, clutter_polyline_distance(corners, q));
    }
    EXPECT_LT(farthest, 1e-6);
}

//! A stand-in for the telemetry uploader while the object lives, so that planners with telemetry
//! switched on start nothing; the setting is put back afterwards, however the test ends.
struct UploaderStandIn {
    std::optional<std::string> saved;
    UploaderStandIn() {
        if (const char* old = std::getenv("ORVALT_TELEMETRY_DAEMON")) {
            saved = old;
        }
        setenv("ORVALT_TELEMETRY_DAEMON", "/bin/true", 1);
    }
    ~UploaderStandIn() {
        if (saved) {
            setenv("ORVALT_TELEMETRY_DAEMON", saved->c_str(), 1);
        } else {
            unsetenv("ORVALT_TELEMETRY_DAEMON");
        }
    }
    UploaderStandIn(const UploaderStandIn&) = delete;
    UploaderStandIn& operator=(const UploaderStandIn&) = delete;
};

//! The records of the telemetry file below the home directory, a line each.
std::vector<std::string> telemetry_records(const fs::path& home) {
    std::vector<std::string> records;
    std::ifstream in(home / ".orvalt" / "telemetry" / "telemetry.log");
    for (std::string line; std::getline(in, line);) {
        records.push_back(line);
    }
    return records;
}

// Pair 40 among the bench's spheres passes only where the arm comes closer to them than the
// clearance the tree search keeps where it can: no path keeps it within the search's budget, and the
// search without the clearance finds the way through.
TEST(PlannerClutterPassage, APassageNarrowerThanTheClearanceIsSearchedWithoutIt) {
    const auto scene = test::make_clutter_scene();
    const auto pairs = scene.pairs(50);
    const auto& pair = pairs[40];
    ASSERT_TRUE(scene.straight_move_collides(pair.start, pair.goal));
    const float margin = scene.environment->safety_margin();
    Planner planner(scene.environment);
    planner.set_seed(41);
    const Motion motion("clutter", scene.arm, Waypoint(pair.start), Waypoint(pair.goal));
    const auto result = planner.plan_collision_free(Waypoint(pair.start), Waypoint(pair.goal), scene.arm, motion);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(clutter_fault(scene, *result), "");
    EXPECT_TRUE(testing::measure_sample_limits(*result, *scene.arm).keeps_limits());
    EXPECT_EQ(scene.environment->safety_margin(), margin);
}

// Pair 4 of the second clutter draw, seed 5: the first tree search's path, shortened, collides
// between the checks of its edges even when the trajectory stops at each of its positions, so it
// cannot be followed, and the search from it stays stuck. The plan searches again with finer edge
// checks instead of ending in PathNotFound, and repeats itself.
// In the suite, so that its planners' telemetry files go to the suite's home directory.
TEST_F(PlannerClutter, ATreePathThatCannotBeFollowedIsSearchedAgain) {
    const auto scene = test::make_clutter_draw(2);
    const auto pair = scene.pairs(5)[4];
    ASSERT_TRUE(scene.straight_move_collides(pair.start, pair.goal));
    const Motion motion("clutter", scene.arm, Waypoint(pair.start), Waypoint(pair.goal));
    std::vector<std::vector<double>> first;
    for (int run = 0; run < 2; ++run) {
        Planner planner(scene.environment);
        planner.set_seed(5);
        const auto result = planner.plan_collision_free(Waypoint(pair.start), Waypoint(pair.goal), scene.arm, motion);
        ASSERT_TRUE(result) << result.error().description;
        EXPECT_EQ(clutter_fault(scene, *result), "");
        EXPECT_TRUE(testing::measure_sample_limits(*result, *scene.arm).keeps_limits());
        if (run == 0) {
            first = result->positions;
        } else {
            EXPECT_EQ(result->positions, first);
        }
    }
}

// A plan that finds its trajectory along the tree path's edges after the search from that path
// failed is one plan that succeeded: it leaves one telemetry record, and that one says so.
TEST_F(PlannerClutter, PlansAlongTreePathEdgesLeaveOneSuccessRecord) {
    const UploaderStandIn uploader;
    for (const std::size_t index : {21u, 27u, 31u}) {
        SCOPED_TRACE("pair " + std::to_string(index));
        const std::size_t before = telemetry_records(home).size();
        {
            Planner planner(scene->environment);
            planner.plan_logger->set_account(true, "clutter-test");
            planner.set_seed(1);
            ASSERT_TRUE(plan(planner, pairs[index]));
        }  // the logger writes out its queue when it goes
        const auto after = telemetry_records(home);
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().find("trajectory not found"), std::string::npos) << after.back();
    }
}

// A search that ends without a path leaves the failure's record to the plan, which may still try
// another way: the search alone records nothing, the plan that fails records one.
TEST_F(PlannerClutter, ASearchLeavesTheFailureRecordToThePlan) {
    const UploaderStandIn uploader;
    const auto& pair = pairs[0];  // no way through
    const Motion motion("clutter", scene->arm, Waypoint(pair.start), Waypoint(pair.goal));
    const Waypoint start(pair.start), goal(pair.goal);
    const std::size_t before = telemetry_records(home).size();
    {
        Planner planner(scene->environment);
        planner.plan_logger->set_account(true, "clutter-test");
        planner.max_optimization_steps = 40;
        const std::size_t dofs = scene->arm->get_degrees_of_freedom();
        detail::PlanContext context {planner, scene->arm,
                                     motion,  start,
                                     goal,    std::chrono::steady_clock::now(),
                                     dofs,    mirvek::InputParameter(dofs)};
        auto& input = context.input;
        input.current_position = pair.start;
        input.target_position = pair.goal;
        input.max_velocity = scene->arm->get_max_velocity();
        input.max_acceleration = scene->arm->get_max_acceleration();
        input.max_jerk = scene->arm->get_max_jerk();
        input.synchronization = mirvek::Synchronization::Phase;
        std::vector<double> middle(dofs);
        for (std::size_t d = 0; d < dofs; ++d) {
            middle[d] = (pair.start[d] + pair.goal[d]) / 2.0;
        }
        const auto searched = detail::search_path(context, detail::Path {{middle}, {false}, detail::PathOrigin::Own},
                                                  detail::Budget::for_plan(planner, context.t0));
        ASSERT_TRUE(searched);  // no ending
        EXPECT_EQ(searched->outcome, detail::Searched::Outcome::NotFound);
    }
    EXPECT_EQ(telemetry_records(home).size(), before);
    {
        Planner planner(scene->environment);
        planner.plan_logger->set_account(true, "clutter-test");
        planner.max_optimization_steps = 40;
        planner.set_seed(1);
        ASSERT_FALSE(plan(planner, pair));
    }
    const auto after = telemetry_records(home);
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_NE(after.back().find("trajectory not found"), std::string::npos) << after.back();
}

// Requests that no search may start from, in the cluttered scene as anywhere: each is refused with
// an error that names the value.
TEST_F(PlannerClutter, BadRequestsAreRefusedNamingTheValue) {
    Planner planner(scene->environment);
    const auto& pair = pairs[36];
    struct Case {
        std::vector<double> start;
        std::vector<double> goal;
        int code;
        std::string named;
    };
    auto short_start = pair.start;
    short_start.pop_back();
    auto nan_goal = pair.goal;
    nan_goal[2] = std::numeric_limits<double>::quiet_NaN();
    auto far_goal = pair.goal;
    far_goal[2] = 4.25;
    const std::vector<Case> cases {
        {short_start, pair.goal, PlanningError::DegreesOfFreedom.code, "(5)"},
        {pair.start, nan_goal, PlanningError::GoalOutsideLimits.code, "nan"},
        {pair.start, far_goal, PlanningError::GoalOutsideLimits.code, "4.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const Motion motion("clutter", scene->arm, Waypoint(pair.start), Waypoint(pair.goal));
        const auto result = planner.plan_collision_free(Waypoint(c.start), Waypoint(c.goal), scene->arm, motion);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_NE(result.error().description.find(c.named), std::string::npos) << result.error().description;
    }
    const Motion motion("clutter", scene->arm, Waypoint(pair.start), Waypoint(pair.goal));
    EXPECT_THROW(planner.plan_collision_free(Waypoint(pair.start), Waypoint(pair.goal), nullptr, motion), OrvaltError);
}

}  // namespace
}  // namespace orvalt
