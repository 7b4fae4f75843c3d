/*
 * Pins down the settings, construction, comparison and JSON form of a LowLevelMotion.
 * full_low_level_motion() supplies a filled motion: the comparison table changes copies of it, and
 * the error table damages its written form and compares the reader's whole message. Another test
 * reads a sparse document into the filled motion, which shows the fields that fall back to a
 * default and those that keep their old value. Unlike the points of a Motion, the numbers here are
 * compared without a tolerance.
 */
#include <orvalt/motions/low_level_motion.hpp>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/robots/robot.hpp>

#include "reader_errors.hpp"

using namespace orvalt;
using namespace orvalt::test;
using nlohmann::json;
using Vector = std::vector<double>;

namespace {

json written(const LowLevelMotion& motion) {
    json j;
    to_json(j, motion);
    return j;
}

// Gives the three settings and the minimum duration values that a new motion does not have, so one
// lost in writing or reading is noticed. Start, goal and both intermediate positions have two
// values each, because the reader checks their lengths against start.position.
LowLevelMotion full_low_level_motion() {
    LowLevelMotion motion("servo", RobotArm::from_model("universal_ur10e"), Waypoint({0, 0.5}, {0.25, 0}, {0, 0.125}),
                          Waypoint({1, 1.5}));
    // The tables below index into this list, up to [1][1], so it needs at least two positions of
    // two values.
    motion.intermediate_positions = {{0.25, 0.75}, {0.5, 1.0}};
    motion.minimum_duration = 2.5;
    motion.control_interface = LowLevelMotion::ControlInterface::Velocity;
    motion.synchronization = LowLevelMotion::Synchronization::TimeIfNecessary;
    motion.duration_discretization = LowLevelMotion::DurationDiscretization::Discrete;
    return motion;
}

TEST(LowLevelMotion, SettingsKeepTheGeneratorsValues) {
    // The two sets of enums are separate types, so a cast by number from one to the other keeps
    // its meaning only while these pairs agree. Reordering either side breaks that without a
    // compile error.
    EXPECT_EQ(static_cast<int>(LowLevelMotion::ControlInterface::Velocity),
              static_cast<int>(mirvek::ControlInterface::Velocity));
    EXPECT_EQ(static_cast<int>(LowLevelMotion::Synchronization::Phase),
              static_cast<int>(mirvek::Synchronization::Phase));
    EXPECT_EQ(static_cast<int>(LowLevelMotion::Synchronization::TimeIfNecessary),
              static_cast<int>(mirvek::Synchronization::TimeIfNecessary));
    EXPECT_EQ(static_cast<int>(LowLevelMotion::Synchronization::None), static_cast<int>(mirvek::Synchronization::None));
    EXPECT_EQ(static_cast<int>(LowLevelMotion::DurationDiscretization::Discrete),
              static_cast<int>(mirvek::DurationDiscretization::Discrete));
}

TEST(LowLevelMotion, ConstructorsAndCopies) {
    auto arm = RobotArm::from_model("universal_ur10e");
    for (const LowLevelMotion& motion :
         {LowLevelMotion("a", arm), LowLevelMotion(arm), LowLevelMotion("a", arm, Waypoint({1}), Waypoint({2}))}) {
        ASSERT_NE(motion.robot, nullptr);
        EXPECT_NE(motion.robot, arm);
        EXPECT_EQ(motion.caller_robot, arm);
        const LowLevelMotion copy = motion;
        // Copying does not clone again: both motions point to the same robot, and the caller's
        // pointer is carried along.
        EXPECT_EQ(copy.robot, motion.robot);
        EXPECT_EQ(copy.caller_robot, arm);
    }
    // With a name alone there is no robot, the waypoints are empty and no minimum duration is set.
    const LowLevelMotion named("b");
    EXPECT_EQ(named.robot, nullptr);
    EXPECT_TRUE(named.start.position.empty());
    EXPECT_TRUE(named.goal.velocity.empty());
    EXPECT_FALSE(named.minimum_duration);
    EXPECT_EQ(named.synchronization, LowLevelMotion::Synchronization::Phase);
    EXPECT_EQ(LowLevelMotion("c", arm, Waypoint({1}), Waypoint({2})).goal.position, Vector({2}));
}

TEST(LowLevelMotion, InequalityIsExact) {
    const LowLevelMotion base = full_low_level_motion();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One row: change edits a fresh copy of the base motion, and different is the result expected
    // from != afterwards.
    struct Case {
        std::string name;
        std::function<void(LowLevelMotion&)> change;
        bool different;
    };
    const std::vector<Case> cases {
        {"nothing", [](LowLevelMotion&) {}, false},
        {"waypoint name and robot",
         [](LowLevelMotion& m) {
             // Neither the waypoint's own name nor the robot counts, which is why a motion read
             // back without its robot can still equal the one written.
             m.start.name = "other";
             m.robot = nullptr;
         },
         false},
        {"name", [](LowLevelMotion& m) { m.name = "x"; }, true},
        {"start velocity", [](LowLevelMotion& m) { m.start.velocity[0] = 0.25 + 1e-12; }, true},
        {"goal acceleration", [](LowLevelMotion& m) { m.goal.acceleration = {0}; }, true},
        {"intermediate count", [](LowLevelMotion& m) { m.intermediate_positions.pop_back(); }, true},
        {"intermediate length", [](LowLevelMotion& m) { m.intermediate_positions[0].push_back(0); }, true},
        {"intermediate value", [](LowLevelMotion& m) { m.intermediate_positions[1][1] = 1.5; }, true},
        {"minimum duration value", [](LowLevelMotion& m) { m.minimum_duration = 3.0; }, true},
        {"minimum duration presence", [](LowLevelMotion& m) { m.minimum_duration.reset(); }, true},
        {"control interface",
         [](LowLevelMotion& m) { m.control_interface = LowLevelMotion::ControlInterface::Position; }, true},
        {"synchronization", [](LowLevelMotion& m) { m.synchronization = LowLevelMotion::Synchronization::None; }, true},
        {"discretization",
         [](LowLevelMotion& m) { m.duration_discretization = LowLevelMotion::DurationDiscretization::Continuous; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied anew for each row, so changes do not add up.
        LowLevelMotion other = base;
        c.change(other);
        EXPECT_EQ(base != other, c.different);
        // Asked in both directions, since a comparison that walks only the left side's elements
        // could miss one that exists only on the right. After the push_back above, for example,
        // one inner list has three values and the other two.
        EXPECT_EQ(other != base, c.different);
    }
    LowLevelMotion with_nan = base;
    with_nan.start.position[0] = nan;
    // NaN is unequal to itself, so a motion holding one differs even from its own copy. Code that
    // waits for two motions to become equal would never see it happen.
    EXPECT_TRUE(with_nan != LowLevelMotion(with_nan));
}

TEST(LowLevelMotionJson, NewMotionText) {
    const json j = written(LowLevelMotion("m"));
    EXPECT_EQ(j.at("type"), "low-level");
    EXPECT_EQ(j.at("control_interface"), "position");
    EXPECT_EQ(j.at("synchronization"), "phase");
    EXPECT_EQ(j.at("duration_discretization"), "continuous");
    // An empty list is still written, because the reader fails when this key is missing. The
    // minimum duration is optional and is left out instead.
    EXPECT_EQ(j.at("intermediate_positions"), json::array());
    EXPECT_FALSE(j.contains("minimum_duration"));
    EXPECT_FALSE(j.contains("robot"));
}

TEST(LowLevelMotionJson, RoundTripKeepsEveryField) {
    const LowLevelMotion motion = full_low_level_motion();
    const json j = written(motion);
    EXPECT_EQ(j.at("synchronization"), "time_if_necessary");
    EXPECT_EQ(j.at("control_interface"), "velocity");
    EXPECT_EQ(j.at("duration_discretization"), "discrete");
    EXPECT_EQ(j.at("minimum_duration"), 2.5);
    EXPECT_TRUE(j.contains("robot"));
    LowLevelMotion read;
    // Going through text is harmless to the exact comparison below, as the json library prints
    // doubles with enough digits to get the same value back.
    from_json(json::parse(j.dump()), read);
    EXPECT_FALSE(read != motion);
    EXPECT_EQ(read.robot, nullptr);
    json expected = j;
    // The robot is the one part that gets lost: the motion read has none, so writing it again
    // leaves the key out.
    expected.erase("robot");
    EXPECT_EQ(written(read), expected);
}

TEST(LowLevelMotionJson, AbsentKeysAndUnknownSettings) {
    // Starts from a filled motion, so that a field reset by the reader can be told from one it
    // leaves alone.
    LowLevelMotion motion = full_low_level_motion();
    // This motion has no minimum duration, so the document lacks that key and the 2.5 already in
    // the target survives. The three settings erased below are reset to their defaults instead.
    json j = written(LowLevelMotion("m", nullptr, Waypoint({1}), Waypoint({2})));
    j.erase("control_interface");
    j.erase("synchronization");
    j.erase("duration_discretization");
    from_json(j, motion);
    EXPECT_EQ(motion.minimum_duration, 2.5);  // kept
    EXPECT_EQ(motion.control_interface, LowLevelMotion::ControlInterface::Position);
    EXPECT_EQ(motion.synchronization, LowLevelMotion::Synchronization::Phase);
    EXPECT_EQ(motion.duration_discretization, LowLevelMotion::DurationDiscretization::Continuous);
    EXPECT_NE(motion.robot, nullptr);  // never read, so kept

    // Filled again, because the first read has already reset the settings to the values expected
    // below.
    motion = full_low_level_motion();
    // Settings are matched exactly and never refused: a capital letter, a number or null gives the
    // default, the same as a missing key. A misspelt setting therefore passes without an error.
    j["control_interface"] = "Velocity";
    j["synchronization"] = 1;
    j["duration_discretization"] = nullptr;
    from_json(j, motion);
    EXPECT_EQ(motion.control_interface, LowLevelMotion::ControlInterface::Position);
    EXPECT_EQ(motion.synchronization, LowLevelMotion::Synchronization::Phase);
    EXPECT_EQ(motion.duration_discretization, LowLevelMotion::DurationDiscretization::Continuous);
}

TEST(LowLevelMotionJson, BadInputNamesTheKey) {
    const json good = written(full_low_level_motion());
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::function<void(json&)> change;
        std::string error;
    };
    const std::vector<Case> cases {
        {[](json& j) { j = "text"; }, "type_error: [json.exception.type_error.304] cannot use at() with string"},
        {[](json& j) { j.erase("goal"); }, "out_of_range: [json.exception.out_of_range.403] key 'goal' not found"},
        {[](json& j) { j.erase("intermediate_positions"); },
         "out_of_range: [json.exception.out_of_range.403] key 'intermediate_positions' not found"},
        {[](json& j) { j["name"] = json::array(); },
         "type_error: [json.exception.type_error.302] type must be string, but is array (reading 'name')"},
        {[](json& j) { j["start"].erase("velocity"); },
         "out_of_range: [json.exception.out_of_range.403] key 'velocity' not found (reading 'start')"},
        {[](json& j) {
             // Becomes the array [1, 2], whose elements are numbers where lists are expected. The
             // message names the outer key without an index, unlike the length and finiteness
             // errors of the next rows.
             j["intermediate_positions"] = {1, 2};
         },
         "type_error: [json.exception.type_error.302] type must be array, but is number (reading "
         "'intermediate_positions')"},
        {[](json& j) { j["intermediate_positions"][1] = {0.5}; },
         "orvalt: motion: 'intermediate_positions[1]' has 1 values, while 'start.position' has 2."},
        {[&](json& j) { j["intermediate_positions"][0][1] = inf; },
         "orvalt: motion: The value 'inf' at index 1 of 'intermediate_positions[0]' is not finite."},
        {[](json& j) {
             // All three lists grow to three values, so the goal agrees with itself and only the
             // comparison with the two values of start.position can fail.
             j["goal"]["position"] = {1, 2, 3};
             j["goal"]["velocity"] = {0, 0, 0};
             j["goal"]["acceleration"] = {0, 0, 0};
         },
         "orvalt: motion: 'goal.position' has 3 values, while 'start.position' has 2."},
        {[](json& j) { j["minimum_duration"] = nullptr; },
         "type_error: [json.exception.type_error.302] type must be number, but is null (reading "
         "'minimum_duration')"},
        {[](json& j) { j["minimum_duration"] = false; },
         "type_error: [json.exception.type_error.302] type must be number, but is boolean (reading "
         "'minimum_duration')"},
        {[&](json& j) { j["minimum_duration"] = inf; },
         "orvalt: motion: The value 'inf' of 'minimum_duration' is not finite."},
    };
    for (const auto& c : cases) {
        json j = good;
        c.change(j);
        // The trace shows null where a row put an infinity, since JSON text has no such number.
        // from_json is therefore given the object itself; sent through text first, the row would
        // test null instead.
        SCOPED_TRACE(j.dump());
        LowLevelMotion motion;
        EXPECT_EQ(reader_error([&] { from_json(j, motion); }), c.error);
    }
}

}  // namespace
