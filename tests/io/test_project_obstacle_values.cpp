// A project's obstacles enter the collision world as any other: the loader refuses a margin or
// origin no scene can hold, and a loaded project whose obstacle is given one in place refuses it
// at its next plan, keeping the obstacle where it was.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/projects.hpp>
#include <orvalt/planner/planner.hpp>

#include "project_error.hpp"
#include "project_testing.hpp"

namespace orvalt::test {
namespace {

using nlohmann::json;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A document built by a caller (a Python dict) may hold what JSON text cannot.
TEST(ProjectObstacleValues, BadMarginsAndOriginsAreRefusedWhenLoading) {
    const std::string size_range = ", which is not a finite size from 0 to 1000000 metres.";
    const std::vector<std::pair<std::function<void(json&)>, std::string>> cases {
        {[](json& o) { o["safety_margin"] = nan; }, "The obstacle 'post' has the safety_margin nan" + size_range},
        {[](json& o) { o["safety_margin"] = std::numeric_limits<double>::infinity(); },
         "The obstacle 'post' has the safety_margin inf" + size_range},
        {[](json& o) { o["safety_margin"] = -1e30; },
         "The obstacle 'post' has the safety_margin -1.0000000150474662e+30" + size_range},
        {[](json& o) { o["origin"][12] = nan; },
         "The obstacle 'post' has the origin value 12 nan, which is not finite."},
    };
    for (const auto& [change, message] : cases) {
        SCOPED_TRACE(message);
        json project = cell_project();
        change(project["environment"]["obstacles"][1]);
        expect_project_error([&] { Planner::load_from_json(project, data_directory); }, message);
    }
}

// A robot's tool and item are taken through the arm's setters, which refuse what the world cannot
// place: an origin or a mesh vertex that is not finite.
TEST(ProjectObstacleValues, AToolOrItemPlacedNowhereIsRefusedWhenLoading) {
    Convex cube;
    for (const double x : {-0.05, 0.05}) {
        for (const double y : {-0.05, 0.05}) {
            cube.vertices.push_back({x, y, 0.0});
            cube.vertices.push_back({x, y, 0.1});
        }
    }
    const json gripper = Obstacle("gripper", Sphere(0.04f), Frame::from_translation(0.0, 0.0, 0.1));
    const std::vector<std::pair<std::function<void(json&)>, std::string>> cases {
        {[&](json& r) { (r["end_effector_obstacle"] = gripper)["origin"][14] = nan; },
         "The origin of obstacle 'gripper' holds the value nan at row 2, column 3, which is not a finite number."},
        {[&](json& r) {
             cube.vertices[5][1] = nan;
             r["item_obstacle"] = Obstacle("part", cube, Frame::Identity());
         },
         "The convex mesh of obstacle 'part' holds the value nan at vertex 5, coordinate y, which is not a finite "
         "number."},
    };
    for (const auto& [change, message] : cases) {
        SCOPED_TRACE(message);
        json project = cell_project();
        change(project["environment"]["robots"][0]);
        // The arm's own error, behind the entry that holds it.
        try {
            (void)Planner::load_from_json(project, data_directory);
            ADD_FAILURE() << "loaded";
        } catch (const OrvaltLoadProjectError& e) {
            EXPECT_EQ(e.message, "Error while loading robot 'ur' (uid 'r_ur') from the project: " + message);
        }
    }
}

TEST(ProjectObstacleValues, AValueWrittenInPlaceIsRefusedByTheNextPlan) {
    const auto planner = Planner::load_from_json(cell_project(), data_directory);
    const auto& environment = *planner->environment;
    const auto ur = environment.get_robot("ur");
    const std::vector<double> q {0.0, -1.2, 1.4, -1.8, -1.57, 0.0};
    const auto post = environment.get_obstacle("post");
    const auto arm = std::dynamic_pointer_cast<RobotArm>(ur);
    ASSERT_TRUE(arm);
    const Eigen::Vector3d tool = arm->calculate_tcp(q).translation();
    const Frame at_tool = Frame::from_translation(tool.x(), tool.y(), tool.z());
    post->origin = at_tool;
    planner->environment->update_fixed_obstacles();
    ASSERT_TRUE(planner->environment->check_collision(ur, q));

    const std::vector<std::pair<std::function<void(Obstacle&)>, std::string>> cases {
        {[](Obstacle& o) { o.safety_margin = std::numeric_limits<float>::quiet_NaN(); },
         "The safety margin nan of obstacle 'post' is not a finite, non-negative distance."},
        {[](Obstacle& o) { o.safety_margin = -1e30f; },
         "The safety margin -1e+30 of obstacle 'post' is not a finite, non-negative distance."},
        {[](Obstacle& o) { o.origin.matrix()(1, 3) = nan; },
         "The origin of obstacle 'post' holds the value nan at row 1, column 3, which is not a finite number."},
    };
    for (const auto& [write, message] : cases) {
        SCOPED_TRACE(message);
        write(*post);
        try {
            (void)planner->plan("pick");
            ADD_FAILURE() << "planned";
        } catch (const OrvaltError& e) {
            EXPECT_EQ(e.message, message);
        }
        EXPECT_TRUE(planner->environment->check_collision(ur, q));
        post->safety_margin = 0.0f;
        post->origin = at_tool;
    }
}

}  // namespace
}  // namespace orvalt::test
