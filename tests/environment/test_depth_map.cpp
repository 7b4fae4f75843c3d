// Depth maps: the volume behind the measured surface, down to the maximum depth, is solid; what
// lies in front of it is free, also after the depths change.

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/environment/environment.hpp>

#include "../../environment/collision_world.hpp"
#include "../support/error_text.hpp"
#include "scenes.hpp"

namespace orvalt::test {
namespace {

std::vector<std::vector<double>> flat(std::size_t rows, std::size_t columns, double depth) {
    return std::vector<std::vector<double>>(rows, std::vector<double>(columns, depth));
}

TEST(DepthMap, HeightsAreReversedAndNegated) {
    const Eigen::MatrixXd heights = transform_depths({{1, 2}, {3, 4}});
    const Eigen::MatrixXd expected {{-3, -4}, {-1, -2}};
    EXPECT_TRUE(heights.isApprox(expected));
}

TEST(DepthMap, MapsWithoutACellOrWithRaggedRowsAreRefused) {
    struct Case {
        std::vector<std::vector<double>> depths;
        const char* message;
    };
    const Case cases[] = {
        {{}, "A depth map needs at least 2 rows and 2 columns, but has 0 rows and 0 columns."},
        {{{1, 2, 3}}, "A depth map needs at least 2 rows and 2 columns, but has 1 rows and 3 columns."},
        {{{1}, {2}}, "A depth map needs at least 2 rows and 2 columns, but has 2 rows and 1 columns."},
        {{{1, 2}, {3, 4, 5}, {6, 7}}, "Row 1 of the depth map has 3 values, but row 0 has 2."},
        {{{1, 2}, {3}}, "Row 1 of the depth map has 1 values, but row 0 has 2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            transform_depths(c.depths);
            ADD_FAILURE() << "no error";
        } catch (const OrvaltError& e) {
            EXPECT_EQ(e.type, "environment");
            EXPECT_EQ(e.message, c.message);
        }
    }

    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    robot->name = "arm";
    Environment environment(robot);
    EXPECT_THROW(environment.add_obstacle(DepthMap({{1, 2}, {3}}, 1, 1)), OrvaltError);
    EXPECT_TRUE(environment.obstacles.empty()) << "a refused map is not listed";
    EXPECT_TRUE(environment.collision->world->fixed_objects.empty());
}

// A 10 x 10 map 2 m wide at depth 1 with a maximum depth of 3, seen along +z of its frame; a
// small sphere slides along that axis through the middle.
class DepthMapScene : public ::testing::Test {
protected:
    std::shared_ptr<CustomRobot> robot = make_slider(Obstacle(Sphere(0.05f)), {0, 0, 1});
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Obstacle> map;

    void SetUp() override {
        robot->name = "probe";
        environment = std::make_shared<Environment>(robot);
        DepthMap depths(flat(10, 10, 1.0), 2.0f, 2.0f);
        depths.max_depth = 3.0f;
        map = environment->add_obstacle("camera view", depths);
    }

    bool at(double z) { return environment->check_collision(robot, {z}); }
};

TEST_F(DepthMapScene, OccludedVolumeIsSolidFromTheSurfaceToTheMaximumDepth) {
    EXPECT_FALSE(at(0.5)) << "in front of the surface";
    EXPECT_FALSE(at(0.9));
    EXPECT_TRUE(at(1.0)) << "on the surface";
    EXPECT_TRUE(at(2.0)) << "deep inside the occluded volume";
    EXPECT_TRUE(at(2.9));
    EXPECT_FALSE(at(3.2)) << "beyond the maximum depth";
}

TEST_F(DepthMapScene, NearerDepthsAreSeenAfterAnUpdate) {
    std::get<DepthMap>(map->collision).depths = flat(10, 10, 0.4);
    EXPECT_FALSE(at(0.6)) << "the world keeps the old heights until told";
    environment->update_depth_map(map);
    EXPECT_TRUE(at(0.6));
    EXPECT_TRUE(at(0.45));
    EXPECT_FALSE(at(0.3));

    // Only the middle cell, where the probe passes, comes nearer: the world box must grow to it.
    auto depths = flat(10, 10, 0.4);
    depths[4][4] = depths[4][5] = depths[5][4] = depths[5][5] = 0.2;
    std::get<DepthMap>(map->collision).depths = depths;
    environment->update_depth_map(map);
    EXPECT_TRUE(at(0.3));
    EXPECT_FALSE(at(0.1));
}

TEST_F(DepthMapScene, UpdatesThatDoNotApplyChangeNothing) {
    auto ball = environment->add_obstacle(Sphere(0.1f), Frame::from_translation(0, 0, -5));
    environment->update_depth_map(ball);
    auto stranger = std::make_shared<Obstacle>(DepthMap(flat(10, 10, 0.1), 2.0f, 2.0f));
    environment->update_depth_map(stranger);
    EXPECT_FALSE(at(0.5));

    std::get<DepthMap>(map->collision).depths = flat(4, 4, 0.1);
    EXPECT_EQ(message_of([&] { environment->update_depth_map(map); }),
              "The depths of the depth map 'camera view' have 4 rows and 4 columns, but it was added with 10 rows "
              "and 10 columns; only depths of the same size can be updated. [orvalt.exception.environment]");
    EXPECT_FALSE(at(0.5)) << "the old heights stay";
    EXPECT_TRUE(at(1.5));
}

TEST_F(DepthMapScene, RePosingKeepsTheTurnedPose) {
    const auto before = environment->collision->world->fixed_objects[0].getTransform();
    environment->update_fixed_obstacles();
    const auto after = environment->collision->world->fixed_objects[0].getTransform();
    EXPECT_TRUE(before == after);
    EXPECT_TRUE(at(2.0));
    EXPECT_FALSE(at(0.5));
}

// A depth map may also ride on a link: it meets shapes like a fixed one does.
TEST(DepthMap, OnALink) {
    DepthMap depths(flat(5, 5, 0.5), 1.0f, 1.0f);
    depths.max_depth = 1.0f;
    auto robot = make_slider(Obstacle(depths), {0, 0, 1});
    Collision collision;
    collision.update_robot(robot);
    auto ball = std::make_shared<Obstacle>(Sphere(0.05f));
    collision.add_obstacle(ball);
    collision.update_joint_position(robot, {-0.75});
    EXPECT_TRUE(collision.check_state(robot)) << "the ball lies 0.75 deep in the link's map";
    collision.update_joint_position(robot, {-0.25});
    EXPECT_FALSE(collision.check_state(robot)) << "the ball lies in front of it";
}

// The collision library tests no pair of two depth maps: such a pair is refused when it would
// enter the world, whichever side comes first, and the world stays as it was.
TEST(DepthMap, PairsOfDepthMapsAreRefusedWhenAdded) {
    auto link_map = Obstacle("hand camera", DepthMap(flat(5, 5, 0.5), 1.0f, 1.0f));
    auto robot = make_slider(link_map, {0, 0, 1});
    robot->name = "probe";
    const std::string message =
        "The depth maps 'hand camera' and 'cell camera' would be checked against each other, which the collision "
        "library cannot do.";

    Environment environment(robot);
    auto map = std::make_shared<Obstacle>("cell camera", DepthMap(flat(5, 5, 0.5), 1.0f, 1.0f));
    try {
        environment.add_obstacle(map);
        ADD_FAILURE() << "no error";
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.message, message);
    }
    EXPECT_TRUE(environment.obstacles.empty());
    EXPECT_TRUE(environment.collision->world->fixed_objects.empty());
    EXPECT_FALSE(environment.check_collision(robot, {0.0}));

    Collision collision;
    collision.add_obstacle(map);
    try {
        collision.update_robot(robot);
        ADD_FAILURE() << "no error";
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.message, message);
    }
    EXPECT_TRUE(collision.world->robot_links.empty()) << "the refused robot left nothing behind";

    // Two robots, each with a map on its link, would meet as other-arm pairs.
    auto other = make_slider(Obstacle("cell camera", DepthMap(flat(5, 5, 0.5), 1.0f, 1.0f)), {0, 0, 1});
    other->name = "other";
    EXPECT_THROW(Environment(std::set<std::shared_ptr<Robot>> {robot, other}), OrvaltError);
}

// Maps the height field cannot be built from, or cannot test, are refused by name and value.
TEST(DepthMap, MapsTheHeightFieldCannotHoldAreRefused) {
    auto robot = make_slider(Obstacle(Sphere(0.05f)), {0, 0, 1});
    robot->name = "probe";
    Frame singular = Frame::Identity();
    singular.matrix().col(2).head<3>().setZero();
    struct Case {
        DepthMap map;
        Frame origin;
        std::string message;
    };
    auto with_max = [](DepthMap map, float max_depth) {
        map.max_depth = max_depth;
        return map;
    };
    auto nan_depth = flat(3, 3, 1.0);
    nan_depth[1][2] = std::nan("");
    const Case cases[] = {
        {DepthMap(flat(3, 3, 1.0), 0.0f, 2.0f), Frame::Identity(),
         "The extent 0 x 2 of the depth map 'view' is not a positive, finite size."},
        {DepthMap(flat(3, 3, 1.0), 2.0f, -1.0f), Frame::Identity(),
         "The extent 2 x -1 of the depth map 'view' is not a positive, finite size."},
        {with_max(DepthMap(flat(3, 3, 1.0), 2.0f, 2.0f), std::nanf("")), Frame::Identity(),
         "The max_depth nan of the depth map 'view' is not a positive, finite depth."},
        {DepthMap(nan_depth, 2.0f, 2.0f), Frame::Identity(),
         "The depth nan at row 1, column 2 of the depth map 'view' is not a number the map can hold."},
        {DepthMap(flat(3, 3, 1.0), 2.0f, 2.0f), singular,
         "The origin of the depth map 'view' is singular (its rotation has the determinant 0)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Environment environment(robot);
        try {
            environment.add_obstacle("view", c.map, c.origin);
            ADD_FAILURE() << "no error";
        } catch (const OrvaltError& e) {
            EXPECT_EQ(e.message, c.message);
        }
        EXPECT_TRUE(environment.obstacles.empty());
        EXPECT_FALSE(environment.check_collision(robot, {1.0}));
    }

    // The same holds for a map on a link, and for new depths of an added map.
    DepthMap flat_map(flat(3, 3, 1.0), 0.0f, 2.0f);
    EXPECT_THROW(Collision().update_robot(make_slider(Obstacle(flat_map))), OrvaltError);
    Environment environment(robot);
    auto map = environment.add_obstacle("view", DepthMap(flat(3, 3, 1.0), 2.0f, 2.0f));
    std::get<DepthMap>(map->collision).depths = nan_depth;
    EXPECT_THROW(environment.update_depth_map(map), OrvaltError);
    EXPECT_TRUE(environment.check_collision(robot, {1.5})) << "the old heights stay";
}

// A refused update leaves the obstacle with the depths the collision world still holds, whether
// the collision library or the environment refuses it, and an accepted one is kept for the next.
TEST(DepthMap, RefusedUpdateGivesTheObstacleBackTheHeldDepths) {
    auto robot = make_slider(Obstacle(Sphere(0.05f)), {0, 0, 1});
    Environment environment(robot);
    auto map = environment.add_obstacle("view", DepthMap(flat(3, 3, 1.0), 2.0f, 2.0f));
    auto& held = std::get<DepthMap>(map->collision);
    held.depths = flat(3, 3, 0.5);
    environment.update_depth_map(map);

    auto nan_depth = flat(3, 3, 1.0);
    nan_depth[0][0] = std::nan("");
    DepthMap wider(flat(3, 3, 1.0), 3.0f, 2.0f);
    const std::vector<std::pair<const char*, DepthMap>> refused = {
        {"a depth that is not a number", DepthMap(nan_depth, 2.0f, 2.0f)},
        {"a different grid size", DepthMap(flat(4, 3, 1.0), 2.0f, 2.0f)},
        {"a different extent", wider},
    };
    for (const auto& [what, update] : refused) {
        SCOPED_TRACE(what);
        map->collision = update;
        EXPECT_ANY_THROW(environment.update_depth_map(map));
        const auto& now = std::get<DepthMap>(map->collision);
        EXPECT_EQ(now.depths, flat(3, 3, 0.5));
        EXPECT_EQ(now.x, 2.0f);
        EXPECT_TRUE(environment.check_collision(robot, {0.7})) << "the surface at 0.5 depth stays";
    }
}

// A body that approaches a waving map within its margin: wherever the solver's leftover
// distance counts as contact, it must also have worked out the contact, or the library's test of
// the map fails on witness points it never computed.
TEST(DepthMap, ApproachWithinTheMarginGetsAnAnswerEverywhere) {
    std::vector<std::vector<double>> depths(40, std::vector<double>(40));
    for (std::size_t i = 0; i < 40; ++i) {
        for (std::size_t j = 0; j < 40; ++j) {
            depths[i][j] = 1.0 + 0.05 * std::sin(0.5 * double(i)) * std::cos(0.4 * double(j));
        }
    }
    DepthMap waving(depths, 2.0f, 2.0f);
    waving.max_depth = 2.0f;
    struct Case {
        Obstacle link;
        float margin;
        double from, to, step;
    };
    const Case cases[] = {
        {Obstacle(cube_mesh(0.1)), 0.02f, 0.75, 0.95, 1e-4},
        {Obstacle(Sphere(0.05f)), 0.0f, 0.935, 0.937, 1e-5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.margin);
        auto robot = make_slider(c.link, {0, 0, 1});
        robot->name = "probe";
        Environment environment(robot, c.margin);
        environment.add_obstacle(waving, Frame::from_euler(0.03, -0.02, 0.0, 0.1, -0.05, 0.3));
        const auto steps = static_cast<int>(std::round((c.to - c.from) / c.step));
        for (int k = 0; k <= steps; ++k) {
            environment.check_collision(robot, {c.from + k * c.step});
        }
        EXPECT_FALSE(environment.check_collision(robot, {0.6}));
        EXPECT_TRUE(environment.check_collision(robot, {1.0}));
    }
}

// Depths beyond max_depth are ignored: behind such cells the map holds nothing, also when no
// depth at all is in range, and a body crossing max_depth there gets an answer, not an error.
TEST(DepthMap, DepthsBeyondTheMaximumAreIgnored) {
    auto robot = make_slider(Obstacle(Sphere(0.05f)), {0, 0, 1});
    robot->name = "probe";

    Environment environment(robot);
    const auto json =
        nlohmann::json::parse(R"({"type":"depth_map","depths":[[0.5,0.5],[0.5,0.5]],"x":1,"y":1,"max_depth":0.4,)"
                              R"("origin":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]})");
    environment.add_obstacle(json.get<Obstacle>());
    EXPECT_FALSE(environment.check_collision(robot, {0.2}));
    EXPECT_FALSE(environment.check_collision(robot, {0.5})) << "where the surface would be";
    EXPECT_FALSE(environment.check_collision(robot, {0.7}));

    // Only the corner cell is in range; the probe slides through the middle.
    auto depths = flat(10, 10, 5.0);
    depths[0][0] = 1.0;
    DepthMap partial(depths, 2.0f, 2.0f);
    partial.max_depth = 3.0f;
    Environment scene(robot);
    auto map = scene.add_obstacle(partial);
    for (const double z : {0.5, 1.5, 2.0, 2.9, 2.95, 3.0, 3.05, 3.06, 4.0, 5.0}) {
        SCOPED_TRACE(z);
        const bool hit = scene.check_collision(robot, {z});
        EXPECT_EQ(hit, std::abs(z - 3.0) <= 0.05 + 1e-9) << "only the plane at max_depth bounds the map";
    }
    std::get<DepthMap>(map->collision).depths = flat(10, 10, 5.0);
    scene.update_depth_map(map);
    EXPECT_FALSE(scene.check_collision(robot, {2.0}));
    EXPECT_FALSE(scene.check_collision(robot, {4.0}));
}

}  // namespace
}  // namespace orvalt::test
