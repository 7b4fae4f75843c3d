#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/sampling/rrt_star.hpp>

#include "planar_scene.hpp"

using namespace orvalt;
using sampling_based::RRTStar;
using sampling_based::Tree;
using test::length;
using test::narrow_passage;
using test::PlanarScene;
using test::wall;

namespace {

//! Every node's cost is its parent's plus the edge, and every node but the root is its parent's
//! child exactly once.
void expect_consistent(const Tree& tree) {
    const auto& nodes = tree.cloud.nodes;
    EXPECT_EQ(nodes[0].cost, 0.0f);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const auto& parent = nodes[nodes[i].parent];
        EXPECT_NEAR(nodes[i].cost, parent.cost + length(nodes[i].position, parent.position), 1e-4f) << i;
        EXPECT_EQ(std::count(parent.children.begin(), parent.children.end(), i), 1) << i;
    }
}

TEST(RRTStar, FreeStraightEdgeIsTheAnswerWithoutADraw) {
    PlanarScene scene({wall(-0.2, 1.0, 0.2, 5.0)});
    auto search = scene.search(1);
    const auto untouched = search.sampler.generator;
    const auto result = search.solve({-3.0, 0.0}, {3.0, 0.5});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->path, (std::vector<std::vector<float>> {{-3.0f, 0.0f}, {3.0f, 0.5f}}));
    EXPECT_FLOAT_EQ(result->cost, std::sqrt(36.25f));
    EXPECT_TRUE(search.sampler.generator == untouched);
}

// The seeded narrow-passage searches: the path runs from start to goal through the gap, every
// edge passes the search's own test, and its cost is the sum of its segments.
TEST(RRTStar, NarrowPassagePathsAreValid) {
    auto scene = narrow_passage();
    const std::vector<float> start {-3.0f, 0.0f}, goal {3.0f, 0.0f};
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        auto search = scene.search(seed);
        const auto result = search.solve({-3.0, 0.0}, {3.0, 0.0});
        ASSERT_TRUE(result);
        const auto& path = result->path;
        ASSERT_GE(path.size(), 3u) << "the straight edge is blocked";
        EXPECT_EQ(path.front(), start);
        EXPECT_EQ(path.back(), goal);
        float cost = 0.0f;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            EXPECT_TRUE(search.is_valid(path[i], path[i + 1])) << "segment " << i;
            cost += length(path[i], path[i + 1]);
        }
        EXPECT_EQ(result->cost, cost);
        // Through the gap: the shortest way passes its corner at about (±0.3, 1.4).
        EXPECT_GT(cost, 2.0f * std::sqrt(3.0f * 3.0f + 1.4f * 1.4f) - 0.05f);
        EXPECT_LT(cost, 9.0f);
    }
}

TEST(RRTStar, EqualSeedsFindEqualPaths) {
    auto scene = narrow_passage();
    auto first = scene.search(99).solve({-3.0, -1.0}, {3.0, 1.0});
    auto second = scene.search(99).solve({-3.0, -1.0}, {3.0, 1.0});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->path, second->path);
    EXPECT_EQ(first->cost, second->cost);
}

TEST(RRTStar, ContinuousJointsAreSearchedOverAFiniteSpan) {
    PlanarScene scene({wall(-0.2, -1.0e3, 0.2, 1.5), wall(-0.2, 2.5, 0.2, 1.0e3)},
                      std::numeric_limits<double>::infinity());
    auto search = scene.search(8);
    const auto result = search.solve({-3.0, 0.0}, {3.0, 0.0});
    ASSERT_TRUE(result);
    for (const auto& point : result->path) {
        EXPECT_TRUE(std::isfinite(point[0]) && std::isfinite(point[1]));
    }
    EXPECT_TRUE(std::isfinite(result->cost));
}

TEST(RRTStar, NoPathGivesNoResult) {
    struct Case {
        const char* name;
        std::vector<double> goal;
        std::size_t max_steps;
    };
    auto scene = narrow_passage();
    for (const Case& c : {Case {"no growth allowed", {3.0, 0.0}, 0}, Case {"too few steps", {3.0, 0.0}, 3},
                          Case {"goal inside a wall", {0.0, -2.0}, 300}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(scene.search(4, c.max_steps).solve({-3.0, 0.0}, c.goal));
    }
}

TEST(RRTStar, WithoutRefinementTheFirstShortcutPathIsReturned) {
    auto scene = narrow_passage();
    auto search = scene.search(6, 4000, 0);
    const auto result = search.solve({-3.0, 0.0}, {3.0, 0.0});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->path.front(), (std::vector<float> {-3.0f, 0.0f}));
    EXPECT_EQ(result->path.back(), (std::vector<float> {3.0f, 0.0f}));
}

// Growth and refinement in the passage scene, one extension at a time: no node's cost ever
// rises, and the tree's costs and links stay consistent.
TEST(RRTStar, RewiringNeverRaisesACost) {
    auto scene = narrow_passage();
    auto search = scene.search(21);
    Tree tree(2);
    tree.add_node({-3.0f, 0.0f}, 0, 0.0f);
    search.sampler.set_start_goal({-3.0f, 0.0f}, {3.0f, 0.0f});
    search.sampler.set_max_cost(9.0f);
    std::vector<float> before;
    int rewired = 0;
    for (int i = 0; i < 1500; ++i) {
        before.clear();
        for (const auto& node : tree.cloud.nodes) {
            before.push_back(node.cost);
        }
        auto x = i % 2 ? search.sampler.sample_ellipse() : search.sampler.sample_goal_biased({3.0f, 0.0f});
        search.extend(tree, x);
        for (std::size_t j = 0; j < before.size(); ++j) {
            ASSERT_LE(tree.cloud.nodes[j].cost, before[j]) << "node " << j << " at step " << i;
            rewired += tree.cloud.nodes[j].cost < before[j];
        }
    }
    EXPECT_GT(rewired, 0);
    expect_consistent(tree);
}

TEST(RRTStar, RewiredNodeAndItsDescendantsShiftByTheSameAmount) {
    // A post hides the descendant (5, 4) from the new node (3, 3), so it moves with its parent.
    PlanarScene scene({wall(4.15, 3.55, 4.25, 3.65)});
    auto search = scene.search(1);
    search.eps_steering = 1000.0f;
    Tree tree(2);
    tree.add_node({0.0f, 0.0f}, 0, 0.0f);
    tree.add_node({0.0f, 4.0f}, 0, 4.0f);
    tree.add_node({4.0f, 4.0f}, 1, 8.0f);
    tree.add_node({5.0f, 4.0f}, 2, 9.0f);
    std::vector<float> x {3.0f, 3.0f};
    ASSERT_TRUE(search.extend(tree, x));
    const auto& nodes = tree.cloud.nodes;
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[4].parent, 0u) << "the cheapest neighbour";
    EXPECT_FLOAT_EQ(nodes[4].cost, std::sqrt(18.0f));
    EXPECT_EQ(nodes[2].parent, 4u);
    EXPECT_EQ(nodes[2].position, (std::vector<float> {4.0f, 4.0f}));
    EXPECT_EQ(nodes[2].cost, nodes[4].cost + std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(nodes[3].cost, nodes[2].cost + 1.0f);
    EXPECT_EQ(nodes[1].parent, 0u) << "not cheaper through the new node";
    EXPECT_TRUE(nodes[1].children.empty());
    EXPECT_EQ(nodes[0].cost, 0.0f);
    expect_consistent(tree);
}

// Costs that rounding has left below an ancestor's (here set by hand) must not hang that
// ancestor below its own descendant: the tree would gain a cycle and its walks would never end.
TEST(RRTStar, NoNodeIsRewiredBelowItsDescendant) {
    PlanarScene scene({});
    auto search = scene.search(1);
    Tree tree(2);
    tree.add_node({0.0f, 0.0f}, 0, 0.0f);
    tree.add_node({1.0f, 0.0f}, 0, 1.0f);
    tree.add_node({1.0f, 0.0f}, 1, 0.9f);
    std::vector<float> x {1.0f, 0.0f};
    ASSERT_TRUE(search.extend(tree, x));
    EXPECT_EQ(tree.cloud.nodes[3].parent, 2u);
    EXPECT_EQ(tree.cloud.nodes[1].parent, 0u);
    const auto result = search.get_result_from_tree(tree, 3);
    EXPECT_EQ(result.path.front(), (std::vector<float> {0.0f, 0.0f}));
}

TEST(RRTStar, EqualCostParentsGoToTheSmallerIndex) {
    // A pillar blocks the root's diagonal to the sample.
    PlanarScene scene({wall(1.8, 1.8, 2.2, 2.2)});
    auto search = scene.search(1);
    search.eps_steering = 1000.0f;
    Tree tree(2);
    tree.add_node({0.0f, 0.0f}, 0, 0.0f);
    tree.add_node({0.0f, 4.0f}, 0, 4.0f);
    tree.add_node({4.0f, 0.0f}, 0, 4.0f);
    std::vector<float> x {4.0f, 4.0f};
    ASSERT_TRUE(search.extend(tree, x));
    EXPECT_EQ(tree.cloud.nodes[3].parent, 1u);
    EXPECT_EQ(tree.cloud.nodes[3].cost, 8.0f);
}

TEST(RRTStar, SampleBlockedFromItsNearestNodeAddsNothing) {
    // The nearest node (2, 1.5) sees the sample (2, 2) through a post; the root (0, 2) sees it.
    PlanarScene scene({wall(1.95, 1.7, 2.05, 1.8)});
    auto search = scene.search(1);
    search.eps_steering = 1000.0f;
    Tree tree(2);
    tree.add_node({0.0f, 2.0f}, 0, 0.0f);
    tree.add_node({2.0f, 1.5f}, 0, 5.0f);
    std::vector<float> x {2.0f, 2.0f};
    ASSERT_TRUE(search.is_valid({0.0f, 2.0f}, x));
    EXPECT_FALSE(search.extend(tree, x));
    EXPECT_EQ(tree.cloud.nodes.size(), 2u);
}

TEST(RRTStar, FarSamplesAreSteeredTowardsTheirNearestNode) {
    PlanarScene scene({});
    auto search = scene.search(1);
    Tree tree(2);
    tree.add_node({0.0f, 0.0f}, 0, 0.0f);
    std::vector<float> x {3.0f, 4.0f};
    ASSERT_TRUE(search.extend(tree, x));
    EXPECT_FLOAT_EQ(x[0], 0.6f);
    EXPECT_FLOAT_EQ(x[1], 0.8f);
    EXPECT_EQ(tree.cloud.nodes[1].position, x);
}

// A post that an edge test at eps_collision spacing sees or misses: edges shorter than twice the
// spacing test only their end, longer ones also every interval point.
TEST(RRTStar, EdgesAreTestedAtTheEndThenEvenlyBetween) {
    struct Case {
        float edge;  // in units of eps_collision
        float post;  // where the post stands, as a fraction of the edge
        bool valid;
    };
    for (const Case& c : {Case {1.9f, 0.5f, true}, Case {3.5f, 0.5f, true}, Case {3.5f, 1.0f / 3.0f, false},
                          Case {3.5f, 2.0f / 3.0f, false}}) {
        SCOPED_TRACE(testing::Message() << c.edge << " with a post at " << c.post);
        const double spacing = 1.0, end = c.edge * spacing, at = c.post * end;
        // The post is thinner than the ball and the gap beside it wider than the ball.
        PlanarScene scene({wall(at - 0.01, -0.01, at + 0.01, 0.01)}, 10.0);
        auto search = scene.search(1);
        search.eps_collision = float(spacing);
        EXPECT_EQ(search.is_valid({0.0f, 0.0f}, {float(end), 0.0f}), c.valid);
    }
}

TEST(RRTStar, ShortcutsJoinPointsThatSeeEachOther) {
    struct Case {
        std::vector<std::shared_ptr<Obstacle>> walls;
        std::size_t points;
        float cost;
    };
    for (const Case& c : {Case {{}, 2, std::sqrt(32.0f)}, Case {{wall(1.8, 1.8, 2.2, 2.2)}, 3, 8.0f}}) {
        PlanarScene scene(c.walls);
        auto search = scene.search(1);
        Tree tree(2);
        tree.add_node({0.0f, 0.0f}, 0, 0.0f);
        tree.add_node({0.0f, 4.0f}, 0, 4.0f);
        tree.add_node({4.0f, 4.0f}, 1, 8.0f);
        const auto result = search.get_result_from_tree(tree, 2);
        EXPECT_EQ(result.path.size(), c.points);
        EXPECT_EQ(result.path.front(), (std::vector<float> {0.0f, 0.0f}));
        EXPECT_EQ(result.path.back(), (std::vector<float> {4.0f, 4.0f}));
        EXPECT_FLOAT_EQ(result.cost, c.cost);
    }
}

TEST(RRTStar, BadInputIsRefusedByName) {
    auto scene = narrow_passage();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> start;
        void (*change)(RRTStar&);
        const char* message;
    };
    for (const Case& c : {
             Case {"short start", {0.0}, [](RRTStar&) {}, "start (0) has 1 entries, but the robot has 2 joints"},
             Case {"not a number", {nan, 0.0}, [](RRTStar&) {}, "start (nan, 0) is not finite"},
             Case {"beyond float", {1e300, 0.0}, [](RRTStar&) {}, "is not finite in single precision"},
             Case {"no spacing", {-3.0, 0.0}, [](RRTStar& s) { s.eps_collision = 0.0f; }, "collision tests (0.0"},
             Case {"no steering", {-3.0, 0.0}, [](RRTStar& s) { s.eps_steering = -1.0f; }, "steering length (-1.0"},
             // Tests per edge grow as one over the spacing: a millionth took seconds per edge, without a word.
             Case {"spacing too fine",
                   {-3.0, 0.0},
                   [](RRTStar& s) { s.eps_collision = 1e-5f; },
                   "tests on an edge across the joint range of length 14.142136, more than the limit of 1000000."},
             Case {"spacing too fine for the start",
                   {-40.0, 0.0},
                   [](RRTStar& s) { s.eps_collision = 2e-5f; },
                   "joint range of length 46.097722, more than"},
             Case {"wrong dofs", {-3.0, 0.0}, [](RRTStar& s) { s.dofs = 3; }, "degrees of freedom (3)"},
             Case {"no adapter", {-3.0, 0.0}, [](RRTStar& s) { s.collision_adapter = nullptr; }, "collision world"},
         }) {
        SCOPED_TRACE(c.name);
        auto search = scene.search(1);
        c.change(search);
        try {
            search.solve(c.start, {3.0, 0.0});
            ADD_FAILURE() << "accepted";
        } catch (const OrvaltError& error) {
            EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        }
    }
    auto search = scene.search(1);
    Tree tree(2);
    tree.add_node({0.0f, 0.0f}, 0, 0.0f);
    std::vector<float> sample {1.0f};
    EXPECT_THROW(search.extend(tree, sample), OrvaltError);
    EXPECT_THROW(search.get_result_from_tree(tree, 1), OrvaltError);
}

}  // namespace
