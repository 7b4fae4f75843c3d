// Point-to-point plans among 50 spheres above a table, where the path search alone stays stuck
// colliding: the planner falls back on a tree search for its initial path. Its plans run from
// start to goal within the position limits and free of collisions when checked on their own every
// millisecond, a seeded planner repeats itself bit for bit, and a query without a way through
// still ends in PathNotFound with the collision world as it was.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>

#include "planning_scenes.hpp"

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

TEST_F(PlannerClutter, SeededPlansFromATreeSearchPathRepeatBitForBit) {
    Planner planner(scene->environment);
    const auto& pair = pairs[36];
    planner.set_seed(5);
    const auto first = plan(planner, pair);
    const auto first_positions = planner.last_intermediate_positions;
    planner.set_seed(5);
    const auto second = plan(planner, pair);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->duration, second->duration);
    EXPECT_EQ(first->positions, second->positions);
    EXPECT_EQ(first_positions, planner.last_intermediate_positions);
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
    EXPECT_NE(std::find(planner.last_intermediate_positions.begin(), planner.last_intermediate_positions.end(),
                        waypoint),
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

}  // namespace
}  // namespace orvalt
