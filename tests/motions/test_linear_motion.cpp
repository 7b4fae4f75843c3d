/*
 * Checks how a LinearMotion is built, compared and turned into JSON and back. The JSON tests take
 * the object made by written(), pass it through text or damage one key, and hand it to from_json,
 * so the writer and the reader are held to the same format. A robot is written but not read back,
 * so the key "robot" is dropped before documents are compared. Failures are compared as whole
 * strings, including the name of the key being read.
 */
#include <orvalt/motions/linear_motion.hpp>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/robots/robot.hpp>

#include "reader_errors.hpp"

using namespace orvalt;
using namespace orvalt::test;
using nlohmann::json;
using Vector = std::vector<double>;

namespace {

json written(const LinearMotion& motion) {
    json j;
    to_json(j, motion);
    return j;
}

TEST(LinearMotion, ConstructorsCloneTheRobotAndIgnoreCollisions) {
    auto arm = RobotArm::from_model("universal_ur10e");
    // The vector copies its elements out of the braces, so the checks below already run on copied
    // motions.
    const std::vector<LinearMotion> motions {
        LinearMotion("a", arm, Vector {1}, Vector {2}),
        LinearMotion(arm, Vector {1}, Vector {2}),
    };
    for (const auto& motion : motions) {
        EXPECT_TRUE(motion.ignore_collisions);
        ASSERT_NE(motion.robot, nullptr);
        // Pointers are compared here: the motion must hold another object than the caller's, which
        // stays reachable through caller_robot.
        EXPECT_NE(motion.robot, arm);
        EXPECT_EQ(motion.caller_robot, arm);
        const LinearMotion copy = motion;
        // A copy shares the clone instead of making its own, so a change made through one copy's
        // robot shows in the other.
        EXPECT_EQ(copy.robot, motion.robot);
    }
    EXPECT_EQ(motions[1].name, "");
    // Leaving the robot out and passing nullptr must end the same way, with both pointers null.
    for (const auto& motion : {LinearMotion("b", Vector {1}, Vector {2}), LinearMotion(Vector {1}, Vector {2}),
                               LinearMotion(), LinearMotion("c", nullptr, Vector {1}, Vector {2})}) {
        EXPECT_TRUE(motion.ignore_collisions);
        EXPECT_EQ(motion.robot, nullptr);
        EXPECT_EQ(motion.caller_robot, nullptr);
    }
    EXPECT_TRUE(std::get<Vector>(LinearMotion().start).empty());
}

TEST(LinearMotion, InequalityLooksAtNameAndPointsOnly) {
    const LinearMotion base("m", Vector {1, 2}, CartesianWaypoint(Frame::from_translation(1, 0, 0)));
    LinearMotion other = base;
    other.ignore_collisions = false;
    other.robot = RobotArm::from_model("universal_ur10e");
    EXPECT_FALSE(base != other);
    other = base;
    other.name = "n";
    EXPECT_TRUE(base != other);
    other = base;
    other.goal = CartesianWaypoint(Frame::from_translation(1, 0, 0.01));
    EXPECT_TRUE(base != other);
    other = base;
    // The numbers are unchanged, only the kind of point differs, and that alone makes the motions
    // unequal.
    other.start = Waypoint({1, 2});
    EXPECT_TRUE(base != other);
}

TEST(LinearMotionJson, RoundTripOfEveryPointKind) {
    auto arm = RobotArm::from_model("universal_ur10e");
    const std::vector<Point> points {
        Vector {0.1, 0.2},
        Waypoint({1, 2}, {0.5, 0.25}, {0.125, 0.0625}),
        CartesianWaypoint(Frame::from_translation(0.4, 0.1, 0.3), Vector {0, 1}),
        MultiRobotPoint {{"left", Waypoint({1})}, {"right", CartesianWaypoint(Frame::from_translation(1, 2, 3))}},
    };
    // The goal is the next point, wrapping at the end, so each kind serves once as start and once
    // as goal.
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        LinearMotion motion("line", arm, points[i], points[(i + 1) % points.size()]);
        // Differs from the constructor's true, so a reader that skipped the key would be noticed.
        motion.ignore_collisions = false;
        const json j = written(motion);
        EXPECT_EQ(j.at("type"), "linear");
        EXPECT_TRUE(j.contains("robot"));
        LinearMotion read;
        from_json(json::parse(j.dump()), read);
        // A joint list reads back as a waypoint, a point of another kind.
        const bool has_joint_list = i == 0 || i == 3;
        // The joint list is points[0]: it is the start for i = 0 and, as (3 + 1) % 4 = 0, the goal
        // for i = 3.
        EXPECT_EQ(read != motion, has_joint_list);
        EXPECT_FALSE(read.ignore_collisions);
        EXPECT_EQ(read.robot, nullptr);
        json expected = j;
        expected.erase("robot");
        EXPECT_EQ(written(read), expected);
    }
}

TEST(LinearMotionJson, AbsentFlagMeansIgnoreCollisions) {
    LinearMotion motion;
    // Set beforehand so that the true checked below must come from the reader.
    motion.ignore_collisions = false;
    json j = written(LinearMotion("m", Vector {1}, Vector {2}));
    EXPECT_FALSE(j.contains("robot"));
    j.erase("ignore_collisions");
    j["type"] = "whatever";
    from_json(j, motion);
    EXPECT_TRUE(motion.ignore_collisions);
    EXPECT_EQ(motion.name, "m");
}

TEST(LinearMotionJson, BadInputNamesTheKey) {
    const json good = written(LinearMotion("m", Vector {1}, Vector {2}));
    struct Case {
        std::function<void(json&)> change;
        std::string error;
    };
    const std::vector<Case> cases {
        {[](json& j) { j = 5; }, "type_error: [json.exception.type_error.304] cannot use at() with number"},
        {[](json& j) { j.erase("start"); }, "out_of_range: [json.exception.out_of_range.403] key 'start' not found"},
        {[](json& j) { j.erase("goal"); }, "out_of_range: [json.exception.out_of_range.403] key 'goal' not found"},
        {[](json& j) { j["name"] = nullptr; },
         "type_error: [json.exception.type_error.302] type must be string, but is null (reading 'name')"},
        {[](json& j) { j["ignore_collisions"] = "no"; },
         "type_error: [json.exception.type_error.302] type must be boolean, but is string (reading "
         "'ignore_collisions')"},
        {[](json& j) {
             j["goal"]["acceleration"] = {0, 0};
         },
         "orvalt: point: 'acceleration' has 2 values, while 'position' has 1. (reading 'goal')"},
    };
    for (const auto& c : cases) {
        json j = good;
        c.change(j);
        SCOPED_TRACE(j.dump());
        LinearMotion motion;
        EXPECT_EQ(reader_error([&] { from_json(j, motion); }), c.error);
    }
    // Nothing past a missing key is read.
    json j = good;
    // The name is read before the start and the flag after it. The reader fills the motion in
    // place, so a failed read leaves it partly changed.
    j.erase("start");
    LinearMotion motion;
    motion.ignore_collisions = false;
    EXPECT_THROW(from_json(j, motion), json::out_of_range);
    EXPECT_EQ(motion.name, "m");
    EXPECT_FALSE(motion.ignore_collisions);
}

}  // namespace
