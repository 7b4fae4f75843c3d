#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/sampling/rrt_connect.hpp>

#include "planar_scene.hpp"

using namespace orvalt;
using sampling_based::RRTConnect;
using test::narrow_passage;
using test::PlanarScene;
using test::wall;

namespace {

using ConnectPath = std::vector<std::vector<double>>;

//! Whether the ball collides anywhere on the straight edge, tested every 2 mm in a scene whose
//! walls are 1 mm thinner on every side: a check of our own, ten times finer than the search's.
//! (Between two tests 2 cm apart an edge may graze a corner by half a millimetre.)
bool connect_edge_collides(PlanarScene& thinner, const std::vector<double>& a, const std::vector<double>& b) {
    const double largest = std::max(std::abs(b[0] - a[0]), std::abs(b[1] - a[1]));
    const auto n = std::max<std::size_t>(1, std::size_t(std::ceil(largest / 0.002)));
    std::vector<double> q(2);
    for (std::size_t i = 0; i <= n; ++i) {
        const double t = double(i) / double(n);
        q = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
        thinner.collision->update_joint_position(thinner.robot, q);
        if (thinner.collision->check_state(thinner.robot)) {
            return true;
        }
    }
    return false;
}

struct ConnectRect {
    double x0, y0, x1, y1;
};

//! The scene of the walls, each shrunk by `shrink` on every side.
PlanarScene connect_scene(const std::vector<ConnectRect>& rects, double shrink = 0.0) {
    std::vector<std::shared_ptr<Obstacle>> walls;
    for (const auto& r : rects) {
        walls.push_back(wall(r.x0 + shrink, r.y0 + shrink, r.x1 - shrink, r.y1 - shrink));
    }
    return PlanarScene(std::move(walls));
}

//! A wall across x = 0 with a gap for y from 1.5 to 2.5.
const std::vector<ConnectRect> connect_passage {{-0.2, -5.0, 0.2, 1.5}, {-0.2, 2.5, 0.2, 5.0}};
//! A wall with a gap high up, then one with a gap low down: the way from start to goal zigzags.
const std::vector<ConnectRect> connect_zigzag {
    {-1.2, -5.0, -0.8, 1.5}, {-1.2, 2.5, -0.8, 5.0}, {0.8, -5.0, 1.2, -2.5}, {0.8, -1.5, 1.2, 5.0}};

RRTConnect connect_search(PlanarScene& scene, std::uint32_t seed) {
    RRTConnect search(scene.adapter, seed);
    search.range = 1.0;
    search.max_steps = 3000;
    return search;
}

// Seeded searches in scenes that the straight edge cannot cross: the path runs from start to goal,
// no edge collides at a resolution ten times finer than the search's, and the shortcuts leave
// only a few positions.
TEST(RRTConnect, PathsAroundWallsAreFreeAndShort) {
    struct Case {
        const char* name;
        const std::vector<ConnectRect>& walls;
        std::size_t most_points;
    };
    for (const Case& c : {Case {"narrow passage", connect_passage, 5}, Case {"zigzag", connect_zigzag, 8}}) {
        auto scene = connect_scene(c.walls);
        auto thinner = connect_scene(c.walls, 0.001);
        for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            auto search = connect_search(scene, seed);
            const std::vector<double> start {-3.0, 0.0}, goal {3.0, 0.0};
            const auto path = search.solve(start, goal);
            ASSERT_TRUE(path);
            ASSERT_GE(path->size(), 3u) << "the straight edge is blocked";
            EXPECT_EQ(path->front(), start);
            EXPECT_EQ(path->back(), goal);
            EXPECT_LE(path->size(), c.most_points);
            for (std::size_t i = 0; i + 1 < path->size(); ++i) {
                EXPECT_FALSE(connect_edge_collides(thinner, (*path)[i], (*path)[i + 1])) << "edge " << i;
            }
        }
    }
}

TEST(RRTConnect, EqualSeedsFindEqualPaths) {
    auto scene = connect_scene(connect_zigzag);
    auto first = connect_search(scene, 17);
    auto second = connect_search(scene, 17);
    const auto a = first.solve({-3.0, -1.0}, {3.0, 1.0});
    const auto b = second.solve({-3.0, -1.0}, {3.0, 1.0});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(first.collision_tests, second.collision_tests);
}

TEST(RRTConnect, FreeStraightEdgeIsTheAnswer) {
    PlanarScene scene({wall(-0.2, 1.0, 0.2, 5.0)});
    auto search = connect_search(scene, 1);
    const auto path = search.solve({-3.0, 0.0}, {3.0, 0.5});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (ConnectPath {{-3.0, 0.0}, {3.0, 0.5}}));
}

// A wall 4 cm thick is crossed between two tests 3.33 apart but never at the resolution.
TEST(RRTConnect, EdgesAreTestedAtTheResolution) {
    PlanarScene scene({wall(-0.02, -5.0, 0.02, 5.0)});
    auto search = connect_search(scene, 1);
    EXPECT_FALSE(search.is_valid({-3.0, 0.0}, {3.01, 0.5}));
    EXPECT_TRUE(search.is_valid({-3.0, 0.0}, {-0.2, 4.0}));
    // The end, then the points between, 1/32 apart in the longest move: 192 points for 6 m. Where
    // the ball keeps clear of the wall by more than it moves over some of them, one widened check
    // covers those; along an edge that grazes the wall every point is tested.
    search.resolution = 1.0 / 32.0;
    search.collision_tests = 0;
    EXPECT_TRUE(search.is_valid({0.2, -3.0}, {0.2, 3.0}));
    EXPECT_LT(search.collision_tests, 192u);
    const double grazing = 0.02 + double(test::ball_radius) + 1e-3;
    search.collision_tests = 0;
    EXPECT_TRUE(search.is_valid({grazing, -3.0}, {grazing, 3.0}));
    EXPECT_EQ(search.collision_tests, 192u);
    EXPECT_FALSE(search.is_valid({grazing - 2e-3, -3.0}, {grazing - 2e-3, 3.0}));
}

TEST(RRTConnect, NoPathGivesNoResult) {
    struct Case {
        const char* name;
        std::vector<double> goal;
        std::size_t max_steps;
    };
    // The goal sits in a closed room.
    PlanarScene scene(
        {wall(1.5, -1.0, 4.5, -0.8), wall(1.5, 0.8, 4.5, 1.0), wall(1.5, -1.0, 1.7, 1.0), wall(4.3, -1.0, 4.5, 1.0)});
    for (const Case& c : {Case {"no step allowed", {3.0, 0.0}, 0}, Case {"closed room", {3.0, 0.0}, 400},
                          Case {"goal inside a wall", {1.6, 0.0}, 400}}) {
        SCOPED_TRACE(c.name);
        auto search = connect_search(scene, 4);
        search.max_steps = c.max_steps;
        EXPECT_FALSE(search.solve({-3.0, 0.0}, c.goal));
    }
}

TEST(RRTConnect, PassedDeadlineStopsTheSearch) {
    auto scene = narrow_passage();
    auto search = connect_search(scene, 2);
    search.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_FALSE(search.solve({-3.0, 0.0}, {3.0, 0.0}));
}

// A search bounded by its collision tests gives up in the closed room once it has made them, and
// at the same point every time: the bound counts work, not time.
TEST(RRTConnect, ACollisionTestBoundStopsTheSearchAtTheSamePoint) {
    PlanarScene scene(
        {wall(1.5, -1.0, 4.5, -0.8), wall(1.5, 0.8, 4.5, 1.0), wall(1.5, -1.0, 1.7, 1.0), wall(4.3, -1.0, 4.5, 1.0)});
    std::vector<std::size_t> made;
    for (int run = 0; run < 2; ++run) {
        auto search = connect_search(scene, 4);
        search.max_steps = std::numeric_limits<std::size_t>::max();
        search.max_collision_tests = 2000;
        EXPECT_FALSE(search.solve({-3.0, 0.0}, {3.0, 0.0}));
        made.push_back(search.collision_tests);
    }
    EXPECT_GE(made[0], 2000u);
    // One step past the bound at most: an extension and the other tree's pull, each edge at most
    // `range` long, at the resolution.
    EXPECT_LT(made[0], 2000u + 200u);
    EXPECT_EQ(made[0], made[1]);
}

TEST(RRTConnect, ContinuousJointsAreSearchedOverAFiniteSpan) {
    PlanarScene scene({wall(-0.2, -1.0e3, 0.2, 1.5), wall(-0.2, 2.5, 0.2, 1.0e3)},
                      std::numeric_limits<double>::infinity());
    auto search = connect_search(scene, 8);
    const auto path = search.solve({-3.0, 0.0}, {3.0, 0.0});
    ASSERT_TRUE(path);
    for (const auto& point : *path) {
        EXPECT_TRUE(std::isfinite(point[0]) && std::isfinite(point[1]));
    }
}

TEST(RRTConnect, BadInputIsRefusedByName) {
    auto scene = narrow_passage();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> start;
        std::vector<double> goal;
        double resolution;
        double range;
        const char* message;
    };
    for (const Case& c :
         {Case {"short start", {1.0}, {3.0, 0.0}, 0.02, 1.0, "start (1) has 1 entries"},
          Case {"goal not a number", {-3.0, 0.0}, {nan, 0.0}, 0.02, 1.0, "goal (nan, 0) is not finite"},
          Case {"zero resolution", {-3.0, 0.0}, {3.0, 0.0}, 0.0, 1.0, "resolution (0.000000)"},
          Case {"negative range", {-3.0, 0.0}, {3.0, 0.0}, 0.02, -1.0, "length (-1.000000)"},
          Case {
              "resolution too fine to finish", {-3.0, 0.0}, {3.0, 0.0}, 1e-9, 1.0, "more than the limit of 1000000"}}) {
        SCOPED_TRACE(c.name);
        auto search = connect_search(scene, 1);
        search.resolution = c.resolution;
        search.range = c.range;
        try {
            search.solve(c.start, c.goal);
            ADD_FAILURE() << "no error";
        } catch (const OrvaltError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    auto search = connect_search(scene, 1);
    try {
        search.is_valid({0.0, 0.0}, {1.0, 2.0, 3.0});
        ADD_FAILURE() << "no error";
    } catch (const OrvaltError& error) {
        EXPECT_NE(std::string(error.what()).find("edge end (1, 2, 3) has 3 entries"), std::string::npos)
            << error.what();
    }
}

}  // namespace
