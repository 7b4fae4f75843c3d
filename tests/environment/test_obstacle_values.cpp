// A safety margin or origin written on a fixed obstacle is taken by the collision world only where
// add_obstacle would take it: every way in refuses a margin that is no finite, non-negative
// distance and an origin that is not finite, before anything changes, so that the obstacle stays
// in every later check where it was last accepted.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../support/error_text.hpp"

namespace orvalt::test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

//! A bad value written on an obstacle, and the message that refuses it.
struct BadValue {
    std::string name;
    std::function<void(Obstacle&)> write;
    std::string message;
};

BadValue bad_margin(float margin, const std::string& text) {
    return {"margin " + text, [=](Obstacle& o) { o.safety_margin = margin; },
            "The safety margin " + text + " of obstacle 'ball' is not a finite, non-negative distance."};
}

BadValue bad_origin(int row, int column, double value, const std::string& text) {
    return {"origin " + text, [=](Obstacle& o) { o.origin.matrix()(row, column) = value; },
            "The origin of obstacle 'ball' holds the value " + text + " at row " + std::to_string(row) + ", column " +
                std::to_string(column) + ", which is not a finite number."};
}

std::vector<BadValue> bad_values() {
    const float f_inf = std::numeric_limits<float>::infinity();
    return {
        bad_margin(std::numeric_limits<float>::quiet_NaN(), "nan"),
        bad_margin(f_inf, "inf"),
        bad_margin(-f_inf, "-inf"),
        bad_margin(-1.0f, "-1"),
        bad_margin(-1e30f, "-1e+30"),
        bad_origin(0, 3, nan, "nan"),
        bad_origin(1, 3, inf, "inf"),
        bad_origin(2, 2, -inf, "-inf"),
        bad_origin(3, 0, nan, "nan"),
    };
}

class ObstacleValues : public ::testing::Test {
protected:
    std::shared_ptr<robots::UniversalUR10e> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment = std::make_shared<Environment>(arm);
    const std::vector<double> q {0.0, -1.2, 1.4, -1.8, -1.57, 0.0};
    const std::vector<double> goal {0.5, -1.2, 1.4, -1.8, -1.57, 0.0};
    //! Touches the tool: q collides with it, and with nothing else.
    Frame at_tool = [this] {
        const Eigen::Vector3d tool = arm->calculate_tcp(q).translation();
        return Frame::from_translation(tool.x(), tool.y(), tool.z() + 0.02);
    }();
    std::shared_ptr<Obstacle> ball = environment->add_obstacle("ball", Sphere(0.05f), at_tool);
};

// Each way into the world, with every bad value: refused with its message, and the state that
// touches the obstacle still collides, at the margin and place last accepted.
TEST_F(ObstacleValues, EveryWayIntoTheWorldRefusesWhatAddingRefuses) {
    ASSERT_TRUE(environment->check_collision(arm, q));
    Planner planner(environment);
    struct Way {
        std::string name;
        std::function<void()> enter;
    };
    const Way ways[] = {
        {"update_fixed_obstacles", [&] { environment->update_fixed_obstacles(); }},
        {"plan", [&] { (void)planner.plan(q, goal); }},
        {"update_robot", [&] { environment->update_robot(arm); }},
        {"global margin", [&] { environment->set_safety_margin(0.001f); }},
    };
    for (const auto& bad : bad_values()) {
        SCOPED_TRACE(bad.name);
        // Adding: the obstacle is not listed, and the world is as it was.
        Obstacle copy = *ball;
        bad.write(copy);
        EXPECT_EQ(message_of([&] { environment->add_obstacle(copy); }, "environment"), bad.message);
        EXPECT_EQ(environment->obstacles.size(), 1u);
        EXPECT_TRUE(environment->check_collision(arm, q));

        // Written on the added obstacle in place: a value one way refused stays refused by the next.
        bad.write(*ball);
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            EXPECT_EQ(message_of(way.enter, "environment"), bad.message);
            EXPECT_EQ(environment->safety_margin(), 0.0f);
            EXPECT_TRUE(environment->check_collision(arm, q));
        }
        ball->safety_margin = 0.0f;
        ball->origin = at_tool;
    }

    // The obstacle that holds a bad value can still go.
    ball->safety_margin = std::numeric_limits<float>::quiet_NaN();
    environment->remove_obstacle(ball);
    EXPECT_FALSE(environment->check_collision(arm, q));
    EXPECT_TRUE(planner.plan(q, goal).has_value());
}

// Valid values on every way: a margin of zero, a wide one, a move; taken as before.
TEST_F(ObstacleValues, ValidValuesAreTakenOnEveryWay) {
    auto far = environment->add_obstacle("far", Sphere(0.05f), Frame::from_translation(3.0, 0.0, 0.0));
    ASSERT_TRUE(environment->check_collision(arm, q));
    ball->origin = Frame::from_translation(0.0, 3.0, 0.0);
    environment->update_fixed_obstacles();
    EXPECT_FALSE(environment->check_collision(arm, q));

    // A margin written in place is taken by the next rebuild, as it was before these checks.
    far->origin = at_tool * Frame::from_translation(0.0, 0.0, 0.3);
    environment->update_fixed_obstacles();
    EXPECT_FALSE(environment->check_collision(arm, q));
    far->safety_margin = 0.3f;
    environment->update_robot(arm);
    EXPECT_TRUE(environment->check_collision(arm, q));
    far->safety_margin = 0.0f;
    environment->set_safety_margin(0.001f);
    EXPECT_FALSE(environment->check_collision(arm, q));
    environment->set_safety_margin(0.0f);

    Planner planner(environment);
    EXPECT_TRUE(planner.plan(q, goal).has_value());
}

}  // namespace
}  // namespace orvalt::test
