// Depth maps: the volume behind the measured surface, down to the maximum depth, is solid; what
// lies in front of it is free, also after the depths change.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/environment/environment.hpp>

#include "../../environment/collision_world.hpp"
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
    EXPECT_THROW(environment->update_depth_map(map), std::invalid_argument);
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

// A depth map may also ride on a link: it meets shapes like a fixed one does; a pair of depth
// maps is not something the collision library tests, and says so when asked.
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

    auto map = std::make_shared<Obstacle>(DepthMap(flat(5, 5, 0.5), 1.0f, 1.0f));
    collision.add_obstacle(map);
    EXPECT_EQ(collision.world->fixed_objects.size(), 2u);
    collision.update_joint_position(robot, {0.0});
    EXPECT_THROW(collision.check_state(robot), std::invalid_argument);
}

}  // namespace
}  // namespace orvalt::test
