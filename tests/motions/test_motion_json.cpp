/*
 * Holds the JSON form of Motion and LinearSection to exact results: what is written, what survives
 * a trip through text, what missing keys give and what each error says. full_motion() is both the
 * value that has to survive and the good document that the error table damages one key at a time.
 * Because the inequality of Motion skips many fields, the round trip also compares them one by one
 * and then compares the two written documents. The reader fills the motion it is given, so some
 * tests put unusual values in first to see which are kept.
 */
#include <orvalt/motions/motion.hpp>

#include <cmath>
#include <functional>
#include <limits>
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

json written(const Motion& motion) {
    json j;
    to_json(j, motion);
    return j;
}

// Reads into a new Motion, so fields that the text leaves out show what the constructor set.
Motion read_text(const std::string& text) {
    Motion motion;
    from_json(json::parse(text), motion);
    return motion;
}

// Fills the optional parts too, since the error table can only damage keys that were written. The
// waypoints hold each of the four kinds of point that carry joints or poses, and a region is used
// as the goal.
Motion full_motion() {
    CartesianRegion box({-0.1, -0.2, -0.3, 0.1, 0.2}, {0.1, 0.2, 0.3, 0.3, 0.4});
    box.origin = Frame::from_translation(0.5, 0.25, 0.125);
    Motion motion("full", RobotArm::from_model("universal_ur10e"),
                  CartesianWaypoint(Frame::from_translation(0.4, 0.1, 0.3), Vector {0.1, -1, 1, 0, 1, 0.3}), box);
    motion.ignore_collisions = true;
    motion.waypoints = {Vector {0.1, 0.2}, Waypoint({1, 2}, {0.5, 0.25}, {0.125, 0.0625}),
                        CartesianWaypoint(Frame::from_translation(1, 2, 3)),
                        MultiRobotPoint {{"left", Vector {1}}, {"right", Waypoint({2})}}};
    // Differs from the default in every field, while the approach below sets only its offset.
    // Between them, both names of the approximation get written.
    motion.linear_retraction =
        LinearSection {Frame::from_translation(0, 0, 0.1), 0.5, LinearSection::Approximation::Always, false};
    motion.linear_approach = LinearSection {Frame::from_translation(0, 0.05, -0.1) * Frame::Rx(0.0, 1.0)};
    motion.path_length_loss_weight = 0.3;
    motion.orientation_loss_weight = 0.7;
    // A unit vector: 0.01 + 0.04 + 0.95 = 1. Its last component needs all these digits, and the
    // round trip compares it exactly.
    motion.orientation_target = {0.1, 0.2, 0.9746794344808963};
    motion.cartesian_tcp_speed_cutoff = 0.25;
    motion.initial_waypoints = std::vector<Point> {Waypoint({3, 4})};
    return motion;
}

// Needed because the inequality of Motion only asks whether a section is present. Offsets are
// compared as matrices without a tolerance. A failed ASSERT leaves this helper but not the test
// that called it.
void expect_same_section(const std::optional<LinearSection>& a, const std::optional<LinearSection>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
        EXPECT_EQ(a->offset.to_matrix(), b->offset.to_matrix());
        EXPECT_EQ(a->speed, b->speed);
        EXPECT_EQ(a->approximation, b->approximation);
        EXPECT_EQ(a->smooth_transition, b->smooth_transition);
    }
}

TEST(MotionJson, RoundTripKeepsEveryField) {
    const Motion motion = full_motion();
    const json j = written(motion);
    EXPECT_EQ(j.at("type"), "joint");
    EXPECT_TRUE(j.contains("robot"));
    EXPECT_EQ(j.at("linear_retraction").at("approximation"), "always");
    EXPECT_EQ(j.at("linear_approach").at("approximation"), "never");

    const Motion read = read_text(j.dump());
    EXPECT_EQ(read.robot, nullptr);
    EXPECT_EQ(read.caller_robot, nullptr);
    EXPECT_EQ(read.name, motion.name);
    EXPECT_EQ(read.ignore_collisions, motion.ignore_collisions);
    // From here on, fields are compared singly, as most of them could change without the final !=
    // noticing.
    expect_same_section(read.linear_retraction, motion.linear_retraction);
    expect_same_section(read.linear_approach, motion.linear_approach);
    EXPECT_EQ(read.path_length_loss_weight, motion.path_length_loss_weight);
    EXPECT_EQ(read.orientation_loss_weight, motion.orientation_loss_weight);
    EXPECT_EQ(read.orientation_target, motion.orientation_target);
    EXPECT_EQ(read.cartesian_tcp_speed_cutoff, motion.cartesian_tcp_speed_cutoff);
    // Stops the test on a wrong count, before the list is indexed up to 3.
    ASSERT_EQ(read.waypoints.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<Waypoint>(read.waypoints[0]));  // a joint vector reads back as a waypoint
    EXPECT_TRUE(std::holds_alternative<MultiRobotPoint>(read.waypoints[3]));
    ASSERT_TRUE(read.initial_waypoints);
    EXPECT_EQ(read.initial_waypoints->size(), 1u);
    EXPECT_FALSE(read != motion);
    // The points, and everything else written, come back exactly.
    json again = written(read);
    json expected = j;
    // Only the robot may be missing. The joint vectors that became waypoints cause no difference
    // here, as both are written in the same form.
    expected.erase("robot");
    EXPECT_EQ(again, expected);
}

TEST(MotionJson, OptionalKeysOfASparseMotion) {
    Motion motion(Vector {1, 2}, Vector {3, 4});
    json j = written(motion);
    // "waypoints" is a plain list and not an optional, yet it is left out as well when empty.
    for (const char* key : {"robot", "waypoints", "linear_retraction", "linear_approach", "cartesian_tcp_speed_cutoff",
                            "initial_waypoints"}) {
        EXPECT_FALSE(j.contains(key)) << key;
    }
    EXPECT_EQ(j.at("orientation_target"), json::array({0.0, 0.0, 1.0}));

    // An optional that holds an empty list is not the same as no optional: it is written as [] and
    // reads back as present and empty. For "waypoints" that distinction does not exist.
    motion.initial_waypoints = std::vector<Point> {};
    j = written(motion);
    EXPECT_EQ(j.at("initial_waypoints"), json::array());
    const Motion read = read_text(j.dump());
    ASSERT_TRUE(read.initial_waypoints);
    EXPECT_TRUE(read.initial_waypoints->empty());
}

TEST(MotionJson, ReaderFillsTheGivenMotion) {
    Motion motion;
    // These three values differ from the defaults, so a kept value can be told from a reset one.
    motion.path_length_loss_weight = 5.0;
    motion.waypoints = {Vector {9}};
    motion.ignore_collisions = true;
    // "type" of any value is not read; extra elements of the orientation target are ignored.
    from_json(json::parse(R"({"type": 7, "name": "n", "start": {"type": "waypoint", "space": "joint", "position": [1],
        "velocity": [0], "acceleration": [0]}, "goal": {"type": "nothing"}, "orientation_target": [1, 0, 0, 4]})"),
              motion);
    // Missing keys are not treated alike: the weight and the waypoints keep what the motion held,
    // while the collision flag goes back to false. A Motion reused for several reads can thus
    // carry values over from an earlier one.
    EXPECT_EQ(motion.path_length_loss_weight, 5.0);
    EXPECT_EQ(motion.waypoints.size(), 1u);
    EXPECT_FALSE(motion.ignore_collisions);
    EXPECT_EQ(motion.orientation_target, (std::array<double, 3> {1, 0, 0}));
    EXPECT_TRUE(std::holds_alternative<Waypoint>(motion.start));
    // An unknown type of point is no error; the goal ends up as a joint vector.
    EXPECT_TRUE(std::holds_alternative<Vector>(motion.goal));
}

TEST(LinearSectionJson, MissingKeysGiveDefaults) {
    // All four fields start away from their defaults, so the defaults found below must come from
    // the reader. A section, unlike a Motion, does not keep old values for these missing keys.
    LinearSection section {Frame::from_translation(1, 0, 0), 0.2, LinearSection::Approximation::Always, false};
    // The inner pair begins with a string, so the json library builds an object with one key here
    // and not an array.
    const json offset_only = {{"offset", Frame::from_translation(0, 0, 1)}};
    from_json(offset_only, section);
    EXPECT_EQ(section.offset.to_matrix(), Frame::from_translation(0, 0, 1).to_matrix());
    EXPECT_EQ(section.speed, 1.0);
    EXPECT_EQ(section.approximation, LinearSection::Approximation::Never);
    EXPECT_TRUE(section.smooth_transition);

    for (const json& value : {json("Always"), json(1), json(nullptr), json("never")}) {
        SCOPED_TRACE(value.dump());
        json j = offset_only;
        j["approximation"] = value;
        // Set anew before each read, as the Never left by the previous pass would hide a reader
        // that changed nothing.
        section.approximation = LinearSection::Approximation::Always;
        from_json(j, section);
        EXPECT_EQ(section.approximation, LinearSection::Approximation::Never);
    }

    json j;
    // A value made by a cast from 7 is written as "never", which matches the reader's fallback for
    // unknown text.
    to_json(j, LinearSection {Frame::Identity(), 1.0, static_cast<LinearSection::Approximation>(7), true});
    EXPECT_EQ(j.at("approximation"), "never");
}

TEST(MotionJson, BadInputNamesTheKey) {
    const json good = written(full_motion());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::function<void(json&)> change;
        std::string error;
    };
    // Each level of reading appends its own key, so the innermost comes first: a bad speed ends in
    // (reading 'speed') (reading 'linear_retraction'). A key missing at the top level gets no such
    // ending. An offset needs exactly 16 numbers: 17 are refused by count, and with 15 the read of
    // index 15 fails.
    const std::vector<Case> cases {
        {[](json& j) { j = json::array(); }, "type_error: [json.exception.type_error.304] cannot use at() with array"},
        {[](json& j) { j.erase("name"); }, "out_of_range: [json.exception.out_of_range.403] key 'name' not found"},
        {[](json& j) { j.erase("start"); }, "out_of_range: [json.exception.out_of_range.403] key 'start' not found"},
        {[](json& j) { j["name"] = 3; },
         "type_error: [json.exception.type_error.302] type must be string, but is number (reading 'name')"},
        {[](json& j) { j["goal"].erase("min_position"); },
         "out_of_range: [json.exception.out_of_range.403] key 'min_position' not found (reading 'goal')"},
        {[](json& j) { j["ignore_collisions"] = 1; },
         "type_error: [json.exception.type_error.302] type must be boolean, but is number (reading "
         "'ignore_collisions')"},
        {[](json& j) { j["waypoints"] = json::object(); },
         "type_error: [json.exception.type_error.302] type must be array, but is object (reading 'waypoints')"},
        {[&](json& j) { j["waypoints"][1]["velocity"][0] = nan; },
         "orvalt: point: The value 'nan' at index 0 of 'velocity' is not finite. (reading 'waypoints[1]')"},
        {[](json& j) { j["linear_retraction"].erase("offset"); },
         "out_of_range: [json.exception.out_of_range.403] key 'offset' not found (reading 'linear_retraction')"},
        {[](json& j) { j["linear_approach"]["offset"].push_back(1.0); },
         "orvalt: motion: 'offset' has 17 values, while a frame has 16. (reading 'linear_approach')"},
        {[](json& j) { j["linear_approach"]["offset"].erase(15); },
         "out_of_range: [json.exception.out_of_range.401] array index 15 is out of range (reading 'offset') "
         "(reading 'linear_approach')"},
        {[&](json& j) { j["linear_approach"]["offset"][12] = inf; },
         "orvalt: motion: The value 'inf' at index 12 of 'offset' is not finite. (reading 'linear_approach')"},
        {[](json& j) { j["linear_retraction"]["speed"] = "fast"; },
         "type_error: [json.exception.type_error.302] type must be number, but is string (reading 'speed') "
         "(reading 'linear_retraction')"},
        {[&](json& j) { j["linear_retraction"]["speed"] = inf; },
         "orvalt: motion: The value 'inf' of 'speed' is not finite. (reading 'linear_retraction')"},
        {[](json& j) { j["linear_retraction"]["smooth_transition"] = "yes"; },
         "type_error: [json.exception.type_error.302] type must be boolean, but is string (reading "
         "'smooth_transition') (reading 'linear_retraction')"},
        {[](json& j) { j["path_length_loss_weight"] = nullptr; },
         "type_error: [json.exception.type_error.302] type must be number, but is null (reading "
         "'path_length_loss_weight')"},
        {[&](json& j) { j["orientation_loss_weight"] = nan; },
         "orvalt: motion: The value 'nan' of 'orientation_loss_weight' is not finite."},
        {[](json& j) { j["orientation_target"] = 1; },
         "type_error: [json.exception.type_error.302] type must be array, but is number (reading "
         "'orientation_target')"},
        {[](json& j) {
             // Three numbers are needed, so index 2 is the first one missing. A longer list is
             // accepted, unlike a longer offset.
             j["orientation_target"] = {0, 1};
         },
         "out_of_range: [json.exception.out_of_range.401] array index 2 is out of range (reading "
         "'orientation_target')"},
        {[&](json& j) { j["orientation_target"][1] = inf; },
         "orvalt: motion: The value 'inf' at index 1 of 'orientation_target' is not finite."},
        {[](json& j) { j["cartesian_tcp_speed_cutoff"] = true; },
         "type_error: [json.exception.type_error.302] type must be number, but is boolean (reading "
         "'cartesian_tcp_speed_cutoff')"},
        {[](json& j) { j["initial_waypoints"][0].erase("position"); },
         "out_of_range: [json.exception.out_of_range.403] key 'position' not found (reading "
         "'initial_waypoints[0]')"},
    };
    for (const auto& c : cases) {
        // Damage must not carry over, since the reader stops at the first error and a leftover one
        // could hide the error under test.
        json j = good;
        c.change(j);
        // NaN and infinity appear as null in this trace, because dump() has no text for them. The
        // reader below gets the object itself, where they are still numbers.
        SCOPED_TRACE(j.dump());
        Motion motion;
        EXPECT_EQ(reader_error([&] { from_json(j, motion); }), c.error);
    }
}

}  // namespace
